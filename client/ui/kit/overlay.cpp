/*
 * Implements the modal layer. The constructor parents the overlay to the context's top-level
 * window, wraps the content in a styled panel frame and watches that window for resizes. present()
 * sizes the overlay to the window, lets the subclass place the panel, raises it and takes keyboard
 * focus, remembering who had it. dismiss() runs once: it hides the overlay, hands focus back,
 * emits closed() and schedules deletion. Presses, keys and wheel turns are all accepted, so none
 * passes to the window below.
 */
#include "overlay.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/look.h"

Overlay::Overlay(QWidget* context, QWidget* content, bool tapOutsideCloses)
    : QWidget(context->window()), _host(context->window()), _content(content), _tapOutsideCloses(tapOutsideCloses) {
    setObjectName(QStringLiteral("Overlay"));
    // Keeps mouse events from reaching the window beneath even if a handler here ignores one.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    _panel = new QFrame(this);
    _panel->setObjectName(QStringLiteral("overlayPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The host's Resize events keep the scrim covering the whole window and the panel placed; see
    // eventFilter.
    _host->installEventFilter(this);
}

void Overlay::present() {
    setGeometry(_host->rect());
    // placePanel is pure virtual, so it can only be called once the subclass is fully built, which
    // is why present() runs after construction and not in the Overlay constructor.
    placePanel();
    show();
    raise();
    // The keyboard moves into the overlay, so that Enter and Esc no longer reach the screen below.
    _focusBefore = QApplication::focusWidget();
    setFocus(Qt::OtherFocusReason);
}

Overlay* Overlay::enclosing(QWidget* widget) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* overlay = qobject_cast<Overlay*>(widget)) {
            return overlay;
        }
    }
    return nullptr;
}

QList<Overlay*> Overlay::openOver(const QWidget* context) {
    QList<Overlay*> open;
    // Only direct children of the window, which is where the constructor parents overlays;
    // dismissed ones still waiting for deletion are skipped.
    for (Overlay* overlay : context->window()->findChildren<Overlay*>(Qt::FindDirectChildrenOnly)) {
        if (!overlay->isDismissed()) {
            open.append(overlay);
        }
    }
    return open;
}

void Overlay::dismiss() {
    // A second call (Esc right after a tap outside, say) returns here, so closed() is emitted
    // once.
    if (_dismissed) {
        return;
    }
    _dismissed = true;
    hide();
    if (_focusBefore) {
        _focusBefore->setFocus(Qt::OtherFocusReason);
    }
    emit closed();
    // Deferred, so this call and the slots of closed() finish before the widget is destroyed.
    deleteLater();
}

void Overlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Look::scrim);
}

void Overlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (_tapOutsideCloses && !_panel->geometry().contains(event->position().toPoint())) {
        dismiss();
    }
}

void Overlay::keyPressEvent(QKeyEvent* event) {
    event->accept();
    // Every key is accepted, so no key reaches the screen below even when Esc does not close.
    if (event->key() == Qt::Key_Escape && (_tapOutsideCloses || _cancelWithEscape)) {
        dismiss();
    }
}

void Overlay::wheelEvent(QWheelEvent* event) {
    event->accept();
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _host && event->type() == QEvent::Resize) {
        setGeometry(_host->rect());
        placePanel();
    }
    // The event is not filtered out; the host still handles its own resize.
    return QWidget::eventFilter(watched, event);
}
