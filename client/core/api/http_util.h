// The one HTTP client of the service: common parameters, headers, the login token and time limits, the API base
// address; plus a file download. Owned by AppContext; UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include "core/api/download.h"
#include "core/api/http_answer.h"
#include "core/api/network_factory.h"
#include "core/api/picture_loader.h"
#include "core/base/deployment_settings.h"
#include "core/base/errors.h"

class SharedPreferencesUtil;
class QNetworkRequest;

class HttpUtil : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using Progress = DownloadProgress;

    // Answers of the service beyond this size are refused.
    static constexpr qint64 maxAnswerSize = 16 * 1024 * 1024;
    using DownloadLimits = ::DownloadLimits;

    // `preferences` outlives the client; `settings` supplies the RSA key, the extra CA and the first base address.
    HttpUtil(SharedPreferencesUtil& preferences, const DeploymentSettings& settings, QObject* parent = nullptr);
    ~HttpUtil() override;

    // Whether a request names this program's version ("versionNumber"): the advert list asks without one.
    enum class Version { sent, omitted };

    // What a GET brought: the decoded body and the exchange it came in (its headers).
    struct Reply {
        Json body;
        HttpAnswer answer;
    };

    // GET with the common parameters around `params` (an object; a caller key replaces a common one except the
    // channel keys). Returns the decoded body. Throws NetworkError or DecodeError.
    QCoro::Task<Json> get(QString url, Json params = Json::object(), Version version = Version::sent);
    // The same, with the exchange's headers beside the body.
    QCoro::Task<Reply> getReply(QString url, Json params = Json::object(), Version version = Version::sent);

    // POST of `form` (an object) with the common parameters written over it, form-encoded. Returns the body.
    QCoro::Task<Json> post(QString url, Json form = Json::object());

    // Streams `url` into "`savePath`.part" (made new, so never through a link) and renames that to `savePath` once
    // complete; nothing that has either name, a link included, is ever replaced or followed, and a download that
    // fails or is cancelled leaves no part file. `onProgress` gets received and total bytes, total -1 when unknown.
    // Throws DownloadCancelledError after a cancel, NetworkError when the transfer fails or passes `limits`,
    // AppError when the file cannot be written.
    QCoro::Task<> download(QString url, QString savePath, std::shared_ptr<CancelToken> cancelToken, Progress onProgress,
                           DownloadLimits limits = {});

    // GET of a page outside the service with the shared time limits but nothing of ours: no parameters, no token.
    // Returns the body as text.
    QCoro::Task<QString> getPage(QString url);

    // This computer's identifier and fully qualified name, read from the platform on each call.
    static QString getDeviceId();
    static QString getDeviceInfo();

    // The API base address: the deployment's default on every start, never stored; start-up may choose the
    // overseas, fallback or an alternative address.
    QString apiBase() const { return _apiBase; }
    void setApiBase(const QString& url);
    // The base address followed by `path` (one of AppUrls' paths).
    QString url(QLatin1StringView path) const { return _apiBase + path; }

    // The version sent with the last request: empty for the advert list.
    QString versionNumber() const { return _versionNumber; }
    QString versionType() const { return QStringLiteral("1"); }

    // Makes the program's other network managers, with the deployment's trust.
    const NetworkFactory& networks() const { return _networks; }
    // Fetches pictures and other small downloads from the web.
    PictureLoader& pictures() { return _pictures; }
    SharedPreferencesUtil& preferences() const { return _preferences; }
    const DeploymentSettings& settings() const { return _settings; }

private:
    // Adds the login token (read once per request, so header and query agree) and the auth data to the query.
    QCoro::Task<QUrl> _applyRequestHook(QUrl url, std::optional<QString> token);
    QNetworkRequest _request(QUrl url) const;

    SharedPreferencesUtil& _preferences;
    DeploymentSettings _settings;
    QString _apiBase;
    NetworkFactory _networks;
    PictureLoader _pictures{_networks};
    QNetworkAccessManager _network;
    QNetworkAccessManager _downloadNetwork;
    QString _versionNumber;
};
