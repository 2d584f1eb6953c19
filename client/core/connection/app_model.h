// The connection controller: the one object that connects and disconnects. It fetches the chosen node's
// credentials, writes the engine configuration and runs the engine on a connection worker thread. Shared through
// the model registry; UI thread only (the worker shares nothing but the hand-shake with it).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QString>
#include <QTimer>

#include "core/api/server_entity.h"
#include "core/base/base_model.h"
#include "core/connection/excluded_apps.h"
#include "core/connection/retry_backoff.h"
#include "core/connection/traffic_rate.h"
#include "core/connection/veskel_config.h"
#include "core/base/deployment_settings.h"
#include "core/platform/installed_apps.h"

class ControllerPort;
class CoreBinding;
class NetworkFactory;
class ServerModel;
class ServerService;
class SharedPreferencesUtil;
class WorkerInbox;

class AppModel : public BaseModel {
    Q_OBJECT
public:
    // Results of togglePowerButton and of the operations built on it.
    enum ResultCode : int {
        done = 0,
        busy = 1,
        noNodeSelected = 2,
        nodeUnavailable = 3,
        nodeConnectFailed = 4,
        engineFailed = 9,
        nodeTestFailed = 10,
        // changeNode: the new choice could not be stored; the old one stays.
        choiceNotStored = 11,
    };

    // What a press of the power button came to (pressPower).
    struct PowerPress {
        enum class Outcome {
            // Connected or disconnected: `code` is the toggle's ResultCode.
            toggled,
            // The service listed no node: the login is no longer valid. Nothing was toggled.
            loginExpired,
            // mayToggle said no. Nothing was toggled.
            declined,
        };
        Outcome outcome = Outcome::toggled;
        int code = done;
    };
    // How the screen that pressed runs the node list's fetch: its loading overlay while it runs, its failure
    // shown. Gives the fetch's answer (false: an empty list), or none when it failed.
    using ListFetch = std::function<QCoro::Task<std::optional<bool>>(QCoro::Task<bool>)>;

    // All five outlive the model. `socksPort` is where the engine listens (7890 in the product).
    AppModel(SharedPreferencesUtil& preferences, const NetworkFactory& networks, ServerService& nodes,
             CoreBinding& core, const DeploymentSettings& settings, quint16 socksPort = 7890,
             QObject* parent = nullptr);
    // Stops a running engine and waits for its worker, a bounded time: a worker that never answers is left behind.
    ~AppModel() override;

    // The pause after the engine starts or stops, before the state flips (and before the optional test).
    static constexpr int defaultSettleDelayMs = 1000;
    void setSettleDelay(int ms) { _settleDelayMs = ms; }
    // A node change waits this long after the old connection is down, before the new choice is stored.
    static constexpr int defaultDisconnectSettleMs = 2000;
    void setDisconnectSettle(int ms) { _disconnectSettleMs = ms; }
    // A change applied to a connection (a node, the mode, the excluded applications) waits this long between
    // taking it down and bringing it up again. Tests shorten both.
    static constexpr int defaultReconnectDelayMs = 1000;
    void setReconnectDelay(int ms) { _reconnectDelayMs = ms; }
    // How often a connection that is up is probed (a sleeping machine or a dropped network leaves a connection
    // that no longer forwards): at most once a minute, so that an idle user causes next to no traffic. Tests probe
    // more often; a change applies from the next connect.
    static constexpr int defaultWatchIntervalMs = 60'000;
    void setWatchInterval(int ms) { _watchIntervalMs = ms; }
    int watchIntervalMs() const { return _watchIntervalMs; }
    // The waits between the reconnects of recoverLink() that leave the link dead: doubling from the first to the
    // longest, back to none once a probe passes. The clock they are measured on is the steady clock but in tests.
    static constexpr std::chrono::seconds recoveryFirstWait{30};
    static constexpr std::chrono::seconds recoveryLongestWait{30 * 60};
    void setClock(std::function<RetryBackoff::Clock::time_point()> clock) { _clock = std::move(clock); }

    // Connects when disconnected, disconnects when connected; returns a ResultCode.
    QCoro::Task<int> togglePowerButton();
    // Applies a changed setting (the mode, the excluded applications) to a connection that is up: disconnects,
    // pauses the reconnect delay, connects again. Returns the disconnect's ResultCode when that fails (the old
    // connection stays up), otherwise the connect's; done, doing nothing, when not connected.
    QCoro::Task<int> reconnect();
    // Moves to another node: takes a connection that is up down and pauses the disconnect settle, stores `node`
    // as the choice of `servers`, runs `stored` (the screen closes its picker there), pauses the reconnect delay
    // and connects through the new node, whether or not a connection was up before. Returns the disconnect's
    // ResultCode when that fails (the old connection stays up, the old choice with it), choiceNotStored, done
    // without a connect when a connection came up meanwhile, otherwise the connect's ResultCode.
    QCoro::Task<int> changeNode(ServerModel& servers, ServerEntity node, std::function<void()> stored = {});
    // A press of the power button. Without a chosen node it first has the node list fetched through `fetchList`:
    // an empty list means the login expired; after a failed fetch the toggle goes on (and finds no node). Then,
    // when `mayToggle` agrees, connects or disconnects.
    QCoro::Task<PowerPress> pressPower(ServerModel& servers, ListFetch fetchList, std::function<bool()> mayToggle);
    // Whether a connect uses the nodes' domestic endpoints (the user is in China, or the place is unknown) rather
    // than their foreign ones; see nodeEndpoint().
    bool usesChinaEndpoint() const;
    // What lists the installed applications (the platform's by default) and how long a listing may take.
    void setAppLister(ExcludedApps::Lister lister, int limitMs = defaultAppListLimitMs) {
        _appLister = std::move(lister);
        _appListLimitMs = limitMs;
    }
    // The installed applications, listed on a thread of their own so that a slow platform cannot freeze the
    // window; nothing when the lister fails or takes too long. Both the per-app page and a connect (whose marked
    // applications go direct) list them here.
    QCoro::Task<std::optional<std::vector<platform::InstalledApp>>> listApps() const {
        return ExcludedApps::listWithin(_appLister, _appListLimitMs);
    }
    static constexpr int defaultAppListLimitMs = 6000;
    // Fetches the connection-test page through the local SOCKS5 listener: 0 passed, 10 failed.
    QCoro::Task<int> testNodeForDesk();
    // The connection worker's body: hands its inbox to `controllerPort`, waits for the configuration text, runs
    // the engine until it returns, then reports that. Runs on the worker's own thread.
    static void doProxy(std::shared_ptr<ControllerPort> controllerPort, CoreBinding& core);

    // Nothing to do on this platform.
    void getStatus() {}
    // The home screen's back action; nothing on this platform acts on it.
    void backDesktop() { emit backedToDesktop(); }
    void setConfigProxies() {}

    bool connected() const { return _connected; }
    bool lastStatus() const { return _lastStatus; }
    bool isCollecting() const { return _isCollecting; }
    // False while the connection is up but its last test found that it does not forward traffic.
    bool forwarding() const { return _forwarding; }
    // The home frame's page position, kept here so that it survives rebuilds of the frame.
    int pageController() const { return _pageController; }
    void setPageController(int page) { _pageController = page; }
    const Config& config() const { return _config; }
    // The running engine's byte counters while connected; nothing otherwise or when the engine does not count.
    std::optional<TrafficCounters> traffic();
    // The China address list used by the last connect.
    QString ipcn() const { return _ipcn; }

    // The machine woke or the network changed, which can leave a connection up that forwards nothing: probes at
    // once instead of at the next watch, and when the probe fails reconnects once by itself (the same node and
    // mode), unless a flow of the user's runs (userBusy) or the last reconnect left the link dead less than its
    // wait ago (recoveryFirstWait, doubling to recoveryLongestWait, over once a probe passes): a network that keeps
    // changing under a dead link costs a reconnect now and then, not one per change. One recovery at a time: events
    // during one are one event. Afterwards forwarding() says what a probe found. Emits linkRecovered with the
    // reconnect's ResultCode when it repaired the link or is the first to fail since the link last worked; the
    // later failures are the link-down state's to show.
    QCoro::Task<> recoverLink();
    // Whether the user is in the middle of something (an overlay, a request) that a reconnect must not cut into.
    void setUserBusy(std::function<bool()> busy) { _userBusy = std::move(busy); }

signals:
    // The home screen asked to go back to the desktop.
    void backedToDesktop();
    // recoverLink() reconnected; `result` is the connect's ResultCode.
    void linkRecovered(int result);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<ControllerPort> port;
        std::shared_ptr<WorkerInbox> inbox;
        bool stopRequested = false;
        bool ended = false;
    };

    QCoro::Task<int> _connect();
    int _disconnect();
    // Steps shared by both directions: the wait, the flip of the state and the optional connection test.
    QCoro::Task<int> _settleAndTest();
    std::optional<ServerEntity> _selectedNode() const;
    QCoro::Task<std::optional<ServerEntity>> _fetchCredentials(const QString& nodeNo, bool& refused);
    QCoro::Task<> _fillConfig(const ServerEntity& node);
    QCoro::Task<> _startWorker();
    void _onEngineReturned(Worker* worker, qint64 result);
    void _joinEndedWorkers();
    void _stopEngine(const char* when);
    void _joinOrLeave(Worker& worker);
    Worker* _runningWorker();
    static QCoro::Task<> _wait(int milliseconds);
    // Runs the probe while connected and idle; called wherever the state flips.
    void _followState();
    QCoro::Task<> _probeLink();
    void _setForwarding(bool forwarding);

    SharedPreferencesUtil& _preferences;
    const NetworkFactory& _networks;
    ServerService& _nodes;
    CoreBinding& _core;
    DeploymentSettings _settings;
    quint16 _socksPort;

    bool _connected = false;
    bool _lastStatus = false;
    bool _isCollecting = false;
    bool _forwarding = true;
    int _pageController = 0;
    Config _config;
    QString _ipcn;
    std::vector<std::unique_ptr<Worker>> _workers;
    // Set when the engine of the connect in progress returned before the connect finished.
    bool _engineEndedWhileConnecting = false;
    QTimer _watch;
    bool _probing = false;
    bool _recovering = false;
    RetryBackoff _recoveryBackoff{recoveryFirstWait, recoveryLongestWait};
    std::function<RetryBackoff::Clock::time_point()> _clock = RetryBackoff::Clock::now;
    std::function<bool()> _userBusy;
    ExcludedApps::Lister _appLister = platform::installedApps;
    int _appListLimitMs = defaultAppListLimitMs;
    int _watchIntervalMs = defaultWatchIntervalMs;
    int _settleDelayMs = defaultSettleDelayMs;
    int _disconnectSettleMs = defaultDisconnectSettleMs;
    int _reconnectDelayMs = defaultReconnectDelayMs;
    // Counts connects, so that a probe's answer is only taken for the connection it tested.
    quint64 _connectionSerial = 0;
};
