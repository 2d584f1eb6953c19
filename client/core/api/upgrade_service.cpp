/*
 * Asks the service for an upgrade offer and reads it into UpgradeOffer, and hands installer
 * downloads to HttpUtil. offer reads "mandatoryUpgrade" from the "data" object and, unless it
 * equals upToDate, reads the release in the nested "data".
 */
#include "upgrade_service.h"

#include "core/api/app_urls.h"
#include "core/api/http_util.h"
#include "core/api/json_fields.h"
#include "core/base/errors.h"

namespace {

using Json = HttpUtil::Json;

std::optional<QString> optionalText(const Json& map, const char* key) {
    const auto text = jsonfield::optionalText(map, key, "upgrade");
    // The found text is converted to QString as UTF-8; an absent key stays none.
    return text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
}

UpgradeRelease releaseOf(const Json& release) {
    jsonfield::requireObject(release, "upgrade");
    return UpgradeRelease{optionalText(release, "downloadLink"), optionalText(release, "appName"),
                          optionalText(release, "releaseDate"), optionalText(release, "versionNumber")};
}

} // namespace

UpgradeService::UpgradeService(HttpUtil& http) : _http(http) {}

QCoro::Task<UpgradeOffer> UpgradeService::offer() {
    const Json params = {{"channelType", 1}};
    const Json body = co_await _http.get(_http.url(AppUrls::upgrade), params);
    if (!body.is_object()) {
        throw DecodeError("upgrade: the answer is not a JSON object");
    }
    // value() falls back only when the key is absent. With no "data", the object is empty, so
    // mandatoryUpgrade is none and the offer carries a release whose fields are all none.
    const Json data = body.value("data", Json::object());
    jsonfield::requireObject(data, "upgrade");
    UpgradeOffer offer;
    const auto mandatory = jsonfield::optionalInteger(data, "mandatoryUpgrade", "upgrade");
    // The value is narrowed to int so that it compares with the Mandatory values.
    offer.mandatoryUpgrade = mandatory ? std::optional<int>(int(*mandatory)) : std::nullopt;
    // A none mandatoryUpgrade never equals upToDate, so an answer without the flag still reads a
    // release.
    if (offer.mandatoryUpgrade == UpgradeOffer::upToDate) {
        co_return offer;
    }
    const auto release = data.find("data");
    // Worked example: "data": {"mandatoryUpgrade": 3, "data": null} gives available with a release
    // of no fields rather than a decode error.
    offer.release = releaseOf(release != data.end() && !release->is_null() ? *release : Json::object());
    co_return offer;
}

QCoro::Task<> UpgradeService::download(QString url, QString savePath, std::shared_ptr<CancelToken> cancelToken,
                                       DownloadProgress onProgress, DownloadLimits limits) {
    return _http.download(std::move(url), std::move(savePath), std::move(cancelToken), std::move(onProgress), limits);
}

const DeploymentSettings& UpgradeService::settings() const {
    return _http.settings();
}
