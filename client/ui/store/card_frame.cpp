/*
 * Draws a rounded card by hand: either the fill with an optional 2-pixel outline, or a background
 * pixmap clipped to the same rounded shape. The setters only store values and schedule a repaint.
 * The corner picture is a child label that is created on demand, reused afterwards, and placed
 * again on every resize. A left-button release inside the card emits pressed.
 */
#include "card_frame.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "ui/kit/look.h"

CardFrame::CardFrame(QWidget* parent) : QWidget(parent) {
    // Style-sheet painting is switched off, and paintEvent alone draws the card.
    setAttribute(Qt::WA_StyledBackground, false);
}

void CardFrame::setColours(const QColor& fill, const QColor& outline) {
    _fill = fill;
    _outline = outline;
    update();
}

void CardFrame::setBackground(const QPixmap& picture) {
    _background = picture;
    update();
}

void CardFrame::setCornerPicture(const QString& assetName, int size) {
    _cornerAsset = assetName;
    // An empty asset name deletes the label. The stored name is then empty, which is how
    // cornerPicture reports no picture.
    if (assetName.isEmpty()) {
        delete _corner;
        _corner = nullptr;
        return;
    }
    if (_corner == nullptr) {
        _corner = new QLabel(this);
        _corner->setObjectName(QStringLiteral("cornerPicture"));
        _corner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    _corner->setFixedSize(size, size);
    // The picture is scaled to fit the square and keeps its aspect ratio, so a wide picture leaves
    // empty rows.
    _corner->setPixmap(Look::picture(assetName).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    _corner->show();
    _corner->raise();
    _placeCorner();
}

void CardFrame::_placeCorner() {
    if (_corner != nullptr) {
        // The label sits 4 pixels in from the top and right edges. On a 392-pixel card with a
        // 52-pixel picture, x = 392 - 52 - 4 = 336.
        _corner->move(width() - _corner->width() - 4, 4);
        _corner->raise();
    }
}

void CardFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _placeCorner();
}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    // The shape is inset by 1 pixel on each side, so the 2-pixel outline, centred on the path,
    // stays inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    if (_background.isNull()) {
        painter.fillPath(shape, _fill);
        if (_outline.isValid()) {
            painter.setPen(QPen(_outline, 2));
            painter.drawPath(shape);
        }
        return;
    }
    painter.setClipPath(shape);
    // The pixmap is stretched to the whole card and clipped to the rounded shape. No outline is
    // drawn in this case.
    painter.drawPixmap(rect(), _background);
}

void CardFrame::mouseReleaseEvent(QMouseEvent* event) {
    // The press counts only when the release falls inside the card, so dragging out before letting
    // go cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit pressed();
    }
    QWidget::mouseReleaseEvent(event);
}
