// The one HTTP client of the service: common parameters, headers, the login token, time limits and the
// decryption of the node-connect answer; plus a file download. Process-wide singleton; UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include "core/deployment_settings.h"
#include "core/errors.h"

class SharedPreferencesUtil;
class QNetworkRequest;
struct HttpAnswer;

// Raised by download() when its token is cancelled.
class DownloadCancelledError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// Cancels a download from the UI thread; shared by the caller and the download.
class CancelToken : public QObject {
    Q_OBJECT
public:
    void cancel();
    bool isCancelled() const { return _cancelled; }

signals:
    void cancelled();

private:
    bool _cancelled = false;
};

class HttpUtil : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // Answers of the service beyond this size are refused.
    static constexpr qint64 maxAnswerSize = 16 * 1024 * 1024;

    // Created on first use with the process-wide preference store and the compiled-in deployment settings.
    static HttpUtil& getInstance();

    // A client with its own store and settings (tests); `settings` supplies the RSA key and the extra CA.
    HttpUtil(SharedPreferencesUtil& preferences, const DeploymentSettings& settings, QObject* parent = nullptr);
    ~HttpUtil() override;

    // GET with the common parameters around `params` (an object; a caller key replaces a common one except the
    // channel keys). Returns the decoded body; on "/node/connect" with "success" true, {"data": the decrypted
    // node text, "success": true}. Throws NetworkError, DecodeError or CryptoError.
    QCoro::Task<Json> get(QString url, Json params = Json::object());

    // POST of `form` (an object) with the common parameters written over it, form-encoded. Returns the body.
    QCoro::Task<Json> post(QString url, Json form = Json::object());

    // Streams `url` into "`savePath`.part" and renames that to `savePath` once complete; an existing file at
    // `savePath` (or its part file) is never replaced, and a download that fails or is cancelled leaves no part
    // file. `onProgress` gets received and total bytes, total -1 when unknown. Throws DownloadCancelledError after
    // a cancel, NetworkError when the transfer fails, AppError when the file cannot be written.
    QCoro::Task<> download(QString url, QString savePath, std::shared_ptr<CancelToken> cancelToken,
                           Progress onProgress);

    // GET of a page outside the service with the shared time limits but nothing of ours: no parameters, no token.
    // Returns the body as text.
    QCoro::Task<QString> getPage(QString url);
    // The same for a file (a picture, say) of at most `maxBytes`: throws NetworkError when it is larger.
    QCoro::Task<QByteArray> getBytes(QString url, qint64 maxBytes);

    // This computer's identifier and fully qualified name, read from the platform on each call.
    static QString getDeviceId();
    static QString getDeviceInfo();

    // The version sent with the last request: empty for the advert list.
    QString versionNumber() const { return _versionNumber; }
    QString versionType() const { return QStringLiteral("1"); }

    // Every client of the service keeps Qt's default certificate settings (the system store, consulted on demand):
    // naming any CA list would make Qt parse the whole store. A deployment with an authority of its own (development
    // builds) has the replies of `network` checked here instead: call this once for every manager that talks to the
    // service. When Qt refuses a server's chain and trustsCertificateChain() accepts it for the reply's host, the
    // reply ignores exactly those errors. Without such an authority this does nothing.
    void trustDeploymentAuthority(QNetworkAccessManager& network) const;
    // Whether `chain` (leaf first) leads to a certificate authority this client trusts (the system's and the
    // deployment's own) and names `host`: how replies and the web panels judge a chain that Qt or the web engine,
    // which know only the system's authorities, refused.
    bool trustsCertificateChain(const QList<QSslCertificate>& chain, const QString& host) const;
    SharedPreferencesUtil& preferences() const { return _preferences; }
    const DeploymentSettings& settings() const { return _settings; }

private:
    // Adds the login token (read once per request, so header and query agree) and the auth data to the query.
    QCoro::Task<QUrl> _applyRequestHook(QUrl url, std::optional<QString> token);
    QNetworkRequest _request(QUrl url) const;
    Json _decryptNodeConnect(const Json& body, const HttpAnswer& answer) const;

    SharedPreferencesUtil& _preferences;
    DeploymentSettings _settings;
    // The deployment's own authorities as PEM, read once; empty in production.
    QByteArray _deploymentAuthorityPem;
    std::thread _tlsWarmUp;
    QNetworkAccessManager _network;
    QNetworkAccessManager _downloadNetwork;
    QString _versionNumber;
};
