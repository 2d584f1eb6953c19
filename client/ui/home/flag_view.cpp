/*
 * Loads node flag pictures and draws them. FlagCache::load accepts only web addresses, tries the
 * copy on disk named by the SHA-256 of the address, else fetches through PictureLoader, decodes
 * and keeps a PNG copy. FlagView drives it: setAddress switches to loading and starts a detached
 * load whose result counts only if the view still shows that address; _show records the state,
 * toggles the spinner, repaints and emits settled once loading is over.
 */
#include "flag_view.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include "core/api/picture_loader.h"
#include "core/api/web_address.h"
#include "core/base/detach.h"
#include "core/base/errors.h"
#include "ui/kit/look.h"
#include "ui/kit/spinner.h"

namespace {

QPixmap decoded(const QByteArray& bytes) {
    const QImage image = Look::decodedPicture(bytes);
    // A null pixmap marks failure throughout: an unreadable kept file, a bad fetch or a failed
    // load.
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// Kept as PNG whatever format the service sent: a later start draws it without the reader of that format (an SVG
// flag would load Qt SVG and its plugin into every start).
QByteArray pngOf(const QPixmap& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Empty when saving fails, so the caller keeps nothing.
    return picture.save(&buffer, "PNG") ? png : QByteArray();
}

void keep(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a partial
    // write never becomes the kept file; failures are only logged and the picture is still
    // returned.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning() << "flag: cannot keep" << path << file.errorString();
    }
}

} // namespace

QString FlagCache::pathFor(const QString& url) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/flags");
    // The hex digest gives every address a fixed-length file name of hex characters, whatever the
    // address contains.
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + u'/' + QString::fromLatin1(digest);
}

QCoro::Task<QPixmap> FlagCache::load(PictureLoader& pictures, QString url) {
    const QUrl address(url, QUrl::StrictMode);
    // Only the web: a "file:" or UNC address from the service must not make the client open a path or a share.
    if (!isWebAddress(address)) {
        throw AppError("not a web address: " + url.toStdString());
    }
    const QString path = pathFor(url);
    QFile kept(path);
    if (kept.open(QIODevice::ReadOnly)) {
        // At most maxPictureBytes are read; a kept file that does not decode falls through to a
        // fetch, and the new copy replaces it.
        const QPixmap picture = decoded(kept.read(maxPictureBytes));
        if (!picture.isNull()) {
            co_return picture;
        }
    }
    const QByteArray bytes = co_await pictures.picture(address, maxPictureBytes);
    const QPixmap picture = decoded(bytes);
    if (picture.isNull()) {
        // Both throws end up in FlagView::_load, which turns them into the error mark.
        throw DecodeError("not a picture: " + url.toStdString());
    }
    if (const QByteArray png = pngOf(picture); !png.isEmpty()) {
        keep(path, png);
    }
    co_return picture;
}

FlagView::FlagView(PictureLoader& pictures, int side, QWidget* parent) : QWidget(parent), _pictures(pictures) {
    setObjectName(QStringLiteral("FlagView"));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _spinner = new Spinner(side, this);
    _spinner->hide();
}

void FlagView::setAddress(const QString& url) {
    // The same address is skipped unless it last ended in the error mark, so setting it again
    // retries a failed load.
    if (url == _url && _shows != Shows::error) {
        return;
    }
    _url = url;
    if (url.isEmpty()) {
        // An empty address shows the error mark at once, without a fetch.
        _show(Shows::error);
        return;
    }
    _show(Shows::loading);
    detach(_load(url), "loading a flag");
}

QCoro::Task<> FlagView::_load(QString url) {
    QPointer<FlagView> self(this);
    QPixmap picture;
    try {
        picture = co_await FlagCache::load(_pictures, url);
    } catch (const std::exception& error) {
        qWarning() << "flag:" << error.what();
    }
    // Only the answer for the address still shown counts.
    if (self && self->_url == url) {
        self->_show(picture.isNull() ? Shows::error : Shows::flag, picture);
    }
}

void FlagView::_show(Shows shows, const QPixmap& picture) {
    _shows = shows;
    _picture = picture;
    _spinner->setVisible(shows == Shows::loading);
    update();
    if (shows != Shows::loading) {
        // settled follows the flag or the error mark, never the spinner.
        emit settled();
    }
}

void FlagView::paintEvent(QPaintEvent*) {
    // While loading, only the spinner child draws.
    if (_shows == Shows::loading) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half-pixel inset keeps the antialiased edge of the circle inside the widget.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_shows == Shows::flag) {
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        const QPixmap scaled =
            _picture.scaled(size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawPixmap(rect(), scaled);
        return;
    }
    // The error mark: a grey ring with an exclamation mark.
    painter.setPen(QPen(Look::textMuted, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    QFont mark = font();
    mark.setBold(true);
    // The mark is two thirds of the height, at least 8 pixels: a 24-pixel view gives 16.
    mark.setPixelSize(qMax(8, height() * 2 / 3));
    painter.setFont(mark);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("!"));
}
