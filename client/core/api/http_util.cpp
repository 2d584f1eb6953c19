#include "http_util.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <qcoro/qcorosignal.h>

#include <memory>

#include <QDebug>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include "core/api/app_urls.h"
#include "core/api/encrypt_util.h"
#include "core/api/envelope.h"
#include "core/api/http_answer.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/platform/machine_id.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int apiTimeLimitMs = 6'000;
constexpr int downloadConnectLimitMs = 3'600'000;
constexpr int downloadReceiveLimitMs = 7'200'000;
constexpr int maxRedirects = 5;

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

QString appVersion() {
    return QStringLiteral(QUORINE_VERSION);
}

// The identification parameters that open every query, in their fixed order.
void addLeadingCommonParameters(Json& parameters, const QString& versionNumber) {
    parameters["appName"] = "Quorine";
    parameters["versionNumber"] = versionNumber.toStdString();
    parameters["versionType"] = "1";
    parameters["deviceId"] = HttpUtil::getDeviceId().toStdString();
    parameters["deviceName"] = HttpUtil::getDeviceInfo().toStdString();
    parameters["platform"] = "3";
}

void addChannelParameters(Json& parameters) {
    parameters["channelType"] = "1";
    parameters["channelId"] = "1";
    parameters["channelNo"] = "50001";
}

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

// The deployment's extra authorities as PEM; empty when it names none or the file cannot be read.
QByteArray readDeploymentAuthority(const QString& file) {
    if (file.isEmpty()) {
        return {};
    }
    QFile pem(file);
    if (!pem.open(QIODevice::ReadOnly)) {
        qWarning() << "http: cannot read the extra certificate authority" << file << pem.errorString();
        return {};
    }
    return pem.readAll();
}

} // namespace

void CancelToken::cancel() {
    if (!_cancelled) {
        _cancelled = true;
        emit cancelled();
    }
}

HttpUtil& HttpUtil::getInstance() {
    static HttpUtil* instance = new HttpUtil(SharedPreferencesUtil::getInstance(), DeploymentSettings::current());
    return *instance;
}

HttpUtil::HttpUtil(SharedPreferencesUtil& preferences, const DeploymentSettings& settings, QObject* parent)
    : QObject(parent), _preferences(preferences), _settings(settings),
      _deploymentAuthorityPem(readDeploymentAuthority(settings.extraCaCertificateFile)),
      // Loads Qt's TLS backend and OpenSSL off the UI thread: the window paints meanwhile.
      _tlsWarmUp([] { QSslConfiguration::defaultConfiguration(); }) {
    _network.setTransferTimeout(apiTimeLimitMs);
    // The token travels in headers; a redirect never takes it to another host.
    _network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    _downloadNetwork.setTransferTimeout(downloadReceiveLimitMs);
    _downloadNetwork.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    trustDeploymentAuthority(_network);
    trustDeploymentAuthority(_downloadNetwork);
}

HttpUtil::~HttpUtil() {
    _tlsWarmUp.join();
}

QString HttpUtil::getDeviceId() {
    return QString::fromStdString(platform::machineId()).remove(u'{').remove(u'}');
}

QString HttpUtil::getDeviceInfo() {
    return QString::fromStdString(platform::deviceName());
}

QNetworkRequest HttpUtil::_request(QUrl url) const {
    requireWebUrl(url);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setRawHeader("Accept-Language", "zh-CN");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return request;
}

QCoro::Task<QUrl> HttpUtil::_applyRequestHook(QUrl url, std::optional<QString> token) {
    const std::optional<QString> authData = co_await _preferences.getString(PrefKeys::authData);
    Json added = Json::object();
    if (token) {
        added["QUORINE_TOKEN"] = token->toStdString();
    }
    if (authData) {
        added["QUORINE_AUTH_DATA"] = authData->toStdString();
    }
    co_return withQuery(std::move(url), formEncode(added));
}

QCoro::Task<HttpUtil::Json> HttpUtil::get(QString url, Json params) {
    requireParameterMap(params);
    const std::optional<QString> token = co_await _preferences.getString(PrefKeys::token);
    const QByteArray authorization =
        token && token->isEmpty() ? QByteArray("") : QByteArray("bearer " + token.value_or(QString()).toUtf8());
    _versionNumber = url == AppUrls::url(AppUrls::banner) ? QString() : appVersion();

    Json query = Json::object();
    addLeadingCommonParameters(query, _versionNumber);
    for (const auto& [key, value] : params.items()) {
        query[key] = value;
    }
    addChannelParameters(query);

    const QUrl target = co_await _applyRequestHook(withQuery(QUrl(url), formEncode(query)), token);
    QNetworkRequest request = _request(target);
    request.setRawHeader("Authorization", authorization);
    ReplyPtr reply(_network.get(request));
    const HttpAnswer answer = co_await awaitAnswer(reply.get(), maxAnswerSize);
    Json body = decodeAnswer(answer, target);
    if (url.contains(AppUrls::serverConnect)) {
        co_return _decryptNodeConnect(body, answer);
    }
    co_return body;
}

HttpUtil::Json HttpUtil::_decryptNodeConnect(const Json& body, const HttpAnswer& answer) const {
    const Envelope envelope = Envelope::read(body, "node connect");
    if (!envelope.success) {
        return body;
    }
    const std::optional<QByteArray> keyHeader = answer.firstHeader("xxr");
    if (!keyHeader) {
        throw CryptoError("node connect: the key header \"xxr\" is missing");
    }
    const std::string payload = envelope.dataText();
    const QString keyText = EncryptUtils::decryptRsa(QString::fromLatin1(*keyHeader), _settings.rsaPrivateKeyPem);
    const QString plain = EncryptUtils::decryptAesV2(QString::fromStdString(payload), keyText);
    // The payload is one flat object followed by padding bytes: keep it up to its closing brace.
    const qsizetype brace = plain.indexOf(u'}');
    Json result = Json::object();
    result["data"] = brace < 0 ? std::string() : plain.first(brace + 1).toStdString();
    result["success"] = true;
    return result;
}

QCoro::Task<HttpUtil::Json> HttpUtil::post(QString url, Json form) {
    requireParameterMap(form);
    const std::optional<QString> token = co_await _preferences.getString(PrefKeys::token);
    _versionNumber = appVersion();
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

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr toX509(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &bytes, der.size()), &X509_free);
}

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// The system's authorities, looked up by subject hash in the system folder as a chain needs them (not
// X509_STORE_set_default_paths: that also parses the whole bundle file), plus those of `authorityPem`.
StorePtr trustStore(const QByteArray& authorityPem) {
    StorePtr store(X509_STORE_new(), &X509_STORE_free);
    if (!store) {
        return store;
    }
    if (X509_LOOKUP* systemFolder = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir())) {
        X509_LOOKUP_add_dir(systemFolder, nullptr, X509_FILETYPE_DEFAULT);
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(authorityPem.constData(), int(authorityPem.size())),
                                                  &BIO_free);
    while (pem) {
        X509Ptr authority(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr), &X509_free);
        if (!authority) {
            break;
        }
        X509_STORE_add_cert(store.get(), authority.get());
    }
    return store;
}

bool chainIsTrusted(const QList<QSslCertificate>& chain, const QString& host, const QByteArray& authorityPem) {
    if (chain.isEmpty() || host.isEmpty()) {
        return false;
    }
    const StorePtr store = trustStore(authorityPem);
    X509Ptr leaf = toX509(chain.first());
    std::vector<X509Ptr> intermediates;
    const auto freeStack = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
    std::unique_ptr<STACK_OF(X509), decltype(freeStack)> untrusted(sk_X509_new_null(), freeStack);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (X509Ptr x509 = toX509(chain[i])) {
            sk_X509_push(untrusted.get(), x509.get());
            intermediates.push_back(std::move(x509));
        }
    }
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                         &X509_STORE_CTX_free);
    if (!leaf || !store || !context || !X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get())) {
        return false;
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull() ? X509_VERIFY_PARAM_set1_host(parameters, name.constData(), 0) == 1
                                                   : X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData()) == 1;
    return named && X509_verify_cert(context.get()) == 1;
}

} // namespace

bool HttpUtil::trustsCertificateChain(const QList<QSslCertificate>& chain, const QString& host) const {
    return chainIsTrusted(chain, host, _deploymentAuthorityPem);
}

void HttpUtil::trustDeploymentAuthority(QNetworkAccessManager& network) const {
    if (_deploymentAuthorityPem.isEmpty()) {
        return;
    }
    // Qt's documented way: ignoreSslErrors() from the slot, for exactly the errors reported. url() is the address
    // the reply has reached after redirects.
    QObject::connect(&network, &QNetworkAccessManager::sslErrors, &network,
                     [authorityPem = _deploymentAuthorityPem](QNetworkReply* reply, const QList<QSslError>& errors) {
                         if (chainIsTrusted(reply->sslConfiguration().peerCertificateChain(), reply->url().host(),
                                            authorityPem)) {
                             reply->ignoreSslErrors(errors);
                         }
                     });
}

QCoro::Task<QString> HttpUtil::getPage(QString url) {
    co_return QString::fromUtf8(co_await getBytes(std::move(url), maxAnswerSize));
}

QCoro::Task<QByteArray> HttpUtil::getBytes(QString url, qint64 maxBytes) {
    ReplyPtr reply(_network.get(_request(QUrl(url))));
    const HttpAnswer answer = co_await awaitAnswer(reply.get(), maxBytes);
    co_return answer.body;
}

QCoro::Task<> HttpUtil::download(QString url, QString savePath, std::shared_ptr<CancelToken> cancelToken,
                                 Progress onProgress) {
    const QUrl target(url);
    requireWebUrl(target);
    const QString logUrl = QStringLiteral("download ") + urlForLog(target);
    const QString partPath = savePath + QStringLiteral(".part");
    if (QFileInfo::exists(savePath)) {
        throw AppError("will not replace the existing " + savePath.toStdString());
    }
    QFile file(partPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw AppError("cannot write " + partPath.toStdString() + ": " + file.errorString().toStdString());
    }
    // Every way out before the rename removes the part file.
    auto removePart = qScopeGuard([&file] {
        file.close();
        file.remove();
    });
    QNetworkRequest request(target);
    request.setMaximumRedirectsAllowed(maxRedirects);
    ReplyPtr reply(_downloadNetwork.get(request));

    bool writeFailed = false;
    bool connectTimedOut = false;
    QList<QSslError> sslErrors;
    QTimer connectLimit;
    connectLimit.setSingleShot(true);
    // Receiver of the connections below: they end with this coroutine, whose locals they touch.
    QObject connections;
    auto abortLater = [raw = reply.get()] {
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &connections, [&] {
        if (!writeFailed && file.write(reply->readAll()) < 0) {
            writeFailed = true;
            abortLater();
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
    connectLimit.start(downloadConnectLimitMs);
    if (cancelToken && cancelToken->isCancelled()) {
        abortLater();
    }
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }

    if (cancelToken && cancelToken->isCancelled()) {
        qInfo().noquote() << "下载已取消！";
        throw DownloadCancelledError("下载已取消！");
    }
    if (connectTimedOut) {
        qWarning().noquote() << logUrl << "failed: no answer in time";
        throw NetworkError(logUrl.toStdString() + ": no answer in time");
    }
    throwIfFailed(reply.get(), sslErrors, logUrl);
    if (writeFailed || file.write(reply->readAll()) < 0 || !file.flush()) {
        qWarning().noquote() << logUrl << "failed to write" << partPath << file.errorString();
        throw AppError("cannot write " + partPath.toStdString() + ": " + file.errorString().toStdString());
    }
    file.close();
    // QFile::rename never replaces an existing file.
    if (!file.rename(savePath)) {
        qWarning().noquote() << logUrl << "cannot rename to" << savePath << file.errorString();
        throw AppError("cannot rename " + partPath.toStdString() + ": " + file.errorString().toStdString());
    }
    removePart.dismiss();
    qDebug().noquote() << logUrl << "saved";
}
