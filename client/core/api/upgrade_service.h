// The upgrade calls of the service: the offer of a newer release and the download of its installer. UI thread only.
// Transport and decoding failures rise to the caller; the offer's answer carries no refusal ("success" is not
// judged: an answer without an offer is "no upgrade").
#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/api/download.h"
#include "core/base/deployment_settings.h"

class HttpUtil;

// The release the service offers.
struct UpgradeRelease {
    std::optional<QString> downloadLink;
    std::optional<QString> appName;
    std::optional<QString> releaseDate;
    std::optional<QString> versionNumber;
};

// What "/upgrade" answers: whether to upgrade ("mandatoryUpgrade") and, unless up to date, the release.
struct UpgradeOffer {
    // Values of mandatoryUpgrade.
    enum Mandatory : int { required = 1, upToDate = 2, available = 3 };

    std::optional<int> mandatoryUpgrade;
    // Read only when mandatoryUpgrade is not upToDate.
    std::optional<UpgradeRelease> release;
};

class UpgradeService {
public:
    explicit UpgradeService(HttpUtil& http);

    // The offer of "data" ("data" -> "data" holds the release; absent or null is a release without fields).
    QCoro::Task<UpgradeOffer> offer();
    // HttpUtil::download: the file at `url` into `savePath`, through a part file.
    QCoro::Task<> download(QString url, QString savePath, std::shared_ptr<CancelToken> cancelToken,
                           DownloadProgress onProgress, DownloadLimits limits = {});
    // The deployment's settings, which say whose installer to accept.
    const DeploymentSettings& settings() const;

private:
    HttpUtil& _http;
};
