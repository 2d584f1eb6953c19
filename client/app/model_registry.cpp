/*
 * Creates one instance of each model and hands ownership to _models, so the registry's lifetime
 * bounds them all.
 */
#include "model_registry.h"

#include "account/user_model.h"
#include "engine/app_model.h"
#include "engine/my_ip_model.h"
#include "engine/server_model.h"
#include "settings/upgrade_model.h"
#include "store/plan_model.h"

ModelRegistry::ModelRegistry() {
    // Created in this order, registered in the order screens look them up.
    auto app = std::make_unique<AppModel>();
    auto user = std::make_unique<UserModel>();
    auto server = std::make_unique<ServerModel>();
    auto plan = std::make_unique<PlanModel>();
    auto upgrade = std::make_unique<UpgradeModel>();
    auto myIp = std::make_unique<MyIpModel>();
    // The storage order differs from the creation order: myIp first, plan last.
    _models.push_back(std::move(myIp));
    _models.push_back(std::move(upgrade));
    _models.push_back(std::move(app));
    _models.push_back(std::move(user));
    _models.push_back(std::move(server));
    _models.push_back(std::move(plan));
}

ModelRegistry::~ModelRegistry() = default;
