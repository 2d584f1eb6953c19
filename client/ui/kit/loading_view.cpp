/*
 * Puts one input-swallowing layer with a centred spinner over a window and takes it away again.
 * show reuses an overlay already present as a direct child of the window. dismiss deletes it and
 * gives the focus back. Guard pairs the two per scope and leaves alone an overlay it did not
 * create.
 */
#include "loading_view.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/kit/spinner.h"

LoadingOverlay::LoadingOverlay(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("LoadingOverlay"));
    // Together with the accepting handlers below, keeps pointer events from passing to the window
    // beneath.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    // The overlay is not in the window's layout, so it watches the window's resizes to keep
    // covering it.
    window->installEventFilter(this);
    _spinner = new Spinner(spinnerSize, this);
}

int LoadingOverlay::turnDuration() const {
    return _spinner->turnDuration();
}

void LoadingOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _spinner->move(rect().center() - _spinner->rect().center());
}

void LoadingOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void LoadingOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void LoadingOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void LoadingOverlay::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}
void LoadingOverlay::wheelEvent(QWheelEvent* event) {
    event->accept();
}

void LoadingOverlay::keyPressEvent(QKeyEvent* event) {
    event->accept();
}
void LoadingOverlay::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}
// Returning true without moving focus keeps Tab and Backtab from reaching widgets under the
// overlay.
bool LoadingOverlay::focusNextPrevChild(bool) {
    return true; // Tab stays on the overlay
}

bool LoadingOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

namespace LoadingView {

LoadingOverlay* over(const QWidget* context) {
    if (context == nullptr || context->window() == nullptr) {
        return nullptr;
    }
    return context->window()->findChild<LoadingOverlay*>(QString(), Qt::FindDirectChildrenOnly);
}

bool anyShowing() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) { return over(window) != nullptr; });
}

LoadingOverlay* show(QWidget* context) {
    if (LoadingOverlay* showing = over(context)) {
        return showing;
    }
    if (context == nullptr || context->window() == nullptr) {
        qWarning("loading view: no window to show the overlay in");
        return nullptr;
    }
    auto* overlay = new LoadingOverlay(context->window());
    // Recorded before setFocus below moves the keyboard onto the overlay.
    overlay->focusBefore = QApplication::focusWidget();
    overlay->show();
    overlay->raise();
    overlay->setFocus(Qt::OtherFocusReason);
    return overlay;
}

void dismiss(QWidget* context) {
    LoadingOverlay* overlay = over(context);
    if (overlay == nullptr) {
        return;
    }
    // Copied before the delete, which destroys the overlay together with this field.
    const QPointer<QWidget> focusBefore = overlay->focusBefore;
    delete overlay;
    if (focusBefore) {
        focusBefore->setFocus(Qt::OtherFocusReason);
    }
}

Guard::Guard(QWidget* context) {
    // An overlay already showing belongs to someone else; _shown then stays null and this guard
    // dismisses nothing.
    if (over(context) == nullptr) {
        _shown = show(context);
    }
}

Guard::~Guard() {
    // _shown is a QPointer, so it is null if the overlay was already deleted elsewhere. The
    // overlay itself serves as context, since its window is the one it covers.
    if (_shown) {
        dismiss(_shown);
    }
}

} // namespace LoadingView
