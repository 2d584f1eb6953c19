#include "net_picture.h"

#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include <QCache>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "core/api/http_util.h"
#include "core/detach.h"
#include "ui/kit/look.h"

namespace {

constexpr int cachedPictures = 32;
constexpr int turnStepMs = 80;

QCache<QString, QPixmap>& cache() {
    static QCache<QString, QPixmap> pictures(cachedPictures);
    return pictures;
}

// The picture scaled to cover `box`, its overflow cut evenly from both sides.
QRectF coverSource(const QSizeF& picture, const QSizeF& box) {
    const qreal scale = std::max(box.width() / picture.width(), box.height() / picture.height());
    const QSizeF shown = box / scale;
    return {QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown};
}

} // namespace

NetPicture::NetPicture(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("netPicture"));
    _turn.setInterval(turnStepMs);
    connect(&_turn, &QTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
}

void NetPicture::load(const QString& url) {
    _url = url;
    if (const QPixmap* cached = cache().object(url)) {
        _finish(Status::loaded, *cached);
        return;
    }
    _status = Status::loading;
    if (_showsProgress) {
        _turn.start();
    }
    update();
    detach(_fetch(url), "picture download");
}

QCoro::Task<> NetPicture::_fetch(QString url) {
    QPointer<NetPicture> self(this);
    const QUrl address(url);
    if (!address.isValid() || (address.scheme() != u"http" && address.scheme() != u"https")) {
        _finish(Status::failed);
        co_return;
    }
    QNetworkAccessManager network;
    HttpUtil::getInstance().trustDeploymentAuthority(network);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(address)));
    co_await qCoro(reply.get()).waitForFinished();
    if (!self || self->_url != url) {
        co_return;
    }
    const QPixmap picture = reply->error() == QNetworkReply::NoError
                                ? QPixmap::fromImage(Look::decodedPicture(reply->read(maxBytes)))
                                : QPixmap();
    if (picture.isNull()) {
        qWarning("picture %s could not be loaded: %s", qUtf8Printable(address.path()),
                 qUtf8Printable(reply->errorString()));
        _finish(Status::failed);
        co_return;
    }
    cache().insert(url, new QPixmap(picture));
    _finish(Status::loaded, picture);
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
    const qreal radius = std::min(width(), height()) / 6.0;
    if (_status == Status::loading && _showsProgress) {
        painter.setPen(QPen(Look::accent, 2.5, Qt::SolidLine, Qt::RoundCap));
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
