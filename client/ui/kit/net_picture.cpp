/*
 * Draws a picture fetched from a web address. load records the address, switches to loading and
 * starts the ring timer, then hands the download to a detached coroutine. The coroutine decodes
 * the bytes and, if the widget still exists and still wants that address, settles the status
 * through _finish. _finish stops the timer and emits settled. paintEvent picks between the
 * picture, the fallback, the turning ring and the error mark by status, all clipped to the rounded
 * box.
 */
#include "net_picture.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "core/api/picture_loader.h"
#include "core/base/detach.h"
#include "ui/kit/look.h"

namespace {

// Each tick turns the ring 30 degrees, so a full turn takes 12 ticks, 960 ms.
constexpr int turnStepMs = 80;

// The picture scaled to cover `box`, its overflow cut evenly from both sides.
QRectF coverSource(const QSizeF& picture, const QSizeF& box) {
    // The larger ratio makes the picture cover the box. For example, a 200x100 picture in a 50x50
    // box scales by 0.5 and shows a 100x100 source area starting at x = 50.
    const qreal scale = std::max(box.width() / picture.width(), box.height() / picture.height());
    const QSizeF shown = box / scale;
    return {QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown};
}

} // namespace

NetPicture::NetPicture(PictureLoader& pictures, QWidget* parent) : QWidget(parent), _pictures(pictures) {
    setObjectName(QStringLiteral("netPicture"));
    _turn.setInterval(turnStepMs);
    connect(&_turn, &QTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
}

void NetPicture::load(const QString& url) {
    _url = url;
    _status = Status::loading;
    if (_showsProgress) {
        _turn.start();
    }
    update();
    // A later load replaces _url, which makes any earlier fetch drop its result.
    detach(_fetch(url), "picture download");
}

QCoro::Task<> NetPicture::_fetch(QString url) {
    QPointer<NetPicture> self(this);
    QPixmap picture;
    try {
        // A picture fetched before comes from the loader's cache at once.
        const QByteArray bytes = co_await _pictures.picture(QUrl(url), maxBytes);
        // Bytes that are not a picture decode to a null pixmap and end as failed, the same as a
        // thrown error.
        picture = QPixmap::fromImage(Look::decodedPicture(bytes));
    } catch (const std::exception& error) {
        qWarning("picture could not be loaded: %s", error.what());
    }
    // self guards against the widget being deleted during the await, and the url check discards a
    // result for an address no longer wanted.
    if (!self || self->_url != url) {
        co_return;
    }
    _finish(picture.isNull() ? Status::failed : Status::loaded, picture);
}

void NetPicture::_finish(Status status, const QPixmap& picture) {
    _turn.stop();
    _status = status;
    _picture = picture;
    update();
    emit settled();
}

void NetPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _radius, _radius);
    painter.setClipPath(shape);
    painter.fillRect(rect(), Qt::white);
    const QPixmap& shown = _status == Status::loaded ? _picture : _fallback;
    if ((_status == Status::loaded || _status == Status::failed) && !shown.isNull()) {
        painter.drawPixmap(QRectF(rect()), shown, coverSource(shown.size(), size()));
        return;
    }
    const QPointF centre = QRectF(rect()).center();
    // The ring's radius is a sixth of the shorter side, so the ring spans a third of it.
    const qreal radius = std::min(width(), height()) / 6.0;
    if (_status == Status::loading && _showsProgress) {
        painter.setPen(QPen(Look::accent, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt angles are in sixteenths of a degree and run counter-clockwise, so the negated start
        // makes the 270-degree arc turn clockwise as _angle grows.
        painter.drawArc(QRectF(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius)), -_angle * 16,
                        270 * 16);
    } else if (_status == Status::failed) {
        // The error mark: a grey ring with an exclamation mark.
        painter.setPen(QPen(Look::textMuted, 2));
        painter.drawEllipse(centre, radius, radius);
        painter.drawLine(centre + QPointF(0, -radius / 2), centre + QPointF(0, radius / 6));
        painter.drawPoint(centre + QPointF(0, radius / 2));
    }
}
