// The loading overlay of a window: a transparent layer over the asking screen's window that takes every pointer
// and key event (Enter on a focused button must not start a second request), with a spinning ring of dots in its
// centre. Each window has at most one; it is a child of the window, so it goes with it. UI thread only.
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

    // Where the keyboard was before the overlay took it.
    QPointer<QWidget> focusBefore;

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

namespace LoadingView {

// Shows the overlay over the window of `context` for its own lifetime: every show has its dismiss, on every path
// out of a scope. A guard made while that window's overlay already shows leaves it to the one that showed it.
class Guard {
public:
    explicit Guard(QWidget* context);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    QPointer<LoadingOverlay> _shown;
};

// Shows the overlay over the window of `context` unless one already shows there; gives the one showing.
LoadingOverlay* show(QWidget* context);
// Removes the overlay of the window of `context` if one is showing; the keyboard goes back where it was.
void dismiss(QWidget* context);
// The overlay showing over the window of `context`, or null.
LoadingOverlay* over(const QWidget* context);
// Whether an overlay shows over any window of the program.
bool anyShowing();

} // namespace LoadingView
