#include "net_icon.h"

#include <memory>

#include <qcoro/qcoronetworkreply.h>

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPointer>
#include <QUrl>

#include "core/api/http_util.h"
#include "core/detach.h"
#include "ui/kit/look.h"

namespace {

constexpr int timeLimitMs = 10'000;
constexpr qint64 maxIconBytes = 1024 * 1024;

QNetworkAccessManager& iconNetwork() {
    static QNetworkAccessManager* network = [] {
        auto* manager = new QNetworkAccessManager;
        manager->setTransferTimeout(timeLimitMs);
        HttpUtil::getInstance().trustDeploymentAuthority(*manager);
        return manager;
    }();
    return *network;
}

QPixmap greySquare(int size) {
    QPixmap square(size, size);
    square.fill(QColor::fromRgba(0xFFE0E0E0));
    return square;
}

} // namespace

NetIcon::NetIcon(const QString& url, const QString& fallbackAsset, int size, QWidget* parent)
    : QLabel(parent), _fallbackAsset(fallbackAsset), _size(size) {
    setFixedSize(size, size);
    setPixmap(greySquare(size));
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != u"http" && scheme != u"https")) {
        QMetaObject::invokeMethod(this, &NetIcon::_showFallback, Qt::QueuedConnection);
        return;
    }
    detach(_fetch(address), "icon download");
}

QCoro::Task<> NetIcon::_fetch(QUrl address) {
    QPointer<NetIcon> self(this);
    std::unique_ptr<QNetworkReply> reply(iconNetwork().get(QNetworkRequest(address)));
    co_await qCoro(reply.get()).waitForFinished();
    if (!self) {
        co_return;
    }
    const QByteArray bytes = reply->error() == QNetworkReply::NoError ? reply->read(maxIconBytes) : QByteArray();
    const QImage image = Look::decodedPicture(bytes);
    if (!image.isNull()) {
        _show(QPixmap::fromImage(image));
    } else {
        _showFallback();
    }
}

void NetIcon::_show(const QPixmap& picture) {
    setPixmap(picture.scaled(_size, _size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    _loaded = true;
    emit settled();
}

void NetIcon::_showFallback() {
    setPixmap(Look::picture(_fallbackAsset).scaled(_size, _size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    emit settled();
}
