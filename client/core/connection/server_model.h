// The node list, the chosen node (kept across restarts) and the remote configuration links; also picks another
// API base address when the configuration cannot be fetched at start. Shared through the model registry;
// UI thread only.
#pragma once

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/api/config_entity.h"
#include "core/api/server_entity.h"
#include "core/api/server_service.h"
#include "core/base/base_model.h"
#include "core/base/deployment_settings.h"

class SharedPreferencesUtil;

class ServerModel : public BaseModel {
    Q_OBJECT
public:
    // Both outlive the model; start-up moves the API base address of `service` (to `fallbackApiUrl` first).
    ServerModel(SharedPreferencesUtil& preferences, ServerService& service, QString fallbackApiUrl,
                QObject* parent = nullptr);
    ~ServerModel() override;

    // Fetches the node list and settles the choice. False when the service refused it or gave an empty list (the
    // login is no longer valid; nothing changes); throws on transport and decoding errors.
    QCoro::Task<bool> getServerList();
    // Loads the stored choice and its position; throws DecodeError when they do not decode.
    void getSelectServer();
    // Shows what the last run fetched before this run's fetch answers: the stored node list and choice, read back
    // from the store. True when a list was restored; a value that does not decode is ignored (false), as is any
    // list when one was fetched already. Notifies when it restored one.
    bool getStoredServerList();
    // Each setter changes the field, stores it and (except the list) notifies. The choice's setter throws,
    // changing nothing, for a record that cannot be stored.
    void setSelectServerEntity(const ServerEntity& server);
    void setSelectServerIndex(int index);
    void setServerEntityList(std::vector<ServerEntity> list);
    // Fetches the configuration links; the first time it fails, switches to the fallback or alternative API address.
    QCoro::Task<> getConfig();

    const std::optional<std::vector<ServerEntity>>& serverEntityList() const { return _serverEntityList; }
    const std::optional<ServerEntity>& selectServerEntity() const { return _selectServerEntity; }
    int selectServerIndex() const { return _selectServerIndex; }
    const std::optional<ConfigEntity>& configEntity() const { return _configEntity; }

private:
    void _saveSelectServerIndex();
    void _saveServerEntityList();
    QCoro::Task<> _chooseApiAddress();

    SharedPreferencesUtil& _preferences;
    ServerService& _serverService;
    // The deployment's own API addresses decide which alternative addresses are acceptable.
    DeploymentSettings _settings;
    QString _fallbackApiUrl;
    std::optional<std::vector<ServerEntity>> _serverEntityList;
    std::optional<ServerEntity> _selectServerEntity;
    int _selectServerIndex = 0;
    std::optional<ConfigEntity> _configEntity;
};
