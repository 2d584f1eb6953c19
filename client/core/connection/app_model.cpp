/*
 * Drives the connection's life. A power press fetches the node's credentials, writes the engine
 * configuration and starts the engine on a worker thread; it then waits, flips the state and may
 * test the link through the local SOCKS port. The coroutines share a few flags: _isCollecting
 * marks a toggle in flight and turns the other entry points into busy returns or no-ops.
 * _lastStatus holds the state at the press, and _connectionSerial rises with each connection so
 * that late answers about an older one are dropped. Each worker reaches this thread only through
 * its ControllerPort (inbox, config text, engine return), and a timer probes the link while
 * connected.
 */
#include "app_model.h"

#include <chrono>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QDateTime>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include "core/api/network_factory.h"
#include "core/api/server_service.h"
#include "core/connection/connection_worker.h"
#include "core/connection/core_binding.h"
#include "core/connection/excluded_apps.h"
#include "core/connection/routing_lists.h"
#include "core/connection/server_model.h"
#include "core/base/detach.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/prefs/preferences.h"

namespace {

// How long leaving the program waits for a connection worker: this many rounds of this many milliseconds.
constexpr int shutdownStopRounds = 30;
// With 30 rounds of 100 ms, leaving waits about three seconds per worker, plus the time the stop
// calls take, before it detaches that worker.
constexpr int shutdownStopIntervalMs = 100;
// After this many milliseconds the test request is aborted, and the abort then counts as a failed
// test.
constexpr int testTimeLimitMs = 6000;

// An HTTP answer of any status came back through the tunnel: even an error page proves that traffic flows, so its
// body is judged like any other. Transport failures, the time limit and proxy errors end the test.
bool answeredThroughTheTunnel(const QNetworkReply& reply) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) {
        return true;
    }
    // Qt reports a status outside 2xx as a content, protocol or server error (all from 201 up); below that lie the
    // connection, time-limit and proxy failures, after which a body is never judged.
    return error >= QNetworkReply::ContentAccessDenied &&
           reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// A stored value that exists but is empty falls back to the built-in text. The value_or calls in
// _fillConfig differ: they keep a stored empty list.
QString nonEmptyOr(const std::optional<QString>& stored, const QString& builtIn) {
    return stored && !stored->isEmpty() ? *stored : builtIn;
}

} // namespace

AppModel::AppModel(SharedPreferencesUtil& preferences, const NetworkFactory& networks, ServerService& nodes,
                   CoreBinding& core, const DeploymentSettings& settings, quint16 socksPort, QObject* parent)
    : BaseModel(parent), _preferences(preferences), _networks(networks), _nodes(nodes), _core(core),
      _settings(settings), _socksPort(socksPort), _config(Config::create()) {
    // The configuration is given the same port that testNodeForDesk proxies through, so the test
    // goes through the tunnel.
    _config.general->socksPort = socksPort;
    // Each tick starts a detached probe; _probeLink itself drops ticks that come while a probe
    // runs.
    connect(&_watch, &QTimer::timeout, this, [this] { detach(_probeLink(), "connection probe"); });
}

AppModel::~AppModel() {
    // A worker that has not reached its engine yet must never start it: nobody would be left to stop it.
    for (auto& worker : _workers) {
        // Setting stopRequested and abandoning the port before the engine is stopped makes a
        // worker still waiting for its config skip core.start. The disconnect keeps engineReturned
        // from reaching this dying model.
        worker->stopRequested = true;
        worker->port->abandon();
        QObject::disconnect(worker->port.get(), nullptr, this, nullptr);
    }
    // Only a worker whose engine has not returned needs a stop; ended workers are just joined.
    if (_runningWorker() != nullptr) {
        _stopEngine("at shutdown");
    }
    for (auto& worker : _workers) {
        _joinOrLeave(*worker);
    }
}

void AppModel::_stopEngine(const char* when) {
    try {
        // Failures are logged, not thrown, because the callers are a destructor and a wait loop
        // that must go on.
        _core.stop();
    } catch (const std::exception& error) {
        qWarning() << "stopping the engine" << when << "failed:" << error.what();
    }
}

void AppModel::_joinOrLeave(Worker& worker) {
    // An engine that was entered just as it was stopped may have missed the stop: ask again while waiting, and
    // never wait without end, so that leaving the program cannot hang on it.
    for (int round = 0; round < shutdownStopRounds; ++round) {
        // waitFinished is true once the worker has posted its engine's return, so the join that
        // follows is short.
        if (worker.port->waitFinished(std::chrono::milliseconds(shutdownStopIntervalMs))) {
            worker.thread.join();
            return;
        }
        _stopEngine("again at shutdown");
    }
    qWarning() << "the connection worker did not end; leaving it behind";
    // Detaching keeps std::thread's destructor from terminating the program when the Worker is
    // freed.
    worker.thread.detach();
}

QCoro::Task<int> AppModel::togglePowerButton() {
    // A second press while a toggle is in flight returns busy and changes nothing.
    if (_isCollecting) {
        co_return busy;
    }
    _isCollecting = true;
    // Setting _isCollecting before _followState stops the watch timer for the length of the
    // toggle.
    _lastStatus = _connected;
    _followState();
    // Disconnecting is synchronous; connecting awaits credentials, configuration and the worker's
    // start. Each failing path has already cleared _isCollecting itself.
    const int result = _lastStatus ? _disconnect() : co_await _connect();
    if (result != done) {
        _followState();
        co_return result;
    }
    // On success the new state is set only after the settle wait, inside _settleAndTest.
    co_return co_await _settleAndTest();
}

QCoro::Task<int> AppModel::reconnect() {
    // When not connected it reports done without starting a connection.
    if (!_connected) {
        co_return done;
    }
    // The QPointer tells whether the model was destroyed during an await; after that no member may
    // be touched.
    QPointer<AppModel> self(this);
    const int down = co_await togglePowerButton();
    if (!self || down != done) {
        co_return down;
    }
    co_await _wait(_reconnectDelayMs);
    if (!self) {
        co_return done;
    }
    co_return co_await togglePowerButton();
}

// The node is stored only once any running tunnel is down. choiceNotStored means the ServerModel
// is gone or refused the write, and then no connection is started.
QCoro::Task<int> AppModel::changeNode(ServerModel& servers, ServerEntity node, std::function<void()> stored) {
    QPointer<AppModel> self(this);
    QPointer<ServerModel> choice(&servers);
    if (_connected) {
        const int down = co_await togglePowerButton();
        if (!self || down != done) {
            // The old tunnel still runs: the choice must not claim another node.
            co_return down;
        }
        // The tunnel's end settles before the next one is built.
        co_await _wait(_disconnectSettleMs);
        if (!self) {
            co_return done;
        }
    }
    if (!choice) {
        co_return choiceNotStored;
    }
    try {
        choice->setSelectServerEntity(node);
    } catch (const std::exception& error) {
        qWarning() << "the node choice could not be stored:" << error.what();
        co_return choiceNotStored;
    }
    // The callback runs right after the write and before the reconnect delay.
    if (stored) {
        stored();
    }
    // Something that connected during the settle wait is left as it is.
    if (_connected) {
        co_return done;
    }
    co_await _wait(_reconnectDelayMs);
    if (!self) {
        co_return done;
    }
    co_return co_await togglePowerButton();
}

// With no node chosen it fetches the list first. From fetchList, false means the login expired and
// ends the press, while none and true let it go on to the mayToggle veto.
QCoro::Task<AppModel::PowerPress> AppModel::pressPower(ServerModel& servers, ListFetch fetchList,
                                                       std::function<bool()> mayToggle) {
    QPointer<AppModel> self(this);
    if (!servers.selectServerEntity()) {
        const std::optional<bool> listed = co_await fetchList(servers.getServerList());
        if (!self) {
            co_return PowerPress{PowerPress::Outcome::declined};
        }
        if (listed.has_value() && !*listed) {
            co_return PowerPress{PowerPress::Outcome::loginExpired};
        }
    }
    if (!mayToggle()) {
        co_return PowerPress{PowerPress::Outcome::declined};
    }
    co_return PowerPress{PowerPress::Outcome::toggled, co_await togglePowerButton()};
}

// No counters while disconnected or in the middle of a toggle.
std::optional<TrafficCounters> AppModel::traffic() {
    if (!_connected || _isCollecting) {
        return std::nullopt;
    }
    return _core.traffic();
}

bool AppModel::usesChinaEndpoint() const {
    return Prefs::isCnip.value(_preferences);
}

QCoro::Task<int> AppModel::_connect() {
    const std::optional<ServerEntity> node = _selectedNode();
    if (!node) {
        _isCollecting = false;
        co_return noNodeSelected;
    }
    bool refused = false;
    // A node without a number is asked for with an empty string.
    const std::optional<ServerEntity> credentials =
        co_await _fetchCredentials(QString::fromStdString(node->nodeNo.value_or(std::string())), refused);
    // refused means the service said no (nodeUnavailable). None without a refusal means both
    // attempts failed (nodeConnectFailed).
    if (refused || !credentials) {
        _isCollecting = false;
        co_return refused ? nodeUnavailable : nodeConnectFailed;
    }
    try {
        // A failed write is logged, and the connect goes on with whatever _config held before.
        co_await _fillConfig(*credentials);
    } catch (const std::exception& error) {
        qWarning() << "writing the engine configuration failed, the previous one is used:" << error.what();
    }
    if (!_core.isLoaded()) {
        // Without the engine a worker would end at once and the screens would show a connection that is not there.
        qWarning() << "the engine library or one of its entry points is missing";
        _isCollecting = false;
        co_return engineFailed;
    }
    try {
        co_await _startWorker();
    } catch (const std::exception& error) {
        qWarning() << "starting the connection worker failed:" << error.what();
        _isCollecting = false;
        co_return engineFailed;
    }
    // Here done only means that the worker started; whether the engine stays up is judged after
    // the settle wait.
    co_return done;
}

int AppModel::_disconnect() {
    Worker* running = _runningWorker();
    if (running != nullptr) {
        // stopRequested makes _onEngineReturned treat the coming return as expected rather than as
        // a failure.
        running->stopRequested = true;
        // A stop that comes before the worker entered the engine is honoured here: the engine is never started.
        running->port->abandon();
    }
    try {
        _core.stop();
    } catch (const std::exception& error) {
        qWarning() << "stopping the engine failed:" << error.what();
        // When the stop failed, the engine is taken to be still running, so a later return of its
        // own is reported again.
        if (running != nullptr) {
            running->stopRequested = false;
        }
        _isCollecting = false;
        return engineFailed;
    }
    return done;
}

QCoro::Task<int> AppModel::_settleAndTest() {
    co_await _wait(_settleDelayMs);
    // An early engine return, recorded by _onEngineReturned, turns the result into engineFailed
    // only on a connect, when _lastStatus is false.
    if (!_lastStatus && _engineEndedWhileConnecting) {
        // The engine returned while connecting: it refused the configuration or could not listen.
        _connected = false;
        _lastStatus = false;
        _isCollecting = false;
        notifyListeners();
        co_return engineFailed;
    }
    // The state flips from the one frozen at the press: false becomes connected and true becomes
    // disconnected.
    _lastStatus = !_lastStatus;
    _connected = _lastStatus;
    _isCollecting = false;
    if (_connected) {
        // Each connection gets a new serial, so probes and tests begun for an older one see that
        // their answer is stale. Forwarding starts out true.
        ++_connectionSerial;
        _forwarding = true;
    }
    _followState();
    notifyListeners();

    try {
        // Only with netTest on do a second wait and a test follow, and the test's result becomes
        // the press's result.
        if (Prefs::netTest.isOn(_preferences)) {
            co_await _wait(_settleDelayMs);
            if (_connected) {
                const quint64 connection = _connectionSerial;
                const int result = co_await testNodeForDesk();
                if (_connected && connection == _connectionSerial) {
                    _setForwarding(result == done);
                }
                co_return result;
            }
        }
    } catch (const std::exception& error) {
        qWarning() << "the connection test could not run:" << error.what();
    }
    co_return done;
}

// A stored node that fails to decode counts as no node, so a press returns noNodeSelected instead
// of throwing.
std::optional<ServerEntity> AppModel::_selectedNode() const {
    try {
        return Prefs::selectServer.get(_preferences);
    } catch (const std::exception& error) {
        qWarning() << "the stored node does not decode:" << error.what();
        return std::nullopt;
    }
}

QCoro::Task<std::optional<ServerEntity>> AppModel::_fetchCredentials(const QString& nodeNo, bool& refused) {
    // The service outlives the model.
    ServerService& service = _nodes;
    // Two attempts at most. A ServiceRefusal ends at once with no second attempt, while other
    // exceptions are logged and retried once.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            co_return co_await service.serverConnect(nodeNo);
        } catch (const ServiceRefusal& refusal) {
            qInfo() << "node refused by the service:" << refusal.what();
            refused = true;
            co_return std::nullopt;
        } catch (const std::exception& error) {
            qWarning() << "node connect attempt" << attempt << "failed:" << error.what();
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> AppModel::_fillConfig(const ServerEntity& node) {
    ConnectRouting routing;
    routing.inChina = usesChinaEndpoint();
    routing.globalMode = Prefs::globalMode.value(_preferences) != 0;
    // Stored lists replace the built-in ones: the China IP list only when it is stored and
    // non-empty, the domain lists whenever they are stored, even empty.
    routing.chinaIpList = nonEmptyOr(Prefs::ipcn.get(_preferences), RoutingLists::chinaIpList());
    routing.foreignDomains = Prefs::osDomains.get(_preferences).value_or(RoutingLists::foreignDomains());
    routing.foreignDomainKeywords =
        Prefs::osDomainKeys.get(_preferences).value_or(RoutingLists::foreignDomainKeywords());
    routing.dnsPrimary = _settings.dnsPrimary;
    routing.dnsSecondary = _settings.dnsSecondary;
    routing.webSocketPath = _settings.webSocketPath;
    // Only the hosts of the two my-IP services go into the routing.
    routing.myIpHost1 = QUrl(_settings.myIpServiceUrl1).host();
    routing.myIpHost2 = QUrl(_settings.myIpServiceUrl2).host();
    const QStringList excludedApps = ExcludedApps::read(_preferences);
    if (!excludedApps.isEmpty()) {
        // Listing costs a moment, so only a user who left applications out waits for it.
        const auto apps = co_await listApps();
        // When the listing fails, no program is left out of this connection.
        if (apps) {
            routing.excludedPrograms = ExcludedApps::executablesOf(*apps, excludedApps);
        } else {
            qWarning("the excluded applications could not be listed; this connection accelerates them too");
        }
    }

    Prefs::vpnStartTime.set(_preferences, QDateTime::currentSecsSinceEpoch());
    // _ipcn keeps the list that this connection's configuration was built with.
    _ipcn = routing.chinaIpList;
    _config.fillForConnect(node, routing);
}

QCoro::Task<> AppModel::_startWorker() {
    // Workers whose engine has returned are joined first, so only still-running ones stay in the
    // list beside the new one.
    _joinEndedWorkers();
    _engineEndedWhileConnecting = false;
    // The port lives on this thread; whoever drops it last, it is deleted here.
    std::shared_ptr<ControllerPort> port(new ControllerPort, [](ControllerPort* p) { p->deleteLater(); });
    auto worker = std::make_unique<Worker>();
    Worker* started = worker.get();
    worker->port = port;
    // The raw Worker pointer stays valid because a Worker is freed only after this connection is
    // removed, either in _joinEndedWorkers or in the destructor.
    connect(port.get(), &ControllerPort::engineReturned, this,
            [this, started](qint64 result) { _onEngineReturned(started, result); });
    // The thread gets its own copy of the shared port and a reference to the binding, and never
    // touches this model.
    worker->thread = std::thread(&AppModel::doProxy, port, std::ref(_core));
    _workers.push_back(std::move(worker));

    // This suspends until the worker has posted its inbox, then sends the configuration as UTF-8.
    std::shared_ptr<WorkerInbox> inbox = co_await qCoro(port.get(), &ControllerPort::inboxArrived);
    started->inbox = inbox;
    inbox->send(_config.toString().toUtf8());
}

void AppModel::doProxy(std::shared_ptr<ControllerPort> controllerPort, CoreBinding& core) {
    auto inbox = std::make_shared<WorkerInbox>();
    controllerPort->postInbox(inbox);
    // A none from receive gives an empty configuration text.
    const QByteArray configText = inbox->receive().value_or(QByteArray());
    // This result is posted when the engine was skipped or threw.
    qint64 result = -1;
    // abandoned is checked after the config arrives, so a stop that comes before this point
    // prevents the start.
    if (controllerPort->abandoned()) {
        qInfo() << "the connection was stopped before its engine started; not starting it";
    } else {
        try {
            result = core.start(configText);
        } catch (const std::exception& error) {
            qWarning() << "the engine could not start:" << error.what();
        }
    }
    // Posting follows every path above, so the UI side learns that the worker ended whether the
    // engine ran, threw or was skipped.
    controllerPort->postEngineReturned(result);
}

void AppModel::_onEngineReturned(Worker* worker, qint64 result) {
    // ended is set first, so _runningWorker and _joinEndedWorkers see it even on an expected stop.
    worker->ended = true;
    if (worker->stopRequested) {
        return;
    }
    qWarning() << "the engine stopped without being asked to (result" << result
               << "): it refused the configuration, could not listen, or failed";
    // During a connect the settle wait decides the state. Otherwise the connection is marked down
    // at once and listeners are told.
    if (_isCollecting && !_lastStatus) {
        // The connect in progress decides the state when its wait is over.
        _engineEndedWhileConnecting = true;
        return;
    }
    _connected = false;
    _lastStatus = false;
    _followState();
    notifyListeners();
}

void AppModel::_followState() {
    // The watch runs only while connected with no toggle in flight; stopping it also resets
    // forwarding to true for the next connection.
    const bool up = _connected && !_isCollecting;
    if (up && !_watch.isActive()) {
        // start is skipped while the timer is active, so calls made while connected do not restart
        // the interval.
        _watch.start(_watchIntervalMs);
    } else if (!up) {
        _watch.stop();
        _forwarding = true;
    }
}

QCoro::Task<> AppModel::_probeLink() {
    // _probing keeps probes from overlapping, and a tick that comes while disconnected or
    // mid-toggle does nothing.
    if (_probing || !_connected || _isCollecting) {
        co_return;
    }
    QPointer<AppModel> self(this);
    const quint64 connection = _connectionSerial;
    _probing = true;
    const int result = co_await testNodeForDesk();
    if (!self) {
        co_return;
    }
    _probing = false;
    // A toggle that began meanwhile, or another connection, makes the answer stale.
    if (_connected && !_isCollecting && connection == _connectionSerial) {
        _setForwarding(result == done);
        if (result == done) {
            // Only a passing probe resets the backoff; a failing one just marks the connection as
            // not forwarding.
            _recoveryBackoff.succeeded();
        }
    }
}

// Tests the link and, if nothing forwards, reconnects once by toggling off and on. A backoff and
// _userBusy can hold the reconnect back, and linkRecovered is emitted unless the backoff says to
// stay quiet.
QCoro::Task<> AppModel::recoverLink() {
    if (_recovering || !_connected || _isCollecting) {
        co_return;
    }
    QPointer<AppModel> self(this);
    _recovering = true;
    // The guard clears _recovering on every exit, early returns included, and only if the model
    // still exists.
    const auto finished = qScopeGuard([self] {
        if (self) {
            self->_recovering = false;
        }
    });
    const quint64 connection = _connectionSerial;
    const bool forwards = co_await testNodeForDesk() == AppModel::done;
    if (!self || !_connected || _isCollecting || connection != _connectionSerial) {
        co_return;
    }
    _setForwarding(forwards);
    if (forwards) {
        _recoveryBackoff.succeeded();
        co_return;
    }
    // A user-busy callback, when set and true, postpones recovery without touching the backoff.
    if (_userBusy && _userBusy()) {
        co_return;
    }
    // mayTry is asked with the time from _clock; a refusal means the wait after a failed reconnect
    // has not yet passed.
    if (!_recoveryBackoff.mayTry(_clock())) {
        qInfo("link recovery: the connection forwards nothing; the last reconnect did not help, the next waits");
        co_return;
    }
    qInfo("link recovery: the connection forwards nothing after a wake or a network change; reconnecting once");
    // If the connection is still up after the first toggle (it was busy or the stop failed),
    // nothing more is tried.
    co_await togglePowerButton();
    if (!self || _connected) {
        co_return;
    }
    const int result = co_await togglePowerButton();
    if (!self) {
        co_return;
    }
    if (_connected) {
        // "已连接" only once a probe has passed.
        _setForwarding(co_await testNodeForDesk() == AppModel::done);
        if (!self) {
            co_return;
        }
    }
    // Repaired only when the reconnect returned done, the connection is up and the follow-up probe
    // passed.
    const bool repaired = result == done && _connected && _forwarding;
    bool tell = true;
    if (repaired) {
        _recoveryBackoff.succeeded();
    } else {
        // failed tells whether to emit; when it returns false the signal is held back.
        tell = _recoveryBackoff.failed(_clock());
    }
    qInfo("link recovery: reconnected with result %d, forwarding: %s", result, _forwarding ? "yes" : "no");
    if (!repaired) {
        qInfo(
            "link recovery: the next reconnect waits %lld s",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(_recoveryBackoff.wait()).count()));
    }
    if (tell) {
        emit linkRecovered(result);
    }
}

void AppModel::_setForwarding(bool forwarding) {
    // Listeners hear only real changes.
    if (forwarding == _forwarding) {
        return;
    }
    qInfo() << (forwarding ? "the connection forwards traffic again" : "the connection no longer forwards traffic");
    _forwarding = forwarding;
    notifyListeners();
}

void AppModel::_joinEndedWorkers() {
    // Ended workers are unhooked and joined; their engine has returned, so the join is short.
    std::erase_if(_workers, [this](const std::unique_ptr<Worker>& worker) {
        if (!worker->ended) {
            return false;
        }
        QObject::disconnect(worker->port.get(), nullptr, this, nullptr);
        worker->thread.join();
        return true;
    });
}

// The first worker whose engine has not returned, or null.
AppModel::Worker* AppModel::_runningWorker() {
    for (auto& worker : _workers) {
        if (!worker->ended) {
            return worker.get();
        }
    }
    return nullptr;
}

QCoro::Task<int> AppModel::testNodeForDesk() {
    // A fresh manager for each test, proxied through the engine's local SOCKS port, so the request
    // goes through the tunnel.
    const std::unique_ptr<QNetworkAccessManager> network = _networks.create();
    network->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), _socksPort));
    QNetworkRequest request{QUrl(_settings.connectionTestUrl)};
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    // The abort uses the reply as its context, so it is dropped if the reply is freed first.
    QTimer::singleShot(testTimeLimitMs, reply.get(), &QNetworkReply::abort);
    co_await qCoro(reply.get()).waitForFinished();
    if (!answeredThroughTheTunnel(*reply)) {
        qInfo() << "connection test failed:" << reply->errorString();
        co_return nodeTestFailed;
    }
    // The body is decoded in one stateless pass; an error only means bytes that are not valid
    // UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString page = decoder(reply->readAll());
    if (decoder.hasError()) {
        // A page that arrived but is not UTF-8 still proves that traffic flows.
        co_return done;
    }
    // A decodable body passes only if it contains "html"; a plain-text answer without that word
    // fails the test.
    co_return page.contains(QStringLiteral("html")) ? done : nodeTestFailed;
}

// A timer-based sleep: the event loop keeps running, so other coroutines and signals go on
// meanwhile.
QCoro::Task<> AppModel::_wait(int milliseconds) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(milliseconds));
}
