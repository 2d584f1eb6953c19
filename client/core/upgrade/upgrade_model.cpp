#include "upgrade_model.h"

#include <QDebug>
#include <QPointer>
#include <QStandardPaths>

#include "core/api/app_urls.h"
#include "core/api/http_util.h"
#include "core/api/json_fields.h"

namespace {

std::optional<QString> optionalText(const HttpUtil::Json& map, const char* key) {
    const auto text = jsonfield::optionalText(map, key, "upgrade");
    return text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
}

} // namespace

UpgradeModel::UpgradeModel(QObject* parent) : UpgradeModel(HttpUtil::getInstance(), parent) {}

UpgradeModel::UpgradeModel(HttpUtil& http, QObject* parent) : BaseModel(parent), _http(http) {}

QCoro::Task<bool> UpgradeModel::getUpgradeInfo() {
    const HttpUtil::Json params = {{"channelType", 1}};
    const QString url = AppUrls::url(AppUrls::upgrade);
    QPointer<UpgradeModel> self(this);
    const HttpUtil::Json body = co_await _http.get(url, params);
    if (!self) {
        co_return false;
    }
    const HttpUtil::Json data = body.value("data", HttpUtil::Json::object());
    jsonfield::requireObject(data, "upgrade");
    const auto mandatory = jsonfield::optionalInteger(data, "mandatoryUpgrade", "upgrade");
    _mandatoryUpgrade = mandatory ? std::optional<int>(int(*mandatory)) : std::nullopt;
    if (_mandatoryUpgrade == upToDate) {
        co_return true;
    }
    const auto offer = data.find("data");
    const HttpUtil::Json release = offer != data.end() && !offer->is_null() ? *offer : HttpUtil::Json::object();
    jsonfield::requireObject(release, "upgrade");
    _downloadLink = optionalText(release, "downloadLink");
    _appName = optionalText(release, "appName");
    _releaseDate = optionalText(release, "releaseDate");
    _versionNumber = optionalText(release, "versionNumber");
    notifyListeners();
    co_return true;
}

QString UpgradeModel::downloadFolder() const {
    return _downloadFolder.value_or(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

bool UpgradeModel::openInstaller(const QString& path) const {
    if (!_opener) {
        qWarning("upgrade: nothing can open the installer");
        return false;
    }
    return _opener(path);
}
