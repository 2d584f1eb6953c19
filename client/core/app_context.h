// The one wiring point of the program: everything long-lived that screens, models and services share. Built once by
// `main` (tests build their own on a temporary folder) and handed down by reference; nothing reaches it through a
// global. It owns, in construction order: the deployment settings, the preference store, the engine binding, the
// HTTP client (with the API base address, the network-manager factory and the picture loader), one of each service
// on that client and, last, the model registry, whose models are given the parts above. Destruction runs backwards: the
// models (a connection stops) before the client and the engine, the store last, writing what has not reached the disk.
// UI thread only.
#pragma once

#include <memory>

#include <QString>

#include "core/base/deployment_settings.h"

class CoreBinding;
class HttpUtil;
class ModelRegistry;
class NetworkFactory;
class PictureLoader;
class PlanService;
class ServerService;
class SharedPreferencesUtil;
class UpgradeService;
class UserService;

class AppContext {
public:
    // The engine's SOCKS port in the product.
    static constexpr quint16 productSocksPort = 7890;

    // The store kept in `preferenceFolder`, the engine loaded from `engineLibraryPath` when first used.
    AppContext(const QString& preferenceFolder, DeploymentSettings settings, const QString& engineLibraryPath,
               quint16 socksPort = productSocksPort);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    const DeploymentSettings& settings() const { return _settings; }
    SharedPreferencesUtil& preferences() const { return *_preferences; }
    CoreBinding& engine() const { return *_engine; }
    HttpUtil& http() const { return *_http; }
    const NetworkFactory& networks() const;
    PictureLoader& pictures() const;
    UserService& userService() const { return *_userService; }
    PlanService& planService() const { return *_planService; }
    ServerService& serverService() const { return *_serverService; }
    UpgradeService& upgradeService() const { return *_upgradeService; }
    ModelRegistry& models() const { return *_models; }

private:
    DeploymentSettings _settings;
    std::unique_ptr<SharedPreferencesUtil> _preferences;
    std::unique_ptr<CoreBinding> _engine;
    std::unique_ptr<HttpUtil> _http;
    std::unique_ptr<UserService> _userService;
    std::unique_ptr<PlanService> _planService;
    std::unique_ptr<ServerService> _serverService;
    std::unique_ptr<UpgradeService> _upgradeService;
    std::unique_ptr<ModelRegistry> _models;
};
