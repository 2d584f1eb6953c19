// A modal layer inside the main window: it covers the whole window with a scrim, takes every pointer event
// below its panel, and holds one panel (a sheet or a dialog). Subclasses place and animate the panel.
// It deletes itself once dismissed. UI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;

class Overlay : public QWidget {
    Q_OBJECT
public:
    // Whether a press on the scrim outside the panel dismisses the overlay.
    bool tapOutsideCloses() const { return _tapOutsideCloses; }
    QFrame* panel() const { return _panel; }
    QWidget* content() const { return _content; }
    bool isDismissed() const { return _dismissed; }

    // Lets Esc close an overlay that a tap outside does not close (a dialog with a "取消" button).
    void setCancelWithEscape(bool on) { _cancelWithEscape = on; }

    // Closes the overlay (once); closed() is emitted at once, the widget is deleted later.
    void dismiss();

    // The overlay that holds `widget`, or null.
    static Overlay* enclosing(QWidget* widget);
    // The overlays currently open over the window of `context`, bottom first.
    static QList<Overlay*> openOver(const QWidget* context);

signals:
    void closed();

protected:
    Overlay(QWidget* context, QWidget* content, bool tapOutsideCloses);

    // Places the panel inside the overlay's rectangle.
    virtual void placePanel() = 0;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Esc is the overlay's cancel: it closes the overlay when a tap outside does, or when cancelWithEscape is set.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Shows the overlay over its window; subclasses call it at the end of their construction.
    void present();

private:
    QPointer<QWidget> _host;
    QFrame* _panel = nullptr;
    QWidget* _content = nullptr;
    bool _tapOutsideCloses = false;
    bool _dismissed = false;
    bool _cancelWithEscape = false;
    QPointer<QWidget> _focusBefore;
};
