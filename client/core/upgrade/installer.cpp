/*
 * Derives the installer's file name from an offered address and picks a path for it that clashes
 * with no file. It builds the offer and progress texts and checks the downloaded file's signature.
 * A name must pass both the Windows naming rules (plainFileName) and the installer rules
 * (installerName). freeDestination reserves a name only when both the file and its partPath
 * sibling are free. verify reports every failure in its result instead of throwing.
 */
#include "installer.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include "core/api/upgrade_service.h"
#include "core/api/web_address.h"
#include "core/upgrade/upgrade_model.h"

namespace Installer {

namespace {

// Names longer than 200 characters are refused.
constexpr int maxNameLength = 200;
// After the bare name, "(1)" to "(99)" are tried, so 100 candidates in all.
constexpr int maxOtherNames = 99;
// The signature is capped both as it downloads and again when its file is read.
constexpr qint64 maxSignatureSize = 64 * 1024;

bool reservedOnWindows(const QString& name) {
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The stem is the text before the first dot, trimmed, so "nul.tar.gz" gives "nul" and "CON
    // .txt" gives "CON"; both are reserved.
    const QString stem = name.section(u'.', 0, 0).trimmed();
    return reserved.match(stem).hasMatch();
}

// Characters that change how a name reads or that have no business in one.
bool hiddenOrControl(QChar c) {
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool plainFileName(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u".." || name.size() > maxNameLength) {
        return false;
    }
    for (const QChar c : name) {
        // Control characters below 0x20 and the characters Windows refuses in a name are rejected.
        if (c.unicode() < 0x20 || QStringView(u"\\/:*?\"<>|").contains(c)) {
            return false;
        }
    }
    return !name.endsWith(u'.') && !name.endsWith(u' ') && !reservedOnWindows(name);
}

bool installerName(const QString& name) {
    // Any hidden or control character anywhere in the name refuses it, not only at the ends.
    if (name.startsWith(u'.') || std::any_of(name.cbegin(), name.cend(), hiddenOrControl)) {
        return false;
    }
    return name.endsWith(u".exe", Qt::CaseInsensitive) || name.endsWith(u".msi", Qt::CaseInsensitive);
}

} // namespace

std::optional<QString> fileName(const QString& downloadLink) {
    // A strict parse means an address with invalid characters gives no name.
    const QUrl url(downloadLink, QUrl::StrictMode);
    if (!isWebAddress(url)) {
        return std::nullopt;
    }
    // The segment is cut before decoding, so that an encoded "/" cannot make a different last segment.
    const QString path = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(u'/') + 1).toUtf8());
    return plainFileName(name) && installerName(name) ? std::optional<QString>(name) : std::nullopt;
}

std::optional<QString> offerMessage(const UpgradeModel& model, const QString& fileName) {
    const QString releaseDate = model.releaseDate().value_or(QString());
    // A missing release date reads as empty, has no space, and so gives no message.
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
    // Only the last extension becomes the suffix: "setup.x64.exe" gives stem "setup.x64" and
    // "setup.x64 (1).exe"; a name without a dot gets no suffix.
    const QString suffix = name.suffix().isEmpty() ? QString() : u'.' + name.suffix();
    for (int number = 0; number <= maxOtherNames; ++number) {
        const QString candidate = number == 0 ? fileName : stem + QStringLiteral(" (%1)").arg(number) + suffix;
        const QString path = dir.filePath(candidate);
        // A link counts as taken even when it leads nowhere: the download never writes through one.
        const QFileInfo file(path);
        const QFileInfo part(partPath(path));
        // A candidate is taken when either the file or its part file exists or is a link.
        if (!file.exists() && !file.isSymLink() && !part.exists() && !part.isSymLink()) {
            return QDir::toNativeSeparators(path);
        }
    }
    return std::nullopt;
}

QString partPath(const QString& destination) {
    return destination + QStringLiteral(".part");
}

QString progressText(double percentage) {
    // Two decimals always, so 42.5 shows as "42.50%".
    return QStringLiteral("正在下载：") + QString::number(percentage, 'f', 2) + u'%';
}

QCoro::Task<platform::SignatureCheck> verify(UpgradeService& service, QString path, QString downloadLink,
                                             DeploymentSettings settings) {
#ifdef _WIN32
    // On Windows only the local file's embedded signature is checked; nothing is downloaded.
    Q_UNUSED(service);
    Q_UNUSED(downloadLink);
    co_return platform::verifyAuthenticode(QDir::toNativeSeparators(path).toStdWString(),
                                           settings.installerPublisher.toStdWString());
#else
    const QByteArray publicKey = settings.installerPublicKeyPem;
    // Without a public key no signature is fetched and the check fails.
    if (publicKey.isEmpty()) {
        co_return platform::SignatureCheck{false, "no publisher's key in the deployment settings"};
    }
    QUrl signatureUrl(downloadLink);
    signatureUrl.setPath(signatureUrl.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::StrictMode);
    signatureUrl.setFragment(QString());
    // The temporary folder, and the signature in it, are removed when the coroutine ends.
    QTemporaryDir folder;
    const QString signaturePath = folder.filePath(QStringLiteral("installer.sig"));
    const QString signatureAddress = signatureUrl.toString(QUrl::FullyEncoded);
    // A null token and empty progress make the signature download not cancellable and silent.
    const std::shared_ptr<CancelToken> noToken;
    const DownloadProgress noProgress;
    DownloadLimits signatureLimits;
    signatureLimits.maxBytes = maxSignatureSize;
    std::string failure;
    try {
        co_await service.download(signatureAddress, signaturePath, noToken, noProgress, signatureLimits);
    } catch (const std::exception& error) {
        failure = std::string("no signature: ") + error.what();
    }
    if (!failure.empty()) {
        co_return platform::SignatureCheck{false, failure};
    }
    QFile signatureFile(signaturePath);
    // The size is checked again on the file itself before it is read whole.
    if (!signatureFile.open(QIODevice::ReadOnly) || signatureFile.size() > maxSignatureSize) {
        co_return platform::SignatureCheck{false, "the signature is unreadable or too large"};
    }
    // The installer path is passed in the platform's local file-name encoding.
    co_return platform::verifyDetachedSignature(QFile::encodeName(path).toStdString(),
                                                signatureFile.readAll().toStdString(), publicKey.toStdString());
#endif
}

} // namespace Installer
