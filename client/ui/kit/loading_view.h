// The one loading overlay of the process: a transparent layer over the asking screen's window that takes every
// pointer and key event (Enter on a focused button must not start a second request), with a spinning ring of dots
// in its centre. Created on first use; UI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class Spinner;

// The spinner layer itself.
class LoadingOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int spinnerSize = 50;

    explicit LoadingOverlay(QWidget* window);

    int turnDuration() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Spinner* _spinner = nullptr;
};

class LoadingView {
public:
    // Shows the overlay for its own lifetime: every show has its dismiss, on every path out of a scope. A guard
    // made while the overlay already shows leaves it to the one that showed it.
    class Guard {
    public:
        explicit Guard(QWidget* context);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        bool _owns = false;
    };

    static LoadingView& getInstance();

    // Shows the overlay over the window of `context` unless one is already showing.
    void show(QWidget* context);
    // Removes the overlay if one is showing.
    void dismiss();

    bool isShowing() const { return _isShowing; }
    LoadingOverlay* entry() const { return _entry; }
    QWidget* overlay() const { return _overlay; }

private:
    LoadingView() = default;

    bool _isShowing = false;
    QPointer<LoadingOverlay> _entry;
    // Where the keyboard was before the overlay took it; it goes back there at dismiss.
    QPointer<QWidget> _focusBefore;
    QPointer<QWidget> _overlay;
};
