/*
 * Builds and sends the service's requests and streams downloads to disk. get, getReply and post
 * collect the common identification and channel parameters into an ordered JSON map, read the
 * login token once, and add the token and auth data to the query through _applyRequestHook. They
 * then pass the reply to awaitAnswer and decodeAnswer. Each reply is held in a ReplyPtr, so it is
 * released with deleteLater when the coroutine ends. API calls go through _network, with a
 * transfer timeout and same-origin redirects; download uses _downloadNetwork with per-request
 * limits, writes a new part file and renames it into place only after every check passes.
 */
#include "http_util.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslError>
#include <QThreadPool>
#include <QTimer>

#include "core/api/app_urls.h"
#include "core/api/http_answer.h"
#include "core/platform/machine_id.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/platform/files.h"
#include "core/platform/machine_id.h"
#include "core/prefs/preferences.h"

namespace {

using Json = nlohmann::ordered_json;

// Transfer timeout of the API manager in milliseconds: a request fails once no bytes move for 6
// seconds.
constexpr int apiTimeLimitMs = 6'000;
// What a download holds unread at most: its bytes wait there for the file write, and the socket for them.
constexpr qint64 downloadHeldBytes = 1024 * 1024;
constexpr int maxRedirects = 5;

// Replies are deleted through the event loop rather than directly, so a reply still busy inside
// one of its own signals is not destroyed under it.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

QString appVersion() {
    return QStringLiteral(QUORINE_VERSION);
}

// The identification parameters that open every query, in their fixed order.
void addLeadingCommonParameters(Json& parameters, const QString& versionNumber) {
    // Keys are assigned in this order, and ordered_json keeps insertion order, so they lead the
    // encoded query; all values are text.
    parameters["appName"] = "Quorine";
    parameters["versionNumber"] = versionNumber.toStdString();
    parameters["versionType"] = "1";
    parameters["deviceId"] = HttpUtil::getDeviceId().toStdString();
    parameters["deviceName"] = HttpUtil::getDeviceInfo().toStdString();
    parameters["platform"] = "3";
}

// Written after the caller's parameters, so these three keys override any caller value of the same
// name.
void addChannelParameters(Json& parameters) {
    parameters["channelType"] = "1";
    parameters["channelId"] = "1";
    parameters["channelNo"] = "50001";
}

// A JSON array or scalar cannot be form-encoded as key=value pairs, so it is refused before any
// network work.
const Json& requireParameterMap(const Json& parameters) {
    if (!parameters.is_object()) {
        throw AppError("request parameters must be a JSON object");
    }
    return parameters;
}

// Appends already encoded "key=value&..." to the address's own query, which stays first.
QUrl withQuery(QUrl url, const QByteArray& encoded) {
    if (encoded.isEmpty()) {
        return url;
    }
    const QString existing = url.query(QUrl::FullyEncoded);
    url.setQuery(existing.isEmpty() ? QString::fromLatin1(encoded) : existing + u'&' + QString::fromLatin1(encoded),
                 QUrl::StrictMode);
    return url;
}

// Whether anything has the name `path`: a link that leads nowhere too.
bool nameTaken(const QString& path) {
    // QFileInfo::exists follows links, so a link to nothing reports false; isSymLink catches that
    // case.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::filesystem::path nativePath(const QString& path) {
#ifdef _WIN32
    // Windows takes the path as wide text with backslashes; other systems take the bytes that
    // QFile::encodeName produces for the file system.
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

HttpUtil::HttpUtil(SharedPreferencesUtil& preferences, const DeploymentSettings& settings, QObject* parent)
    : QObject(parent), _preferences(preferences), _settings(settings), _apiBase(settings.apiDefaultUrl),
      _networks(settings) {
    // Loads Qt's TLS backend and OpenSSL off the UI thread: the window paints meanwhile. On Qt's own pool, which the
    // application waits for before it goes, so a short run never ends with the loading half done.
    QThreadPool::globalInstance()->start([] { QSslConfiguration::defaultConfiguration(); });
    _network.setTransferTimeout(apiTimeLimitMs);
    // The token travels in headers; a redirect never takes it to another host.
    _network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // Downloads may follow redirects to other hosts but never from https down to http; they carry
    // no token.
    _downloadNetwork.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    _networks.prepare(_network);
    _networks.prepare(_downloadNetwork);
}

HttpUtil::~HttpUtil() = default;

void HttpUtil::setApiBase(const QString& url) {
    _apiBase = url;
    _networks.setApiBase(url);
}

QString HttpUtil::getDeviceId() {
    return QString::fromStdString(platform::machineId()).remove(u'{').remove(u'}');
}

QString HttpUtil::getDeviceInfo() {
    return QString::fromStdString(platform::deviceName());
}

// Every service request is checked for an http or https scheme, allows at most maxRedirects hops,
// and is labelled form-encoded even when it is a GET.
QNetworkRequest HttpUtil::_request(QUrl url) const {
    requireWebUrl(url);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setRawHeader("Accept-Language", "zh-CN");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return request;
}

QCoro::Task<QUrl> HttpUtil::_applyRequestHook(QUrl url, std::optional<QString> token) {
    // The auth data is read from the preferences on each request; a missing value adds nothing to
    // the query.
    const std::optional<QString> authData = Prefs::authData.get(_preferences);
    Json added = Json::object();
    if (token) {
        added["QUORINE_TOKEN"] = token->toStdString();
    }
    if (authData) {
        added["QUORINE_AUTH_DATA"] = authData->toStdString();
    }
    co_return withQuery(std::move(url), formEncode(added));
}

QCoro::Task<HttpUtil::Json> HttpUtil::get(QString url, Json params, Version version) {
    co_return (co_await getReply(std::move(url), std::move(params), version)).body;
}

QCoro::Task<HttpUtil::Reply> HttpUtil::getReply(QString url, Json params, Version version) {
    requireParameterMap(params);
    const std::optional<QString> token = co_await Prefs::token.get(_preferences);
    // A stored empty token gives an empty Authorization value; any other case sends "bearer "
    // followed by the token's text, which is nothing when no token is stored.
    const QByteArray authorization =
        token && token->isEmpty() ? QByteArray("") : QByteArray("bearer " + token.value_or(QString()).toUtf8());
    // Stored in _versionNumber so versionNumber() reports what the last request sent;
    // Version::omitted sends an empty value.
    _versionNumber = version == Version::omitted ? QString() : appVersion();

    Json query = Json::object();
    addLeadingCommonParameters(query, _versionNumber);
    // Assigning through operator[] to a key that is already present keeps its first position, so a
    // caller value replaces a common value in place; new keys follow the common ones.
    for (const auto& [key, value] : params.items()) {
        query[key] = value;
    }
    addChannelParameters(query);

    // The parameters come first and the token and auth data are appended after them.
    const QUrl target = co_await _applyRequestHook(withQuery(QUrl(url), formEncode(query)), token);
    QNetworkRequest request = _request(target);
    request.setRawHeader("Authorization", authorization);
    ReplyPtr reply(_network.get(request));
    // Throws before decoding on a transport failure, a status outside 200-299, or a body above
    // maxAnswerSize.
    HttpAnswer answer = co_await awaitAnswer(reply.get(), maxAnswerSize);
    Json body = decodeAnswer(answer, target);
    co_return Reply{std::move(body), std::move(answer)};
}

QCoro::Task<HttpUtil::Json> HttpUtil::post(QString url, Json form) {
    requireParameterMap(form);
    const std::optional<QString> token = co_await Prefs::token.get(_preferences);
    _versionNumber = appVersion();
    // Here the common keys overwrite the caller's form values, the reverse of getReply, and the
    // Authorization header is added only for a non-empty token.
    addLeadingCommonParameters(form, _versionNumber);
    addChannelParameters(form);

    const QUrl target = co_await _applyRequestHook(QUrl(url), token);
    QNetworkRequest request = _request(target);
    if (token && !token->isEmpty()) {
        request.setRawHeader("Authorization", "bearer " + token->toUtf8());
    }
    ReplyPtr reply(_network.post(request, formEncode(form)));
    const HttpAnswer answer = co_await awaitAnswer(reply.get(), maxAnswerSize);
    co_return decodeAnswer(answer, target);
}

// No common parameters and no token are added, but _request still enforces the scheme and the
// redirect limit.
QCoro::Task<QString> HttpUtil::getPage(QString url) {
    ReplyPtr reply(_network.get(_request(QUrl(url))));
    const HttpAnswer answer = co_await awaitAnswer(reply.get(), maxAnswerSize);
    co_return QString::fromUtf8(answer.body);
}

QCoro::Task<> HttpUtil::download(QString url, QString savePath, std::shared_ptr<CancelToken> cancelToken,
                                 Progress onProgress, DownloadLimits limits) {
    const QUrl target(url);
    requireWebUrl(target);
    const QString logUrl = QStringLiteral("download ") + urlForLog(target);
    const QString partPath = savePath + QStringLiteral(".part");
    // Checked before the part file is created, so a taken name is refused without any network
    // traffic.
    if (nameTaken(savePath)) {
        throw AppError("will not replace the existing " + savePath.toStdString());
    }
    QFile file(partPath);
    // NewOnly fails when the part name already exists, so the download never writes through an
    // existing file or link.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw AppError("cannot write " + partPath.toStdString() + ": " + file.errorString().toStdString());
    }
    // Every way out before the rename removes the part file.
    auto removePart = qScopeGuard([&file] {
        file.close();
        file.remove();
    });
    // A bare request without _request, so it carries no service headers; the stall timeout applies
    // per request.
    QNetworkRequest request(target);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setTransferTimeout(limits.stallLimitMs);
    ReplyPtr reply(_downloadNetwork.get(request));

    bool writeFailed = false;
    bool connectTimedOut = false;
    bool tooLarge = false;
    qint64 written = 0;
    QList<QSslError> sslErrors;
    // Bounds the wait for the first response headers: metaDataChanged stops it, and it fires only
    // if headers have not arrived within answerLimitMs.
    QTimer connectLimit;
    connectLimit.setSingleShot(true);
    // Receiver of the connections below: they end with this coroutine, whose locals they touch.
    QObject connections;
    // Queued so that the abort runs from the event loop and not inside the signal handler that
    // asks for it.
    auto abortLater = [raw = reply.get()] {
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // The file takes the bytes as they come, and no more than downloadHeldBytes wait for it: reading from the
    // socket waits while the file write is behind. Past the limit nothing more is written and the transfer ends.
    holdWithin(reply.get(), limits.maxBytes, std::min(limits.maxBytes + 1, downloadHeldBytes), written, &connections,
               tooLarge);
    // Connected after holdWithin, so when a chunk takes the body past the limit, tooLarge is
    // already set here and nothing more is written.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &connections, [&] {
        if (writeFailed || tooLarge) {
            return;
        }
        const qint64 wrote = file.write(reply->readAll());
        if (wrote < 0) {
            writeFailed = true;
            abortLater();
        } else {
            written += wrote;
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &connections, [&](qint64 received, qint64 total) {
        if (onProgress) {
            // Qt reports the received size as the total at the end even when the server never gave one.
            onProgress(received, reply->hasRawHeader("Content-Length") ? total : -1);
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, &connections,
                     [&sslErrors](const QList<QSslError>& errors) { sslErrors = errors; });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &connectLimit, &QTimer::stop);
    QObject::connect(&connectLimit, &QTimer::timeout, &connections, [&] {
        connectTimedOut = true;
        abortLater();
    });
    if (cancelToken) {
        QObject::connect(cancelToken.get(), &CancelToken::cancelled, &connections, abortLater);
    }
    connectLimit.start(limits.answerLimitMs);
    // Checked after the cancel connection exists, so a cancel made before this point is not missed
    // and a later one reaches the slot.
    if (cancelToken && cancelToken->isCancelled()) {
        abortLater();
    }
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }

    // Cancel and connect timeout are tested before throwIfFailed, because the abort they cause
    // also leaves the reply in an error state that would otherwise be reported as an ordinary
    // failure.
    if (cancelToken && cancelToken->isCancelled()) {
        qInfo().noquote() << "下载已取消！";
        throw DownloadCancelledError("下载已取消！");
    }
    if (connectTimedOut) {
        qWarning().noquote() << logUrl << "failed: no answer in time";
        throw NetworkError(logUrl.toStdString() + ": no answer in time");
    }
    if (tooLarge) {
        qWarning().noquote() << logUrl << "refused: larger than" << limits.maxBytes << "bytes";
        throw NetworkError(logUrl.toStdString() + ": larger than " + std::to_string(limits.maxBytes) + " bytes");
    }
    throwIfFailed(reply.get(), sslErrors, logUrl);
    // Bytes can still be unread when the reply finishes; they count toward the limit before any of
    // them is written.
    if (!writeFailed && written + reply->bytesAvailable() > limits.maxBytes) {
        qWarning().noquote() << logUrl << "refused: larger than" << limits.maxBytes << "bytes";
        throw NetworkError(logUrl.toStdString() + ": larger than " + std::to_string(limits.maxBytes) + " bytes");
    }
    // The flush makes buffered write errors appear here, before the rename.
    if (writeFailed || file.write(reply->readAll()) < 0 || !file.flush()) {
        qWarning().noquote() << logUrl << "failed to write" << partPath << file.errorString();
        throw AppError("cannot write " + partPath.toStdString() + ": " + file.errorString().toStdString());
    }
    // The file is closed before the rename so that every byte is on disk under the part name.
    file.close();
    // Not QFile::rename: where the name is taken by a link that leads nowhere, it copies the file through the link.
    std::string renameError;
    if (!platform::renameNoReplace(nativePath(partPath), nativePath(savePath), renameError)) {
        qWarning().noquote() << logUrl << "cannot rename to" << savePath << QString::fromStdString(renameError);
        throw AppError("cannot rename " + partPath.toStdString() + ": " + renameError);
    }
    // Dismissed only after the rename succeeds; any earlier throw still removes the part file.
    removePart.dismiss();
    qDebug().noquote() << logUrl << "saved";
}
