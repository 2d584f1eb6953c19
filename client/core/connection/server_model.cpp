/*
 * Keeps the node list, the chosen node and its position in memory and in the preference store.
 * getStoredServerList() shows the last run's values at start, getServerList() replaces them with
 * the fetched list, and the setters store each change. getConfig() fetches the configuration; when
 * that fails with none held, it moves the service to the fallback API base, and possibly to an
 * accepted alternative, before fetching again. Each coroutine checks through a QPointer that the
 * model still exists after every await.
 */
#include "server_model.h"

#include <QDebug>
#include <QPointer>

#include "core/api/app_urls.h"
#include "core/base/deployment_settings.h"
#include "core/base/errors.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/prefs/preferences.h"

ServerModel::ServerModel(SharedPreferencesUtil& preferences, ServerService& service, QString fallbackApiUrl,
                         QObject* parent)
    : BaseModel(parent), _preferences(preferences), _serverService(service), _settings(service.settings()),
      _fallbackApiUrl(std::move(fallbackApiUrl)) {}

ServerModel::~ServerModel() = default;

QCoro::Task<bool> ServerModel::getServerList() {
    // Each answer comes later: the model may be gone by then (a registry torn down at exit or between tests).
    QPointer<ServerModel> self(this);
    std::vector<ServerEntity> list;
    try {
        list = co_await _serverService.server();
    } catch (const ServiceRefusal& refusal) {
        qInfo() << "node list refused:" << refusal.what();
        co_return false;
    } catch (const std::exception& error) {
        qWarning() << "node list failed:" << error.what();
        throw;
    }
    if (!self) {
        co_return false;
    }
    if (list.empty()) {
        co_return false;
    }
    const ServerEntity first = list.front();
    setServerEntityList(list);

    // A stored choice wins over the first node, even when it is no longer in the fetched list; in
    // that case the index keeps its previous value.
    const std::optional<ServerEntity> stored = Prefs::selectServer.get(_preferences);
    if (!stored) {
        setSelectServerEntity(first);
        setSelectServerIndex(0);
    } else {
        const ServerEntity chosen = *stored;
        // The field takes the stored choice before the setter runs, so it holds it even if storing
        // it again throws.
        _selectServerEntity = chosen;
        setSelectServerEntity(chosen);
        const auto found =
            std::find_if(list.begin(), list.end(), [&](const ServerEntity& server) { return server.id == chosen.id; });
        if (found != list.end()) {
            setSelectServerIndex(static_cast<int>(found - list.begin()));
        }
    }
    // setServerEntityList() does not notify; this call covers the new list.
    notifyListeners();
    co_return true;
}

void ServerModel::getSelectServer() {
    const std::optional<ServerEntity> stored = Prefs::selectServer.get(_preferences);
    const QString indexText = Prefs::selectServerIndex.value(_preferences);
    if (!stored) {
        return;
    }
    bool ok = false;
    // Empty or non-numeric text fails here, after the choice was read but before any field
    // changes.
    const int index = indexText.toInt(&ok, 10);
    if (!ok) {
        throw DecodeError("the stored node position is not a number: " + indexText.toStdString());
    }
    _selectServerEntity = *stored;
    _selectServerIndex = index;
    notifyListeners();
}

bool ServerModel::getStoredServerList() {
    std::vector<ServerEntity> list;
    try {
        list = Prefs::serverNode.value(_preferences);
    } catch (const std::exception& error) {
        qWarning() << "the stored node list is ignored:" << error.what();
        return false;
    }
    // A fetch that answered before is newer.
    if (list.empty() || _serverEntityList) {
        return false;
    }
    // Assigned directly rather than through setServerEntityList(), so the list just read is not
    // written back.
    _serverEntityList = std::move(list);
    try {
        // A choice that does not decode leaves the restored list in place.
        getSelectServer();
    } catch (const std::exception& error) {
        qWarning() << "the stored node choice is ignored:" << error.what();
    }
    notifyListeners();
    return true;
}

void ServerModel::setSelectServerEntity(const ServerEntity& server) {
    // A record that cannot be stored (text that is not UTF-8) throws here, before anything changes.
    Prefs::selectServer.set(_preferences, server);
    _selectServerEntity = server;
    notifyListeners();
}

void ServerModel::setSelectServerIndex(int index) {
    _selectServerIndex = index;
    _saveSelectServerIndex();
    notifyListeners();
}

void ServerModel::setServerEntityList(std::vector<ServerEntity> list) {
    _serverEntityList = std::move(list);
    _saveServerEntityList();
}

void ServerModel::_saveSelectServerIndex() {
    // Stored as decimal text, the form getSelectServer() reads back.
    Prefs::selectServerIndex.set(_preferences, QString::number(_selectServerIndex));
}

void ServerModel::_saveServerEntityList() {
    Prefs::serverNode.set(_preferences, *_serverEntityList);
}

QCoro::Task<> ServerModel::getConfig() {
    QPointer<ServerModel> self(this);
    try {
        ConfigEntity config = co_await _serverService.config();
        if (!self) {
            co_return;
        }
        _configEntity = std::move(config);
        notifyListeners();
        co_return;
    } catch (const std::exception& error) {
        if (!self) {
            co_return;
        }
        if (_configEntity) {
            qWarning() << "configuration fetch failed, keeping the one held:" << error.what();
            co_return;
        }
        qWarning() << "configuration fetch failed, trying the fallback address:" << error.what();
    }
    // C++ does not allow co_await inside a catch handler, so the fallback runs here. It is reached
    // only when the fetch failed and no configuration is held.
    co_await _chooseApiAddress();
}

QCoro::Task<> ServerModel::_chooseApiAddress() {
    QPointer<ServerModel> self(this);
    // Switched to the fallback first; it stays in place when anything after this fails.
    _serverService.setApiBase(_fallbackApiUrl);
    const QString probe = co_await _serverService.baiduGet();
    if (!self || !probe.contains(QStringLiteral("html"))) {
        // The network itself does not work; the fallback address stays.
        co_return;
    }
    QString alternative;
    try {
        // Only a refusal is absorbed here. Other errors of this call, and of the configuration
        // fetch below, go to getConfig()'s caller.
        alternative = co_await _serverService.alternateUrlGet();
    } catch (const ServiceRefusal& refusal) {
        qInfo() << "no alternative API address:" << refusal.what();
    }
    if (!self) {
        co_return;
    }
    if (!alternative.isEmpty()) {
        // AppUrls::acceptedAlternative() checks the address against the deployment's settings; a
        // refused address leaves the fallback base.
        if (const std::optional<QString> accepted = AppUrls::acceptedAlternative(alternative, _settings)) {
            _serverService.setApiBase(*accepted);
        } else {
            qWarning() << "alternative API address refused, keeping" << _serverService.apiBase();
        }
    }
    ConfigEntity config = co_await _serverService.config();
    if (self) {
        _configEntity = std::move(config);
        notifyListeners();
    }
}
