// The connection controller's outcomes that end before an engine runs: busy, no node, a refused node, a failing
// service and a missing engine; and its node change and power press over a stand-in engine that records its calls.
// The loopback HTTPS server plays the service.
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

#include <QLibrary>
#include <QScopeGuard>

#include "connection_test_support.h"
#include "core/connection/app_model.h"
#include "core/connection/connection_worker.h"
#include "core/connection/core_binding.h"
#include "core/connection/server_model.h"
#include "core/prefs/preferences.h"
#include "support/test_main.h"

using namespace connectiontest;

// Each test gets a fresh ApiTestEnvironment from init, holding preferences, the loopback service,
// the server list and settings. modelWith builds a CoreBinding per model, and cleanup drops the
// binding before the environment.
class AppModelTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void noStoredNodeGivesTwo_data();
    void noStoredNodeGivesTwo();
    void serviceOutcomes_data();
    void serviceOutcomes();
    void secondToggleWhileBusyGivesOne();
    void missingEngineGivesNine_data();
    void missingEngineGivesNine();
    void startsWithItsGeneralSection();
    void configurationFollowsTheStore_data();
    void configurationFollowsTheStore();
    void excludedApplicationsGoDirectFirst_data();
    void excludedApplicationsGoDirectFirst();
    void connectionTestJudgesTheBody_data();
    void connectionTestJudgesTheBody();
    void connectionTestFailsWithoutTunnel();
    void exitBeforeTheWorkerAnswersDoesNotHang();
    void stopBeforeTheEngineRunsIsHonoured();
    void aNodeChangeWhileDisconnectedStoresThenConnects();
    void aNodeChangeWhileConnectedGoesDownStoresAndComesBackUp();
    void aRefusedDisconnectKeepsTheOldNodeAndItsConnection();
    void aChoiceThatCannotBeStoredChangesNothing();
    void aPressWithAChosenNodeTogglesWithoutAFetch();
    void aPressWithoutANodeFetchesTheListFirst_data();
    void aPressWithoutANodeFetchesTheListFirst();
    void aPressTheGateDeclinesTogglesNothing();

private:
    std::unique_ptr<AppModel> modelWith(const QString& enginePath);
    // A controller over the recording engine with short pauses, the service answering every node connect.
    std::unique_ptr<AppModel> recordingModel();
    // The node numbers the service was asked to connect, in order (a retry on a fresh connection counted once).
    QStringList connectedNodes() const;

    std::unique_ptr<ApiTestEnvironment> _env;
    std::unique_ptr<CoreBinding> _core;
};

void AppModelTest::init() {
    _env = std::make_unique<ApiTestEnvironment>();
}

void AppModelTest::cleanup() {
    _core.reset();
    _env.reset();
}

// Each call replaces _core, destroying the binding handed to any model made by an earlier call.
// The SOCKS port is one found free at that moment.
std::unique_ptr<AppModel> AppModelTest::modelWith(const QString& enginePath) {
    _core = std::make_unique<CoreBinding>(enginePath);
    return std::make_unique<AppModel>(_env->preferences, _env->http.networks(), _env->servers, *_core, _env->settings,
                                      unusedPort());
}

// None of these rows stores a usable node. The key may be absent, or hold an empty object, an
// object whose id is a string, or truncated JSON. Every row must end in noNodeSelected.
void AppModelTest::noStoredNodeGivesTwo_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("absent") << QString();
    QTest::newRow("empty object") << QStringLiteral("{}");
    QTest::newRow("not a node") << QStringLiteral(R"({"id":"x"})");
    QTest::newRow("not JSON") << QStringLiteral("[1,");
}

void AppModelTest::noStoredNodeGivesTwo() {
    QFETCH(QString, stored);
    // A null QString marks the row where the key is never written. This differs from storing text.
    if (!stored.isNull()) {
        _env->preferences.setString(PrefKeys::selectServer, stored);
    }
    auto model = modelWith(QStringLiteral(VESKEL_PATH));
    QSignalSpy changed(model.get(), &BaseModel::changed);
    QCOMPARE(await(model->togglePowerButton()), int(AppModel::noNodeSelected));
    QVERIFY(!model->connected());
    QVERIFY(!model->isCollecting());
    // No notification and no request are allowed: the missing node is found before the service is
    // contacted.
    QCOMPARE(changed.count(), 0);
    QVERIFY(_env->server.requests.isEmpty());
}

// statuses lists the service's answer to each successive call, and calls is how many calls are
// expected. A refusal ends at once, while one transport failure earns exactly one retry. So 502
// then 200 gives nodeUnavailable after 2 calls, and 502 then 500 gives nodeConnectFailed after 2.
void AppModelTest::serviceOutcomes_data() {
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("calls");
    // 200 is a refusal by the service; other statuses are transport failures.
    QTest::newRow("refused") << QList<int>{200} << int(AppModel::nodeUnavailable) << 1;
    QTest::newRow("failed, then refused") << QList<int>{502, 200} << int(AppModel::nodeUnavailable) << 2;
    QTest::newRow("failed twice") << QList<int>{502, 500} << int(AppModel::nodeConnectFailed) << 2;
}

void AppModelTest::serviceOutcomes() {
    QFETCH(QList<int>, statuses);
    QFETCH(int, result);
    QFETCH(int, calls);
    storeChosenNode(_env->preferences);
    int call = 0;
    _env->server.setHandler([&](const RecordedRequest&) {
        // Calls beyond the listed statuses get 500, so an extra retry shows up as a wrong call
        // count.
        const int status = statuses.value(call++, 500);
        return status == 200 ? refusal("节点维护中") : TestResponse{status, "text/plain", {}, "down"};
    });
    auto model = modelWith(QStringLiteral(VESKEL_PATH));
    QCOMPARE(await(model->togglePowerButton()), result);
    QCOMPARE(call, calls);
    QVERIFY(!model->connected());
    QVERIFY(!model->lastStatus());
    QVERIFY(!model->isCollecting());
    const RecordedRequest request = _env->lastRequest();
    QCOMPARE(request.path(), QByteArray("/node/connect"));
    // N1 is the node number storeChosenNode leaves in the preferences.
    QVERIFY(request.query().contains(NameValue(QStringLiteral("nodeNo"), QStringLiteral("N1"))));
    // Nothing was started, so nothing was recorded as a connect.
    QVERIFY(!_env->preferences.getInt(PrefKeys::vpnStartTime));
}

// The first toggle is left pending on the refusing service. The second must answer busy at once,
// without a request of its own, while the first is still collecting.
void AppModelTest::secondToggleWhileBusyGivesOne() {
    storeChosenNode(_env->preferences);
    _env->server.setHandler([](const RecordedRequest&) { return refusal("busy"); });
    auto model = modelWith(QStringLiteral(VESKEL_PATH));
    auto first = model->togglePowerButton();
    QVERIFY(model->isCollecting());
    QCOMPARE(await(model->togglePowerButton()), int(AppModel::busy));
    QVERIFY(model->isCollecting());
    QCOMPARE(await(std::move(first)), int(AppModel::nodeUnavailable));
    QCOMPARE(_env->server.requests.size(), 1);
}

// One row loads no library at all, and the other a library lacking one entry point. Both must end
// in engineFailed.
void AppModelTest::missingEngineGivesNine_data() {
    QTest::addColumn<QString>("enginePath");
    QTest::newRow("no library") << QStringLiteral("/nonexistent/libveskel.so");
    QTest::newRow("one entry point missing") << QStringLiteral(PARTIAL_ENGINE_PATH);
}

void AppModelTest::missingEngineGivesNine() {
    QFETCH(QString, enginePath);
    storeChosenNode(_env->preferences);
    // Credentials are served, so the toggle gets as far as writing the configuration before
    // loading the engine fails.
    const Json node{{"id", 1},         {"serverRegion", "Loopback"}, {"nodeIp", "127.0.0.1"}, {"nodePort", "443"},
                    {"nodePwd", "pw"}, {"sni", "localhost"}};
    _env->server.setHandler([&](const RecordedRequest&) { return encryptedNode(_env->rsaKeys.publicKeyPem, node); });
    auto model = modelWith(enginePath);
    QSignalSpy changed(model.get(), &BaseModel::changed);
    QCOMPARE(await(model->togglePowerButton()), int(AppModel::engineFailed));
    QVERIFY(!model->connected());
    QVERIFY(!model->isCollecting());
    // The connected state never changed, so no change notification is emitted.
    QCOMPARE(changed.count(), 0);
    // The configuration was written all the same.
    QVERIFY(model->config().toString().contains(QStringLiteral("TrojanWS = trojan, 127.0.0.1, 443")));
}

// The configuration exists as soon as the model is built: a [General] section in this key order,
// with no dns-server yet and page controller 0.
void AppModelTest::startsWithItsGeneralSection() {
    auto model = modelWith(QStringLiteral(VESKEL_PATH));
    const QString text = model->config().toString();
    QVERIFY(text.contains(QStringLiteral("socks-port = %1\n").arg(model->config().general->socksPort)));
    QVERIFY(text.startsWith(QStringLiteral("[General]\nloglevel = info\nrouting-domain-resolve = true\n")));
    QVERIFY(!text.contains(QStringLiteral("dns-server")));
    QCOMPARE(model->pageController(), 0);
}

namespace {

// Each field left unset means that preference key is never written. A set field, even an empty
// QString, is written as given, which the "empty stored lists" row depends on.
struct StoredRouting {
    std::optional<bool> isCnip;
    std::optional<qint64> globalMode;
    std::optional<QString> ipcn;
    std::optional<QString> osDomains;
    std::optional<QString> osDomainKeys;
};

// Matching kind followed by a comma keeps, for example, "IP-CIDR" from matching lines of another
// kind that merely start with the same letters.
QStringList rulesOf(const QString& text, const QString& kind) {
    QStringList found;
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(kind + u',')) {
            found.append(line);
        }
    }
    return found;
}

} // namespace

// QTest data columns need these types registered as metatypes.
Q_DECLARE_METATYPE(StoredRouting)
Q_DECLARE_METATYPE(std::optional<QString>)

void AppModelTest::configurationFollowsTheStore_data() {
    QTest::addColumn<StoredRouting>("stored");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("chinaList");
    QTest::addColumn<int>("suffixRules");
    QTest::addColumn<QString>("firstSuffixRule");
    QTest::addColumn<int>("keywordRules");
    // Only these first entries of the built-in China list are compared, as a prefix.
    const QString builtIn = QStringLiteral("1.0.1.0/24;1.0.2.0/23;1.0.8.0/21;");
    // Every row expects two more DOMAIN-SUFFIX rules than stored domains: two stored domains give
    // 4, one gives 3. The built-in list accounts for the 24 here, with openai.com first.
    QTest::newRow("nothing stored: in China, smart, built-in lists")
        << StoredRouting{} << u"198.51.100.7"_qs << builtIn << 24 + 2 << u"DOMAIN-SUFFIX, openai.com, Fallback"_qs
        << 12;
    QTest::newRow("stored lists") << StoredRouting{true, 0, u"1.0.1.0/24;1.0.2.0/23"_qs, u"a.example;b.example"_qs,
                                                   u"kw1"_qs}
                                  << u"198.51.100.7"_qs << u"1.0.1.0/24;1.0.2.0/23"_qs << 2 + 2
                                  << u"DOMAIN-SUFFIX, a.example, Fallback"_qs << 1;
    // An empty stored ipcn falls back to the built-in China list. An empty domain list does not
    // fall back: it yields one rule with an empty domain and one keyword rule.
    QTest::newRow("empty stored lists") << StoredRouting{true, 0, QString(), QString(), QString()} << u"198.51.100.7"_qs
                                        << builtIn << 1 + 2 << u"DOMAIN-SUFFIX, , Fallback"_qs << 1;
    // Global mode 1 drops the China rule, leaving a single IP-CIDR line, and still connects
    // through nodeIp.
    QTest::newRow("global mode") << StoredRouting{std::nullopt, 1, u"1.0.1.0/24"_qs, u"a.example"_qs, u"kw1"_qs}
                                 << u"198.51.100.7"_qs << QString() << 1 + 2 << u"DOMAIN-SUFFIX, a.example, Fallback"_qs
                                 << 1;
    QTest::newRow("abroad") << StoredRouting{false, 0, u"1.0.1.0/24"_qs, u"a.example"_qs, u"kw1"_qs}
                            << u"203.0.113.9"_qs << QString() << 1 + 2 << u"DOMAIN-SUFFIX, a.example, Fallback"_qs << 1;
}

void AppModelTest::configurationFollowsTheStore() {
    QFETCH(StoredRouting, stored);
    QFETCH(QString, endpoint);
    QFETCH(QString, chinaList);
    QFETCH(int, suffixRules);
    QFETCH(QString, firstSuffixRule);
    QFETCH(int, keywordRules);
    auto& preferences = _env->preferences;
    if (stored.isCnip) {
        preferences.setBool(PrefKeys::isCnip, *stored.isCnip);
    }
    if (stored.globalMode) {
        preferences.setInt(PrefKeys::globalMode, *stored.globalMode);
    }
    const std::array texts{std::pair{PrefKeys::ipcn, stored.ipcn}, std::pair{PrefKeys::osDomains, stored.osDomains},
                           std::pair{PrefKeys::osDomainKeys, stored.osDomainKeys}};
    for (const auto& [key, value] : texts) {
        if (value) {
            preferences.setString(key, *value);
        }
    }
    storeChosenNode(preferences);
    const Json node{{"id", 1},
                    {"serverRegion", "Loopback"},
                    {"nodeIp", "198.51.100.7"},
                    {"nodePort", "2083"},
                    {"nodePwd", "pw"},
                    {"sni", "edge.example.net"},
                    {"foreignNodeIp", "203.0.113.9"},
                    {"foreignNodePort", "2083"},
                    {"foreignSni", "far.example.org"}};
    _env->server.setHandler([&](const RecordedRequest&) { return encryptedNode(_env->rsaKeys.publicKeyPem, node); });
    // Without an engine the toggle stops after writing the configuration.
    auto model = modelWith(QStringLiteral("/nonexistent/libveskel.so"));
    QCOMPARE(await(model->togglePowerButton()), int(AppModel::engineFailed));

    const QString text = model->config().toString();
    QVERIFY(text.contains(QStringLiteral("TrojanWS = trojan, ") + endpoint +
                          QStringLiteral(", 2083, password = pw, ws = true")));
    QVERIFY(text.contains(QStringLiteral("dns-server = ") + _env->settings.dnsPrimary));
    const QStringList cidr = rulesOf(text, QStringLiteral("IP-CIDR"));
    // Without a China list only one IP-CIDR rule remains. With one, the China rule comes first and
    // ends in Direct, so two are expected.
    QCOMPARE(cidr.size(), chinaList.isEmpty() ? 1 : 2);
    if (!chinaList.isEmpty()) {
        // The failure message is cut to 80 characters because the China list line is long.
        QVERIFY2(cidr.first().startsWith(QStringLiteral("IP-CIDR, ") + chinaList), qPrintable(cidr.first().left(80)));
        QVERIFY(cidr.first().endsWith(QStringLiteral(", Direct")));
        QVERIFY(model->ipcn().startsWith(chinaList));
    }
    const QStringList suffixes = rulesOf(text, QStringLiteral("DOMAIN-SUFFIX"));
    QCOMPARE(suffixes.size(), suffixRules);
    QCOMPARE(suffixes.first(), firstSuffixRule);
    QCOMPARE(rulesOf(text, QStringLiteral("DOMAIN-KEYWORD")).size(), keywordRules);
    // The start time is recorded once the credentials arrived, even though loading the engine then
    // failed.
    QVERIFY(preferences.getInt(PrefKeys::vpnStartTime).has_value());
}

// marks is the stored excluded-app list: nullopt leaves the key unwritten, and an empty string
// stores it empty. listings counts how often the lister ran. Both empty cases never run it.
void AppModelTest::excludedApplicationsGoDirectFirst_data() {
    QTest::addColumn<std::optional<QString>>("marks");
    QTest::addColumn<bool>("listerFails");
    QTest::addColumn<int>("listings");
    QTest::addColumn<QStringList>("programRules");
    const QString editor = QStringLiteral("PROCESS-PATH, /opt/editor/editor, Direct");
    const QString helper = QStringLiteral("PROCESS-PATH, /opt/shared/helper, Direct");
    // The path C:\Mail\mail.exe appears in the rule with every backslash doubled.
    const QString mail = QStringLiteral("PROCESS-PATH, C:\\\\Mail\\\\mail.exe, Direct");
    QTest::newRow("no marks: nothing listed") << std::optional<QString>() << false << 0 << QStringList();
    QTest::newRow("removed last mark") << std::optional<QString>(QString()) << false << 0 << QStringList();
    QTest::newRow("one app") << std::optional<QString>(u"org.example.Editor"_qs) << false << 1
                             << QStringList{editor, helper};
    // The empty piece between ";;" is ignored. The helper shared by both apps yields one rule, and
    // rules follow the listing's app order (Editor before Mail), not the order of the marks.
    QTest::newRow("a shared program once, in the listing's order")
        << std::optional<QString>(u"mail.app;;org.example.Editor"_qs) << false << 1
        << QStringList{editor, helper, mail};
    // The lister runs, but no listed app matches the mark, so no program rules are written.
    QTest::newRow("a mark of an app that is gone")
        << std::optional<QString>(u"gone.app"_qs) << false << 1 << QStringList();
    // A throwing lister produces no program rules, and the toggle still goes on to engineFailed.
    QTest::newRow("the listing fails") << std::optional<QString>(u"org.example.Editor"_qs) << true << 1
                                       << QStringList();
}

void AppModelTest::excludedApplicationsGoDirectFirst() {
    QFETCH(std::optional<QString>, marks);
    QFETCH(bool, listerFails);
    QFETCH(int, listings);
    QFETCH(QStringList, programRules);
    if (marks) {
        _env->preferences.setString(PrefKeys::notAllowAppList, *marks);
    }
    storeChosenNode(_env->preferences);
    const Json node{{"id", 1},         {"serverRegion", "Loopback"}, {"nodeIp", "198.51.100.7"}, {"nodePort", "443"},
                    {"nodePwd", "pw"}, {"sni", "edge.example.net"}};
    _env->server.setHandler([&](const RecordedRequest&) { return encryptedNode(_env->rsaKeys.publicKeyPem, node); });
    auto model = modelWith(QStringLiteral("/nonexistent/libveskel.so"));
    // The count sits behind a shared pointer captured by value, so the lister never refers to this
    // frame.
    auto listed = std::make_shared<std::atomic<int>>(0);
    model->setAppLister([listed, listerFails] {
        ++*listed;
        if (listerFails) {
            throw std::runtime_error("no way to list");
        }
        return std::vector<platform::InstalledApp>{
            {"Editor", "org.example.Editor", {}, {"/opt/editor/editor", "/opt/shared/helper"}},
            {"Mail", "mail.app", {}, {"/opt/shared/helper", "C:\\Mail\\mail.exe"}},
            {"Other", "other.app", {}, {"/opt/other/other"}}};
    });
    QCOMPARE(await(model->togglePowerButton()), int(AppModel::engineFailed));
    QCOMPARE(listed->load(), listings);
    // These are the lines after the [Rule] header, in order.
    const QStringList rules = model->config().toString().section(QStringLiteral("[Rule]\n"), 1).split(u'\n');
    QCOMPARE(rulesOf(model->config().toString(), QStringLiteral("PROCESS-PATH")), programRules);
    // They come before every other rule.
    QCOMPARE(rules.mid(0, programRules.size()), programRules);
    // Right after the program rules comes the China IP-CIDR rule; with no program rules it is the
    // first rule.
    QVERIFY(rules.at(programRules.size()).startsWith(QStringLiteral("IP-CIDR, ")));
}

void AppModelTest::connectionTestJudgesTheBody_data() {
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    const QByteArray page = "<html><body>page</body></html>";
    QTest::newRow("200 page") << QByteArray("HTTP/1.1 200 OK") << page << int(AppModel::done);
    QTest::newRow("200 without html") << QByteArray("HTTP/1.1 200 OK") << QByteArray("plain")
                                      << int(AppModel::nodeTestFailed);
    // Any answer through the tunnel proves it works; the body decides, whatever the status.
    QTest::newRow("404 error page") << QByteArray("HTTP/1.1 404 Not Found") << page << int(AppModel::done);
    QTest::newRow("400 error page") << QByteArray("HTTP/1.1 400 Bad Request") << page << int(AppModel::done);
    QTest::newRow("503 error page") << QByteArray("HTTP/1.1 503 Service Unavailable") << page << int(AppModel::done);
    QTest::newRow("404 without html") << QByteArray("HTTP/1.1 404 Not Found") << QByteArray("nothing")
                                      << int(AppModel::nodeTestFailed);
    // A body that is not valid UTF-8 passes whatever the status, while readable text without html,
    // such as "plain" or "nothing", fails.
    QTest::newRow("200 not UTF-8") << QByteArray("HTTP/1.1 200 OK") << QByteArray("\xff\xfe\xc3")
                                   << int(AppModel::done);
    QTest::newRow("502 not UTF-8") << QByteArray("HTTP/1.1 502 Bad Gateway") << QByteArray("\xff\xfe\xc3")
                                   << int(AppModel::done);
}

void AppModelTest::connectionTestJudgesTheBody() {
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    // The SOCKS server replaces the engine's listener: the model is given its port, so the probe
    // reaches it without any engine running. Exactly one request means one attempt, with no retry.
    SocksPageServer tunnel(statusLine, body);
    _core = std::make_unique<CoreBinding>(QStringLiteral(VESKEL_PATH));
    DeploymentSettings settings = _env->settings;
    settings.connectionTestUrl = QStringLiteral("http://test-page.example/");
    AppModel model(_env->preferences, _env->http.networks(), _env->servers, *_core, settings, tunnel.port());
    QCOMPARE(await(model.testNodeForDesk()), result);
    QCOMPARE(tunnel.requests, 1);
}

void AppModelTest::connectionTestFailsWithoutTunnel() {
    _core = std::make_unique<CoreBinding>(QStringLiteral(VESKEL_PATH));
    AppModel model(_env->preferences, _env->http.networks(), _env->servers, *_core, _env->settings, unusedPort());
    // Nothing listens on the unused port, so the probe fails.
    QCOMPARE(await(model.testNodeForDesk()), int(AppModel::nodeTestFailed));
}

namespace {

// How often the stand-in engine was entered.
int recordedStarts() {
    // QLibrary on an already loaded path refers to that same loaded library, so this reads the
    // counter the engine's start increments. It gives -1 when the symbol cannot be resolved.
    QLibrary engine(QStringLiteral(RECORDING_ENGINE_PATH));
    auto starts = reinterpret_cast<int (*)()>(engine.resolve("recording_start_calls"));
    return starts != nullptr ? starts() : -1;
}

// Runs `action` at the moment the worker's first message reaches the UI thread, instead of delivering it.
class BeforeFirstMessage : public QObject {
public:
    explicit BeforeFirstMessage(std::function<void()> action) : _action(std::move(action)) {
        // The filter is installed on the application, so it sees events for every object,
        // including the port living on the UI thread.
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BeforeFirstMessage() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool fired = false;

protected:
    // Only queued calls (MetaCall) aimed at a ControllerPort are caught. The first runs the action
    // once, and every caught event, first or later, is swallowed, so no worker message reaches the
    // port while the filter lives.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MetaCall || qobject_cast<ControllerPort*>(watched) == nullptr) {
            return false;
        }
        if (!fired) {
            fired = true;
            _action();
        }
        return true;
    }

private:
    std::function<void()> _action;
};

} // namespace

// The model is destroyed from inside the filter at the first worker message. The test passes only
// if that exit returns, which QTRY_VERIFY times out on otherwise, and the engine's start counter
// never moved.
void AppModelTest::exitBeforeTheWorkerAnswersDoesNotHang() {
    storeChosenNode(_env->preferences);
    const Json node{
        {"id", 1}, {"serverRegion", "Loopback"}, {"nodeIp", "127.0.0.1"}, {"nodePort", "443"}, {"nodePwd", "pw"}};
    _env->server.setHandler([&](const RecordedRequest&) { return encryptedNode(_env->rsaKeys.publicKeyPem, node); });
    const int startsBefore = recordedStarts();
    auto model = modelWith(QStringLiteral(RECORDING_ENGINE_PATH));
    // The toggle task is kept but never awaited, so the model is torn down while the connect is in
    // flight.
    auto toggle = model->togglePowerButton();
    // The program leaves while the worker's first message is still on its way: the exit must end the worker.
    BeforeFirstMessage leave([&] { model.reset(); });
    QTRY_VERIFY_WITH_TIMEOUT(leave.fired, 10000);
    QVERIFY(!model);
    QCOMPARE(recordedStarts(), startsBefore);
}

void AppModelTest::stopBeforeTheEngineRunsIsHonoured() {
    // doProxy runs on a plain thread with only a port and the binding, with no AppModel around it.
    CoreBinding core{QStringLiteral(RECORDING_ENGINE_PATH)};
    core.load();
    const int startsBefore = recordedStarts();
    // The port is a QObject, so its deleter defers deletion to the event loop rather than deleting
    // it on whichever thread drops the last reference.
    std::shared_ptr<ControllerPort> port(new ControllerPort, [](ControllerPort* p) { p->deleteLater(); });
    // The stop comes before the worker has handed over its inbox: the worker must not enter the engine.
    port->abandon();
    std::thread worker(&AppModel::doProxy, port, std::ref(core));
    // If the worker has not ended within five seconds, stopping the binding lets join return, so
    // the test fails instead of blocking.
    const bool ended = port->waitFinished(std::chrono::seconds(5));
    if (!ended) {
        core.stop(); // let the worker go before failing
    }
    worker.join();
    QVERIFY(ended);
    QCOMPARE(recordedStarts(), startsBefore);
}

namespace {

// For example, listedNode(2) has id 2, name "Node 2" and nodeNo "N2".
ServerEntity listedNode(int id) {
    ServerEntity node;
    node.id = id;
    node.name = "Node " + std::to_string(id);
    node.nodeNo = "N" + std::to_string(id);
    return node;
}

qint64 storedChoiceId(SharedPreferencesUtil& preferences) {
    const std::optional<ServerEntity> stored = Prefs::selectServer.get(preferences);
    // -1 stands for no stored choice, since listed ids are positive.
    return stored ? stored->id : -1;
}

// Makes every stop of the stand-in engine fail, as an engine that will not let go would; or stop again.
void refuseStops(bool refuse) {
    QLibrary engine(QStringLiteral(RECORDING_ENGINE_PATH));
    // A lambda with no captures converts to the plain function pointer the hook takes. Passing
    // nullptr clears the hook, so stops succeed again.
    auto setHook = reinterpret_cast<void (*)(void (*)(void*), void*)>(engine.resolve("recording_set_stop_hook"));
    QVERIFY(setHook != nullptr);
    void (*refusal)(void*) = [](void*) {
        throw std::runtime_error("the engine refused to stop");
    };
    setHook(refuse ? refusal : nullptr, nullptr);
}

// The connected state at each notification of `model`.
std::unique_ptr<QList<bool>> recordConnections(AppModel& model) {
    // A state is appended only when it differs from the last one recorded. Notifications of false,
    // false, true therefore record {false, true}. The list lives on the heap, so the pointer the
    // slot captured stays valid after it is returned.
    auto seen = std::make_unique<QList<bool>>();
    QObject::connect(&model, &BaseModel::changed, &model, [&model, list = seen.get()] {
        if (list->isEmpty() || list->last() != model.connected()) {
            list->append(model.connected());
        }
    });
    return seen;
}

QByteArray nodeListAnswer(const std::vector<int>& ids) {
    Json list = Json::array();
    for (int id : ids) {
        list.push_back(
            Json{{"id", id}, {"serverRegion", "Node " + std::to_string(id)}, {"nodeNo", "N" + std::to_string(id)}});
    }
    // Ids {1, 2} give two nodes, N1 and N2. An empty vector gives a successful answer with an
    // empty nodeList.
    return QByteArray::fromStdString(Json{{"success", true}, {"msg", "ok"}, {"data", {{"nodeList", list}}}}.dump());
}

// Runs the list fetch of a press as a screen would, without its overlay: none when it failed.
QCoro::Task<std::optional<bool>> fetchQuietly(QCoro::Task<bool> fetch) {
    // A fetch that throws becomes nullopt, and one that finishes passes its bool through.
    try {
        co_return co_await std::move(fetch);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

} // namespace

std::unique_ptr<AppModel> AppModelTest::recordingModel() {
    const Json node{
        {"id", 1}, {"serverRegion", "Loopback"}, {"nodeIp", "127.0.0.1"}, {"nodePort", "443"}, {"nodePwd", "pw"}};
    // The node is captured by copy because it is local to this helper, and requests arrive after
    // it returns.
    _env->server.setHandler(
        [&, node](const RecordedRequest&) { return encryptedNode(_env->rsaKeys.publicKeyPem, node); });
    auto model = modelWith(QStringLiteral(RECORDING_ENGINE_PATH));
    // The pauses around connecting, disconnecting and reconnecting are cut to 10 ms so node
    // changes finish quickly.
    model->setSettleDelay(10);
    model->setDisconnectSettle(10);
    model->setReconnectDelay(10);
    return model;
}

QStringList AppModelTest::connectedNodes() const {
    QStringList nodes;
    QByteArray lastTarget;
    for (const RecordedRequest& request : _env->server.requests) {
        // Only a repeat right after the same target is skipped. Targets for N1, N1 and N2 in that
        // order give N1, N2, but N1, N2, N1 gives all three.
        if (request.path() != "/node/connect" || request.target == lastTarget) {
            continue;
        }
        lastTarget = request.target;
        for (const NameValue& parameter : request.query()) {
            if (parameter.first == u"nodeNo") {
                nodes.append(parameter.second);
            }
        }
    }
    return nodes;
}

void AppModelTest::aNodeChangeWhileDisconnectedStoresThenConnects() {
    storeChosenNode(_env->preferences);
    auto model = recordingModel();
    ServerModel servers(_env->preferences, _env->servers, QString());
    const auto connections = recordConnections(*model);
    int storedCalls = 0;
    bool connectingWhenStored = true;
    // The callback runs when the choice has been stored. It must run once, and before the connect
    // starts collecting.
    const int result = await(model->changeNode(servers, listedNode(2), [&] {
        ++storedCalls;
        connectingWhenStored = model->isCollecting();
    }));
    QCOMPARE(result, int(AppModel::done));
    QCOMPARE(storedCalls, 1);
    // The choice was stored before the connect began.
    QVERIFY(!connectingWhenStored);
    QCOMPARE(storedChoiceId(_env->preferences), qint64(2));
    QVERIFY(model->connected());
    // There was no connection to drop, so the only change seen is coming up.
    QCOMPARE(*connections, QList<bool>{true});
    QCOMPARE(servers.selectServerEntity()->id, std::int64_t(2));
    QCOMPARE(connectedNodes(), QStringList{QStringLiteral("N2")});
}

void AppModelTest::aNodeChangeWhileConnectedGoesDownStoresAndComesBackUp() {
    storeChosenNode(_env->preferences);
    auto model = recordingModel();
    ServerModel servers(_env->preferences, _env->servers, QString());
    QCOMPARE(await(model->togglePowerButton()), int(AppModel::done));
    const auto connections = recordConnections(*model);
    bool downWhenStored = false;
    // Storing must happen while the old connection is down, between going down and coming back up.
    const int result = await(model->changeNode(servers, listedNode(2), [&] { downWhenStored = !model->connected(); }));
    QCOMPARE(result, int(AppModel::done));
    QVERIFY(downWhenStored);
    QVERIFY(model->connected());
    QCOMPARE(*connections, (QList<bool>{false, true}));
    QCOMPARE(storedChoiceId(_env->preferences), qint64(2));
    QCOMPARE(connectedNodes(), (QStringList{QStringLiteral("N1"), QStringLiteral("N2")}));
}

void AppModelTest::aRefusedDisconnectKeepsTheOldNodeAndItsConnection() {
    storeChosenNode(_env->preferences);
    auto model = recordingModel();
    ServerModel servers(_env->preferences, _env->servers, QString());
    QCOMPARE(await(model->togglePowerButton()), int(AppModel::done));
    // The hook lives in the shared library, so the scope guard clears it even if a check below
    // returns early, and later tests can stop the engine.
    refuseStops(true);
    const auto stopAgain = qScopeGuard([] { refuseStops(false); });
    bool stored = false;
    const int result = await(model->changeNode(servers, listedNode(2), [&] { stored = true; }));
    QCOMPARE(result, int(AppModel::engineFailed));
    QVERIFY(!stored);
    QVERIFY(model->connected());
    QVERIFY(!model->isCollecting());
    QCOMPARE(storedChoiceId(_env->preferences), qint64(1));
    // A refused stop leaves ServerModel's selection untouched as well as the stored choice.
    QVERIFY(!servers.selectServerEntity());
    QCOMPARE(connectedNodes(), QStringList{QStringLiteral("N1")});
}

void AppModelTest::aChoiceThatCannotBeStoredChangesNothing() {
    storeChosenNode(_env->preferences);
    auto model = recordingModel();
    ServerModel servers(_env->preferences, _env->servers, QString());
    ServerEntity unstorable = listedNode(2);
    // A lone 0xff byte is never valid UTF-8, so this name cannot be stored.
    unstorable.name = "Node \xff";
    bool stored = false;
    const int result = await(model->changeNode(servers, unstorable, [&] { stored = true; }));
    QCOMPARE(result, int(AppModel::choiceNotStored));
    QVERIFY(!stored);
    // Nothing was connected before, and no connect is attempted.
    QVERIFY(!model->connected());
    QCOMPARE(storedChoiceId(_env->preferences), qint64(1));
    QVERIFY(!servers.selectServerEntity());
    QCOMPARE(connectedNodes(), QStringList());
}

void AppModelTest::aPressWithAChosenNodeTogglesWithoutAFetch() {
    storeChosenNode(_env->preferences);
    auto model = recordingModel();
    ServerModel servers(_env->preferences, _env->servers, QString());
    // With a node already chosen, both presses toggle straight away, and the fetch counter stays
    // at zero.
    servers.setSelectServerEntity(listedNode(1));
    int fetches = 0;
    const auto fetch = [&fetches](QCoro::Task<bool> list) {
        ++fetches;
        return fetchQuietly(std::move(list));
    };
    AppModel::PowerPress press = await(model->pressPower(servers, fetch, [] { return true; }));
    QCOMPARE(int(press.outcome), int(AppModel::PowerPress::Outcome::toggled));
    QCOMPARE(press.code, int(AppModel::done));
    QVERIFY(model->connected());
    press = await(model->pressPower(servers, fetch, [] { return true; }));
    QCOMPARE(int(press.outcome), int(AppModel::PowerPress::Outcome::toggled));
    QCOMPARE(press.code, int(AppModel::done));
    QVERIFY(!model->connected());
    QCOMPARE(fetches, 0);
}

void AppModelTest::aPressWithoutANodeFetchesTheListFirst_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("code");
    QTest::newRow("listed") << 200 << nodeListAnswer({1, 2}) << int(AppModel::PowerPress::Outcome::toggled)
                            << int(AppModel::done);
    // An empty list: the login expired, and nothing is toggled.
    QTest::newRow("empty") << 200 << nodeListAnswer({}) << int(AppModel::PowerPress::Outcome::loginExpired)
                           << int(AppModel::done);
    // A failed fetch: the toggle goes on and finds no node.
    QTest::newRow("failed") << 502 << QByteArray("down") << int(AppModel::PowerPress::Outcome::toggled)
                            << int(AppModel::noNodeSelected);
}

void AppModelTest::aPressWithoutANodeFetchesTheListFirst() {
    QFETCH(int, status);
    QFETCH(QByteArray, list);
    QFETCH(int, outcome);
    QFETCH(int, code);
    auto model = recordingModel();
    const Json node{
        {"id", 1}, {"serverRegion", "Loopback"}, {"nodeIp", "127.0.0.1"}, {"nodePort", "443"}, {"nodePwd", "pw"}};
    // The node list gets the row's status and body, and every other path gets the encrypted node.
    _env->server.setHandler([&](const RecordedRequest& request) {
        if (request.path() == "/node/list") {
            return TestResponse{status, "application/json", {}, list};
        }
        return encryptedNode(_env->rsaKeys.publicKeyPem, node);
    });
    ServerModel servers(_env->preferences, _env->servers, QString());
    int fetches = 0;
    const auto fetch = [&fetches](QCoro::Task<bool> answer) {
        ++fetches;
        return fetchQuietly(std::move(answer));
    };
    const AppModel::PowerPress press = await(model->pressPower(servers, fetch, [] { return true; }));
    QCOMPARE(fetches, 1);
    QCOMPARE(int(press.outcome), outcome);
    QCOMPARE(press.code, code);
    // A connection exists only when the press toggled and the toggle succeeded.
    const bool connects = outcome == int(AppModel::PowerPress::Outcome::toggled) && code == int(AppModel::done);
    QCOMPARE(model->connected(), connects);
    // The first listed node is the choice the connect goes through.
    QCOMPARE(connectedNodes(), connects ? QStringList{QStringLiteral("N1")} : QStringList());
}

void AppModelTest::aPressTheGateDeclinesTogglesNothing() {
    auto model = recordingModel();
    ServerModel servers(_env->preferences, _env->servers, QString());
    servers.setSelectServerEntity(listedNode(1));
    int asked = 0;
    // The gate is asked once and declines, so nothing is fetched, connected or requested.
    const AppModel::PowerPress press = await(model->pressPower(servers, fetchQuietly, [&asked] {
        ++asked;
        return false;
    }));
    QCOMPARE(int(press.outcome), int(AppModel::PowerPress::Outcome::declined));
    QCOMPARE(asked, 1);
    QVERIFY(!model->connected());
    QVERIFY(!model->isCollecting());
    QCOMPARE(connectedNodes(), QStringList());
}

QUORINE_TEST_MAIN(AppModelTest)
#include "app_model_test.moc"
