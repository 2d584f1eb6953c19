#include "model_registry.h"

#include "core/account/user_model.h"
#include "core/connection/app_model.h"
#include "core/connection/my_ip_model.h"
#include "core/connection/server_model.h"
#include "core/upgrade/upgrade_model.h"
#include "core/store/plan_model.h"

ModelRegistry::ModelRegistry() {
    // Created in this order, registered in the order screens look them up.
    auto app = std::make_unique<AppModel>();
    auto user = std::make_unique<UserModel>();
    auto server = std::make_unique<ServerModel>();
    auto plan = std::make_unique<PlanModel>();
    auto upgrade = std::make_unique<UpgradeModel>();
    auto myIp = std::make_unique<MyIpModel>();
    _models.push_back(std::move(myIp));
    _models.push_back(std::move(upgrade));
    _models.push_back(std::move(app));
    _models.push_back(std::move(user));
    _models.push_back(std::move(server));
    _models.push_back(std::move(plan));
}

ModelRegistry::~ModelRegistry() = default;
