#include "installer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include "core/api/http_util.h"
#include "core/upgrade/upgrade_model.h"

namespace Installer {

namespace {

constexpr int maxNameLength = 200;
constexpr int maxOtherNames = 99;
constexpr qint64 maxSignatureSize = 64 * 1024;

bool reservedOnWindows(const QString& name) {
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString stem = name.section(u'.', 0, 0).trimmed();
    return reserved.match(stem).hasMatch();
}

bool plainFileName(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u".." || name.size() > maxNameLength) {
        return false;
    }
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringView(u"\\/:*?\"<>|").contains(c)) {
            return false;
        }
    }
    return !name.endsWith(u'.') && !name.endsWith(u' ') && !reservedOnWindows(name);
}

} // namespace

std::optional<QString> fileName(const QString& downloadLink) {
    const QUrl url(downloadLink, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        return std::nullopt;
    }
    // The segment is cut before decoding, so that an encoded "/" cannot make a different last segment.
    const QString path = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(u'/') + 1).toUtf8());
    return plainFileName(name) ? std::optional<QString>(name) : std::nullopt;
}

std::optional<QString> offerMessage(const UpgradeModel& model, const QString& fileName) {
    const QString releaseDate = model.releaseDate().value_or(QString());
    const qsizetype space = releaseDate.indexOf(u' ');
    if (space < 0) {
        return std::nullopt;
    }
    return QStringLiteral("程序：") + model.appName().value_or(QString()) + QStringLiteral("\n版本号：") +
           model.versionNumber().value_or(QString()) + QStringLiteral("\n安装包：") + fileName +
           QStringLiteral("\n发布日期：") + releaseDate.left(space);
}

std::optional<QString> freeDestination(const QString& folder, const QString& fileName) {
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) {
        return std::nullopt;
    }
    const QFileInfo name(fileName);
    const QString stem = name.completeBaseName();
    const QString suffix = name.suffix().isEmpty() ? QString() : u'.' + name.suffix();
    for (int number = 0; number <= maxOtherNames; ++number) {
        const QString candidate = number == 0 ? fileName : stem + QStringLiteral(" (%1)").arg(number) + suffix;
        const QString path = dir.filePath(candidate);
        if (!QFileInfo::exists(path) && !QFileInfo::exists(partPath(path))) {
            return QDir::toNativeSeparators(path);
        }
    }
    return std::nullopt;
}

QString partPath(const QString& destination) {
    return destination + QStringLiteral(".part");
}

QString progressText(double percentage) {
    return QStringLiteral("正在下载：") + QString::number(percentage, 'f', 2) + u'%';
}

QCoro::Task<platform::SignatureCheck> verify(HttpUtil& http, QString path, QString downloadLink,
                                             DeploymentSettings settings) {
#ifdef _WIN32
    Q_UNUSED(http);
    Q_UNUSED(downloadLink);
    co_return platform::verifyAuthenticode(QDir::toNativeSeparators(path).toStdWString(),
                                           settings.installerPublisher.toStdWString());
#else
    QFile keyFile(settings.installerPublicKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        co_return platform::SignatureCheck{false, "cannot read the publisher's key " +
                                                      settings.installerPublicKeyFile.toStdString()};
    }
    const QByteArray publicKey = keyFile.readAll();
    QUrl signatureUrl(downloadLink);
    signatureUrl.setPath(signatureUrl.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::StrictMode);
    signatureUrl.setFragment(QString());
    QTemporaryDir folder;
    const QString signaturePath = folder.filePath(QStringLiteral("installer.sig"));
    const QString signatureAddress = signatureUrl.toString(QUrl::FullyEncoded);
    const std::shared_ptr<CancelToken> noToken;
    const HttpUtil::Progress noProgress;
    std::string failure;
    try {
        co_await http.download(signatureAddress, signaturePath, noToken, noProgress);
    } catch (const std::exception& error) {
        failure = std::string("no signature: ") + error.what();
    }
    if (!failure.empty()) {
        co_return platform::SignatureCheck{false, failure};
    }
    QFile signatureFile(signaturePath);
    if (!signatureFile.open(QIODevice::ReadOnly) || signatureFile.size() > maxSignatureSize) {
        co_return platform::SignatureCheck{false, "the signature is unreadable or too large"};
    }
    co_return platform::verifyDetachedSignature(QFile::encodeName(path).toStdString(),
                                                signatureFile.readAll().toStdString(), publicKey.toStdString());
#endif
}

} // namespace Installer
