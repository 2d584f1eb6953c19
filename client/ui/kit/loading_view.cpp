#include "loading_view.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/kit/spinner.h"

LoadingOverlay::LoadingOverlay(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("LoadingOverlay"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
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
bool LoadingOverlay::focusNextPrevChild(bool) {
    return true; // Tab stays on the overlay
}

bool LoadingOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

LoadingView& LoadingView::getInstance() {
    static LoadingView instance;
    return instance;
}

void LoadingView::show(QWidget* context) {
    if (_isShowing) {
        return;
    }
    if (context == nullptr || context->window() == nullptr) {
        qWarning("loading view: no window to show the overlay in");
        return;
    }
    _overlay = context->window();
    _focusBefore = QApplication::focusWidget();
    _entry = new LoadingOverlay(_overlay);
    _isShowing = true;
    _entry->show();
    _entry->raise();
    _entry->setFocus(Qt::OtherFocusReason);
}

void LoadingView::dismiss() {
    if (!_isShowing) {
        return;
    }
    _isShowing = false;
    delete _entry;
    _overlay.clear();
    if (_focusBefore) {
        _focusBefore->setFocus(Qt::OtherFocusReason);
    }
    _focusBefore.clear();
}

LoadingView::Guard::Guard(QWidget* context) {
    LoadingView& view = getInstance();
    if (!view.isShowing()) {
        view.show(context);
        _owns = view.isShowing();
    }
}

LoadingView::Guard::~Guard() {
    if (_owns) {
        getInstance().dismiss();
    }
}
