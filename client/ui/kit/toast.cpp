/*
 * Builds a notification widget that closes itself: the constructor lays out an icon, plain wrapped
 * text and a close button, fixes the height the wrapped text needs at the fixed width, and starts
 * a single-shot countdown. Hovering stops the countdown and saves what is left; leaving restarts
 * it from that saved amount. A horizontal drag moves the widget, and release either dismisses it
 * or snaps it back. The timer, the close button and the swipe all end in dismiss, which acts only
 * once: it emits closed and deletes the widget later.
 */
#include "toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "ui/kit/look.h"

namespace {

// An error sign (a cross in a red disc) or a check mark (in a green disc).
QPixmap statusIcon(bool isError) {
    // Drawn at twice the size and marked with device pixel ratio 2 below, so the 44-pixel image
    // lays out as a sharp 22 by 22 icon; the disc is inset by 2 so its antialiased edge stays
    // inside.
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isError ? QColor(0xE5, 0x48, 0x3C) : QColor(0x2E, 0x9E, 0x3F));
    painter.drawEllipse(QRectF(2, 2, 40, 40));
    painter.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (isError) {
        painter.drawLine(QPointF(15, 15), QPointF(29, 29));
        painter.drawLine(QPointF(29, 15), QPointF(15, 29));
    } else {
        painter.drawPolyline(QPolygonF({QPointF(13, 23), QPointF(19.5, 29.5), QPointF(31, 16)}));
    }
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

QIcon closeIcon() {
    // Drawn at 32 pixels, and the button's icon size of 14 scales it down.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(9, 9), QPointF(23, 23));
    painter.drawLine(QPointF(23, 9), QPointF(9, 23));
    return QIcon(pixmap);
}

} // namespace

Toast::Toast(QWidget* window, const QString& message, bool isError) : QWidget(window), _isError(isError) {
    setObjectName(QStringLiteral("Toast"));
    setFixedWidth(toastWidth);
    setAttribute(Qt::WA_Hover);

    auto* icon = new QLabel;
    icon->setPixmap(statusIcon(isError));
    _text = new QLabel(message);
    _text->setObjectName(QStringLiteral("toastText"));
    _text->setTextFormat(Qt::PlainText); // the service's "msg" is never markup
    _text->setWordWrap(true);
    _text->setFont(Look::font(isError ? 48 : 54));
    QPalette palette = _text->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    _text->setPalette(palette);
    _closeButton = new QToolButton;
    _closeButton->setObjectName(QStringLiteral("toastClose"));
    _closeButton->setAutoRaise(true);
    _closeButton->setIcon(closeIcon());
    _closeButton->setIconSize(QSize(14, 14));
    _closeButton->setCursor(Qt::PointingHandCursor);
    connect(_closeButton, &QToolButton::clicked, this, &Toast::dismiss);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 8, 10);
    layout->setSpacing(10);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addWidget(_text, 1);
    layout->addWidget(_closeButton, 0, Qt::AlignVCenter);
    // A message that wraps to several lines makes the toast taller, while a one-line message still
    // gets the 46-pixel minimum.
    setFixedHeight(std::max(46, layout->heightForWidth(toastWidth)));

    _lifeTimer.setSingleShot(true);
    // A precise timer keeps remainingTime, which the hover pause saves, close to the real
    // remainder.
    _lifeTimer.setTimerType(Qt::PreciseTimer);
    connect(&_lifeTimer, &QTimer::timeout, this, &Toast::dismiss);
    _lifeTimer.start(lifetimeMs);
}

QString Toast::message() const {
    return _text->text();
}

int Toast::remainingMs() const {
    // While paused the timer is stopped, so the value saved on hover is returned instead.
    return _lifeTimer.isActive() ? _lifeTimer.remainingTime() : _pausedRemainingMs;
}

void Toast::dismiss() {
    // The timer, the close button and a swipe can each call this, and closed must go out only
    // once.
    if (_dismissed) {
        return;
    }
    _dismissed = true;
    _lifeTimer.stop();
    // Hidden at once because deleteLater waits for the event loop.
    hide();
    emit closed();
    deleteLater();
}

void Toast::enterEvent(QEnterEvent* event) {
    // Only an active timer is read, so a repeated enter cannot overwrite the saved remainder with
    // a stopped timer's value.
    if (_lifeTimer.isActive()) {
        _pausedRemainingMs = _lifeTimer.remainingTime();
        _lifeTimer.stop();
    }
    QWidget::enterEvent(event);
}

void Toast::leaveEvent(QEvent* event) {
    // A dismissed toast must not restart its countdown when the pointer leaves it; a remainder of
    // zero fires at once.
    if (!_dismissed && !_lifeTimer.isActive()) {
        _lifeTimer.start(std::max(0, _pausedRemainingMs));
    }
    QWidget::leaveEvent(event);
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the antialiased rounded edge inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, _isError ? Look::errorToast : Look::successToast);
}

void Toast::mousePressEvent(QMouseEvent* event) {
    // Global coordinates, because local ones shift each time the widget moves under the pointer.
    _pressX = int(event->globalPosition().x());
    _restX = x();
    event->accept();
}

void Toast::mouseMoveEvent(QMouseEvent* event) {
    // -1 means no press is in progress, so a stray move is ignored.
    if (_pressX >= 0) {
        move(_restX + int(event->globalPosition().x()) - _pressX, y());
    }
}

void Toast::mouseReleaseEvent(QMouseEvent* event) {
    // Pressed at 500 and released at 380 gives -120, which reaches swipeDistance and dismisses;
    // released at 400 gives -100, and the toast returns to _restX.
    const int moved = _pressX < 0 ? 0 : int(event->globalPosition().x()) - _pressX;
    _pressX = -1;
    if (std::abs(moved) >= swipeDistance) {
        dismiss();
    } else {
        move(_restX, y());
    }
}
