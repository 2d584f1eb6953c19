#include "img_util.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "core/api/picture_loader.h"
#include "core/api/web_address.h"
#include "core/base/errors.h"
#include "ui/kit/look.h"

namespace {

constexpr qint64 maxPictureBytes = 32 * 1024 * 1024;

QString generatedName() {
    return QStringLiteral("quorine_%1.jpg")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmsszzz")));
}

} // namespace

QString GalleryUtil::fileNameFor(const QString& url) {
    // The last segment of the address's path: its query and fragment are not part of a file name.
    QString name = QUrl(url).fileName(QUrl::FullyDecoded);
    // Whatever decoding produced, keep only a plain name: no separators, no characters Windows refuses.
    name.remove(QRegularExpression(QStringLiteral(R"([/\\:*?"<>|\x00-\x1f])")));
    name = name.trimmed();
    if (name.isEmpty() || name == u"." || name == u"..") {
        return generatedName();
    }
    return name;
}

QString GalleryUtil::picturesFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty()) {
        folder = QDir::home().filePath(QStringLiteral("Pictures"));
    }
    QDir().mkpath(folder);
    return folder;
}

QCoro::Task<QString> GalleryUtil::saveNetworkImage(PictureLoader& pictures, QString url) {
    // No storage permission exists on the desktop platforms: it counts as granted.
    const QUrl address(url);
    if (!isWebAddress(address)) {
        throw AppError("图片地址无效");
    }
    QByteArray bytes;
    try {
        bytes = co_await pictures.picture(address, maxPictureBytes);
    } catch (const NetworkError& error) {
        qWarning("saving a picture: download failed: %s", error.what());
        throw NetworkError("图片下载失败");
    }
    const QImage image = Look::decodedPicture(bytes);
    if (image.isNull()) {
        throw DecodeError("图片格式无法识别");
    }
    QString name = fileNameFor(url);
    QByteArray format = QFileInfo(name).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        format = "jpg";
        name += QStringLiteral(".jpg");
    }
    const QString path = QDir(picturesFolder()).filePath(name);
    if (!image.save(path, format.constData(), quality)) {
        throw AppError("图片保存失败");
    }
    co_return path;
}
