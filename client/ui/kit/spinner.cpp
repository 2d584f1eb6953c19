/*
 * Draws and animates the loading ring. A looping animation from 0 to 360 degrees over turnMs
 * stores each angle and repaints, and paintRing draws the dots rotated by it. showEvent and
 * hideEvent start and stop the animation, so it repaints only while visible. paintRing is static
 * so other widgets can paint the same ring.
 */
#include "spinner.h"

#include <cmath>

#include <QPainter>
#include <QVariantAnimation>

#include "ui/kit/look.h"

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Spinner"));
    setFixedSize(side, side);
    // Clicks pass through to whatever lies under the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn = new QVariantAnimation(this);
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(turnMs);
    // A loop count of -1 repeats until stopped.
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toReal();
        update();
    });
}

int Spinner::turnDuration() const {
    return _turn->duration();
}

void Spinner::paintRing(QPainter& painter, QPointF centre, qreal side, qreal angle) {
    // Dots whose sizes and opacities fall off behind the leading dot; sized for a 50-pixel ring.
    static constexpr int dotCount = 10;
    // Example: a 20-pixel spinner scales by 0.4, so the leading dot's radius of 4.5 becomes 1.8.
    const qreal scale = side / 50.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    painter.rotate(angle);
    painter.setPen(Qt::NoPen);
    // The ring sits 5 scaled pixels in from the edge: at 50 pixels its radius is 20, and the
    // largest dot (4.5) still ends inside the square at 24.5.
    const qreal ringRadius = side / 2.0 - 5 * scale;
    for (int i = 0; i < dotCount; ++i) {
        // share runs from 1 for the leading dot (i = 0) down to 0.1 for the last, so opacity falls
        // from 1.0 to 0.325.
        const qreal share = qreal(dotCount - i) / dotCount;
        QColor colour = Look::spinner;
        colour.setAlphaF(0.25 + 0.75 * share);
        painter.setBrush(colour);
        // Negative angles place each later dot counter-clockwise on screen, trailing the leading
        // dot as the rotation grows clockwise.
        const qreal at = -2 * M_PI * i / dotCount;
        const qreal dotRadius = (2.0 + 2.5 * share) * scale;
        painter.drawEllipse(QPointF(ringRadius * std::cos(at), ringRadius * std::sin(at)), dotRadius, dotRadius);
    }
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The width serves as the side, since setFixedSize made the widget square.
    paintRing(painter, QRectF(rect()).center(), width(), _angle);
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _turn->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _turn->stop();
}
