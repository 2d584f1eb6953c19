/*
 * Builds the six shared models from the context's parts, links the upgrade model's installer
 * signal to the connection model, and then moves every model into `_models`, where get() takes the
 * first one that qobject_cast accepts. The models are built in one order and stored in another, so
 * the storing order is the one that lookups and models() see.
 */
#include "model_registry.h"

#include "core/account/user_model.h"
#include "core/api/http_util.h"
#include "core/app_context.h"
#include "core/connection/app_model.h"
#include "core/connection/my_ip_model.h"
#include "core/connection/server_model.h"
#include "core/upgrade/upgrade_model.h"
#include "core/store/plan_model.h"
#include "core/base/detach.h"

ModelRegistry::ModelRegistry(const AppContext& context, quint16 socksPort) {
    SharedPreferencesUtil& preferences = context.preferences();
    HttpUtil& http = context.http();
    const DeploymentSettings& settings = context.settings();
    // Created in this order, registered in the order screens look them up.
    auto app = std::make_unique<AppModel>(preferences, http.networks(), context.serverService(), context.engine(),
                                          settings, socksPort);
    auto user = std::make_unique<UserModel>(preferences, context.userService());
    auto server = std::make_unique<ServerModel>(preferences, context.serverService(), settings.apiFallbackUrl);
    auto plan = std::make_unique<PlanModel>();
    auto upgrade = std::make_unique<UpgradeModel>(context.upgradeService());
    auto myIp = std::make_unique<MyIpModel>(preferences, settings, http.pictures());
    // The installer replaces the program: a connection goes down before it runs.
    QObject::connect(upgrade.get(), &UpgradeModel::installerOpened, app.get(), [connection = app.get()] {
        // The connection model itself is the connect's context object, so Qt drops this connection
        // once that model is destroyed. A connection is toggled only while connected and not
        // collecting; otherwise the installer opens with nothing changed.
        if (connection->connected() && !connection->isCollecting()) {
            detach(connection->togglePowerButton(), "disconnect before the installer");
        }
    });
    // Moving a unique_ptr leaves its object where it is, so the raw pointer captured above stays
    // valid while `_models` holds the model.
    _models.push_back(std::move(myIp));
    _models.push_back(std::move(upgrade));
    _models.push_back(std::move(app));
    _models.push_back(std::move(user));
    _models.push_back(std::move(server));
    _models.push_back(std::move(plan));
}

ModelRegistry::~ModelRegistry() = default;
