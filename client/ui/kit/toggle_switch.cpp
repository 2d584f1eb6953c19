/*
 * Paints a fixed-size 46 by 26 switch: a pill-shaped track inset by 1 pixel with radius 12, and a
 * white 20-pixel knob 2 pixels in from one end. Off, the knob's x is 3; on, it is 45 - 2 - 20 =
 * 23.
 */
#include "toggle_switch.h"

#include <QPainter>

#include "ui/kit/look.h"

namespace {

const QColor offTrack = QColor::fromRgba(0xFFDCDFE6);

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

QSize ToggleSwitch::sizeHint() const {
    return {46, 26};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    // Keyboard focus shows as a lighter accent outline around the track.
    painter.setPen(hasFocus() ? QPen(Look::accent.lighter(140), 1.5) : Qt::NoPen);
    painter.setBrush(isChecked() ? Look::accent : offTrack);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}
