#include "server_model.h"

#include <QDebug>
#include <QPointer>

#include "core/api/app_urls.h"
#include "core/deployment_settings.h"
#include "core/errors.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/prefs/preferences.h"

namespace {

using Json = nlohmann::ordered_json;

// Runs a started store write to its end; a failed write has no one to tell but the log.
QCoro::Task<> logFailure(QCoro::Task<bool> write, const char* what) {
    try {
        if (!co_await std::move(write)) {
            qWarning() << "storing" << what << "failed";
        }
    } catch (const std::exception& error) {
        qWarning() << "storing" << what << "failed:" << error.what();
    }
}

} // namespace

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

    const Json stored = co_await _preferences.getMap(PrefKeys::selectServer);
    if (!self) {
        co_return false;
    }
    if (stored.empty()) {
        setSelectServerEntity(first);
        setSelectServerIndex(0);
    } else {
        const ServerEntity chosen = ServerEntity::fromMap(stored);
        _selectServerEntity = chosen;
        setSelectServerEntity(chosen);
        const auto found =
            std::find_if(list.begin(), list.end(), [&](const ServerEntity& server) { return server.id == chosen.id; });
        if (found != list.end()) {
            setSelectServerIndex(static_cast<int>(found - list.begin()));
        }
    }
    notifyListeners();
    co_return true;
}

QCoro::Task<> ServerModel::getSelectServer() {
    QPointer<ServerModel> self(this);
    const Json stored = co_await _preferences.getMap(PrefKeys::selectServer);
    const QString indexText = co_await Prefs::selectServerIndex.value(_preferences);
    if (!self || stored.empty()) {
        co_return;
    }
    bool ok = false;
    const int index = indexText.toInt(&ok, 10);
    if (!ok) {
        throw DecodeError("the stored node position is not a number: " + indexText.toStdString());
    }
    _selectServerEntity = ServerEntity::fromMap(stored);
    _selectServerIndex = index;
    notifyListeners();
}

QCoro::Task<bool> ServerModel::getStoredServerList() {
    QPointer<ServerModel> self(this);
    std::vector<ServerEntity> list;
    try {
        const Json texts = co_await _preferences.getList(PrefKeys::serverNode);
        for (const Json& text : texts) {
            if (!text.is_string()) {
                throw DecodeError("a stored node is not JSON text");
            }
            list.push_back(ServerEntity::fromJson(text.get<std::string>()));
        }
    } catch (const std::exception& error) {
        qWarning() << "the stored node list is ignored:" << error.what();
        co_return false;
    }
    // A fetch that answered meanwhile is newer.
    if (!self || list.empty() || _serverEntityList) {
        co_return false;
    }
    _serverEntityList = std::move(list);
    try {
        co_await getSelectServer();
    } catch (const std::exception& error) {
        qWarning() << "the stored node choice is ignored:" << error.what();
    }
    if (!self) {
        co_return false;
    }
    notifyListeners();
    co_return true;
}

void ServerModel::setSelectServerEntity(const ServerEntity& server) {
    // A record that cannot be stored (text that is not UTF-8) throws here, before anything changes.
    static_cast<void>(server.toStoredJson());
    _selectServerEntity = server;
    _saveSelectServerEntity();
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

QCoro::Task<> ServerModel::_saveSelectServerEntity() {
    co_await logFailure(_preferences.setMap(PrefKeys::selectServer, _selectServerEntity->toStoredMap()),
                        "the chosen node");
}

QCoro::Task<> ServerModel::_saveSelectServerIndex() {
    co_await logFailure(Prefs::selectServerIndex.set(_preferences, QString::number(_selectServerIndex)),
                        "the chosen node's position");
}

QCoro::Task<> ServerModel::_saveServerEntityList() {
    // Each record is kept as its own JSON text inside the array.
    Json texts = Json::array();
    for (const ServerEntity& server : *_serverEntityList) {
        texts.push_back(server.toStoredJson());
    }
    co_await logFailure(_preferences.setMap(PrefKeys::serverNode, std::move(texts)), "the node list");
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
    co_await _chooseApiAddress();
}

QCoro::Task<> ServerModel::_chooseApiAddress() {
    QPointer<ServerModel> self(this);
    _serverService.setApiBase(_fallbackApiUrl);
    const QString probe = co_await _serverService.baiduGet();
    if (!self || !probe.contains(QStringLiteral("html"))) {
        // The network itself does not work; the fallback address stays.
        co_return;
    }
    QString alternative;
    try {
        alternative = co_await _serverService.alternateUrlGet();
    } catch (const ServiceRefusal& refusal) {
        qInfo() << "no alternative API address:" << refusal.what();
    }
    if (!self) {
        co_return;
    }
    if (!alternative.isEmpty()) {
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
