// The one main window: fixed 420 x 700, not resizable or maximisable, centred on the screen under the pointer.
// Every close request becomes closeRequested(); its listener hides the window or ends the program, depending on
// prevent-close.
#pragma once

#include <QWidget>

class AppWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize fixedSize{420, 700};

    explicit AppWindow(QWidget* parent = nullptr);

    bool isPreventClose() const { return _preventClose; }
    void setPreventClose(bool on) { _preventClose = on; }

    // Applies the start-up window options in their order, then shows the window and gives it the focus.
    void prepareAndShow();
    // Shows a hidden or minimised window and brings it to the front.
    void bringForward();

signals:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _centreOnScreenUnderPointer();

    bool _preventClose = false;
};
