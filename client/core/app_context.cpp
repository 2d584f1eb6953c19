#include "app_context.h"

#include <QCoreApplication>

#include "core/api/http_util.h"
#include "core/api/plan_service.h"
#include "core/api/server_service.h"
#include "core/api/upgrade_service.h"
#include "core/api/user_service.h"
#include "core/connection/core_binding.h"
#include "core/model_registry.h"
#include "core/prefs/shared_preferences_util.h"

AppContext::AppContext(const QString& preferenceFolder, DeploymentSettings settings, const QString& engineLibraryPath,
                       quint16 socksPort)
    : _settings(std::move(settings)), _preferences(std::make_unique<SharedPreferencesUtil>(preferenceFolder)),
      _engine(std::make_unique<CoreBinding>(engineLibraryPath)),
      _http(std::make_unique<HttpUtil>(*_preferences, _settings)), _userService(std::make_unique<UserService>(*_http)),
      _planService(std::make_unique<PlanService>(*_http)), _serverService(std::make_unique<ServerService>(*_http)),
      _upgradeService(std::make_unique<UpgradeService>(*_http)) {
    // The models come last: they are given the parts above.
    _models = std::make_unique<ModelRegistry>(*this, socksPort);
    // An exit through the event loop has the store on the disk before anything else goes.
    if (auto* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, _preferences.get(),
                         [store = _preferences.get()] { store->flush(); });
    }
}

// The members go in the reverse of their order: the models first, the store last.
AppContext::~AppContext() = default;

const NetworkFactory& AppContext::networks() const {
    return _http->networks();
}

PictureLoader& AppContext::pictures() const {
    return _http->pictures();
}
