/*
 * Shows a fixed-size square label that starts as a grey square. It is then replaced by a
 * downloaded picture or by a bundled fallback. Non-web addresses queue the fallback; web addresses
 * detach _fetch. Both paths end in settled(), but _loaded becomes true only for a downloaded
 * picture.
 */
#include "net_icon.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QUrl>

#include "core/api/picture_loader.h"
#include "core/api/web_address.h"
#include "core/base/detach.h"
#include "ui/kit/look.h"

namespace {

// The cap of 1 MiB is passed to the loader with every request.
constexpr qint64 maxIconBytes = 1024 * 1024;

QPixmap greySquare(int size) {
    QPixmap square(size, size);
    square.fill(QColor::fromRgba(0xFFE0E0E0));
    return square;
}

} // namespace

NetIcon::NetIcon(PictureLoader& pictures, const QString& url, const QString& fallbackAsset, int size, QWidget* parent)
    : QLabel(parent), _pictures(pictures), _fallbackAsset(fallbackAsset), _size(size) {
    setFixedSize(size, size);
    setPixmap(greySquare(size));
    const QUrl address(url);
    if (!isWebAddress(address)) {
        // The fallback is queued so that settled() fires after the constructor returns, once
        // callers have had a chance to connect.
        QMetaObject::invokeMethod(this, &NetIcon::_showFallback, Qt::QueuedConnection);
        return;
    }
    detach(_fetch(address), "icon download");
}

QCoro::Task<> NetIcon::_fetch(QUrl address) {
    QPointer<NetIcon> self(this);
    QByteArray bytes;
    try {
        bytes = co_await _pictures.picture(address, maxIconBytes);
    } catch (const std::exception& error) {
        qWarning("payment icon: %s", error.what());
    }
    if (!self) {
        co_return;
    }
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
