// The connection controller end to end: the real engine, a real trojan server (Debian's trojan-gfw) on loopback
// serving a node whose certificate the engine verifies, and a loopback page behind it. The service is a loopback
// HTTPS server that hands out the node's credentials encrypted.
#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcoronetworkreply.h>

#include "connection_test_support.h"
#include "core/connection/app_model.h"
#include "core/connection/core_binding.h"
#include "support/test_main.h"

using namespace std::chrono_literals;

using namespace connectiontest;

namespace {

const char* const trojanPassword = "loopback-node-pass";
const QByteArray pageMarker = "<html><body>through the tunnel</body></html>";

bool acceptsConnections(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Fetches the page through the engine's SOCKS5 listener; the body, or "" on any error.
QCoro::Task<QByteArray> fetchThroughSocks(quint16 socksPort, QString url) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), socksPort));
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(6000);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    co_return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

} // namespace

class AppModelPeerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void connectsBrowsesAndDisconnects();
    void secondToggleWhileConnectingGivesOne();
    void deadNodeFailsTheTestButStaysConnected();
    void engineThatStopsByItselfIsNoticed();
    void engineThatCannotListenIsNotConnected();
    void probesNoticeALinkThatStopsForwardingAndItsReturn();
    void aWakeProbesAtOnceAndReconnectsADeadLinkOnce();

private:
    void startTrojan();
    void serveNode(quint16 port);
    std::unique_ptr<AppModel> newModel();

    QTemporaryDir _folder;
    TestCertificates _nodeCertificates;
    std::unique_ptr<PageServer> _page;
    QProcess _trojan;
    quint16 _trojanPort = 0;
    quint16 _socksPort = 0;
    std::unique_ptr<ApiTestEnvironment> _env;
    std::unique_ptr<CoreBinding> _core;
    std::unique_ptr<AppModel> _model;
};

void AppModelPeerTest::initTestCase() {
    // The node's certificate names 127.0.0.1 and localhost and is signed by a CA of this run. The engine verifies
    // it against OpenSSL's default store, which for this process is that CA only.
    _nodeCertificates = testpki::makeServerCertificates(_folder.path(), QStringLiteral("node"));
    qputenv("SSL_CERT_FILE", _nodeCertificates.caFile.toLocal8Bit());
    _page = std::make_unique<PageServer>(pageMarker);

    _trojanPort = unusedPort();
    const Json config{{"run_type", "server"},
                      {"local_addr", "127.0.0.1"},
                      {"local_port", _trojanPort},
                      {"remote_addr", "127.0.0.1"},
                      {"remote_port", _page->port()},
                      {"password", {trojanPassword}},
                      {"log_level", 1},
                      {"ssl",
                       {{"cert", _nodeCertificates.certificateFile.toStdString()},
                        {"key", _nodeCertificates.keyFile.toStdString()},
                        {"alpn", {"http/1.1"}}}}};
    QFile configFile(_folder.filePath(QStringLiteral("trojan.json")));
    QVERIFY(configFile.open(QIODevice::WriteOnly));
    configFile.write(QByteArray::fromStdString(config.dump()));
    configFile.close();
    _trojan.setProcessChannelMode(QProcess::MergedChannels);
    _trojan.setStandardOutputFile(_folder.filePath(QStringLiteral("trojan.log")), QIODevice::Append);
    startTrojan();
}

void AppModelPeerTest::startTrojan() {
    _trojan.start(QStringLiteral("trojan"), {QStringLiteral("-c"), _folder.filePath(QStringLiteral("trojan.json"))});
    QVERIFY2(_trojan.waitForStarted(5000), "trojan did not start: is the Debian package installed?");
    QTRY_VERIFY_WITH_TIMEOUT(acceptsConnections(_trojanPort), 10000);
}

void AppModelPeerTest::cleanupTestCase() {
    _trojan.terminate();
    _trojan.waitForFinished(5000);
}

void AppModelPeerTest::init() {
    _env = std::make_unique<ApiTestEnvironment>();
    _env->settings.connectionTestUrl = _page->url();
    _socksPort = unusedPort();
    _core = std::make_unique<CoreBinding>(QStringLiteral(VESKEL_PATH));
    storeChosenNode(_env->preferences);
    serveNode(_trojanPort);
    _model = newModel();
}

void AppModelPeerTest::cleanup() {
    _model.reset();
    _core.reset();
    _env.reset();
}

std::unique_ptr<AppModel> AppModelPeerTest::newModel() {
    return std::make_unique<AppModel>(_env->preferences, _env->http.networks(), _env->servers, *_core, _env->settings,
                                      _socksPort);
}

void AppModelPeerTest::serveNode(quint16 port) {
    const Json node{{"id", 1},
                    {"serverRegion", "Loopback"},
                    {"nodeIp", "127.0.0.1"},
                    {"nodePort", std::to_string(port)},
                    {"nodePwd", trojanPassword},
                    {"sni", "localhost"},
                    {"foreignNodeIp", "127.0.0.1"},
                    {"foreignNodePort", std::to_string(port)},
                    {"foreignSni", "localhost"}};
    const QByteArray publicKey = _env->rsaKeys.publicKeyPem;
    _env->server.setHandler([node, publicKey](const RecordedRequest&) { return encryptedNode(publicKey, node); });
}

void AppModelPeerTest::connectsBrowsesAndDisconnects() {
    _env->preferences.setInt(PrefKeys::netTest, 1);
    QSignalSpy changed(_model.get(), &BaseModel::changed);
    const qint64 before = QDateTime::currentSecsSinceEpoch();

    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    QVERIFY(_model->connected());
    QVERIFY(_model->lastStatus());
    QVERIFY(!_model->isCollecting());
    QCOMPARE(changed.count(), 1);
    QVERIFY(*_env->preferences.getInt(PrefKeys::vpnStartTime) >= before);
    // Smart mode in China: the built-in China list goes direct, the rest through the node.
    QVERIFY(_model->ipcn().startsWith(QStringLiteral("1.0.1.0/24;")));
    const QString text = _model->config().toString();
    QVERIFY(text.contains(QStringLiteral("TrojanWS = trojan, 127.0.0.1, %1, password = ").arg(_trojanPort)));
    QVERIFY(text.contains(QStringLiteral("\nIP-CIDR, 1.0.1.0/24;")));

    const int pagesBefore = _page->requests;
    QCOMPARE(await(fetchThroughSocks(_socksPort, _page->url())), pageMarker);
    QVERIFY(_page->requests > pagesBefore);

    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    QVERIFY(!_model->connected());
    QVERIFY(!_model->lastStatus());
    QCOMPARE(changed.count(), 2);
    QTRY_VERIFY(!acceptsConnections(_socksPort));
    // Disconnecting does not contact the service.
    QCOMPARE(_env->server.requests.size(), 1);
}

void AppModelPeerTest::secondToggleWhileConnectingGivesOne() {
    auto connecting = _model->togglePowerButton();
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::busy));
    QCOMPARE(await(std::move(connecting)), int(AppModel::done));
    QVERIFY(_model->connected());
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    QVERIFY(!_model->connected());
}

void AppModelPeerTest::deadNodeFailsTheTestButStaysConnected() {
    _env->preferences.setInt(PrefKeys::netTest, 1);
    serveNode(unusedPort());
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::nodeTestFailed));
    QVERIFY(_model->connected());
    QVERIFY(acceptsConnections(_socksPort));
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    QVERIFY(!_model->connected());
}

void AppModelPeerTest::engineThatStopsByItselfIsNoticed() {
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    QVERIFY(_model->connected());
    QSignalSpy changed(_model.get(), &BaseModel::changed);

    // Stopped behind the controller's back, as when the engine fails on its own.
    _core->stop();
    QTRY_VERIFY(!_model->connected());
    QVERIFY(!_model->lastStatus());
    QCOMPARE(changed.count(), 1);

    // The next press connects again instead of "disconnecting" a dead engine.
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    QVERIFY(_model->connected());
}

void AppModelPeerTest::engineThatCannotListenIsNotConnected() {
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, _socksPort));
    QSignalSpy changed(_model.get(), &BaseModel::changed);
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::engineFailed));
    QVERIFY(!_model->connected());
    QVERIFY(!_model->lastStatus());
    QVERIFY(!_model->isCollecting());
    QCOMPARE(changed.count(), 1);
}

// The node's server goes away while connected (as after a sleep or a dropped network) and comes back: the periodic
// probe notices both, the connection stays up all along, and nothing is probed once disconnected.
void AppModelPeerTest::probesNoticeALinkThatStopsForwardingAndItsReturn() {
    _model->setWatchInterval(300);
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    const int pagesAtConnect = _page->requests;
    QTRY_VERIFY(_page->requests > pagesAtConnect);
    QVERIFY(_model->forwarding());
    QSignalSpy changed(_model.get(), &BaseModel::changed);

    _trojan.terminate();
    QVERIFY(_trojan.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!_model->forwarding(), 20000);
    QVERIFY(_model->connected());
    QCOMPARE(changed.count(), 1);

    startTrojan();
    QTRY_VERIFY_WITH_TIMEOUT(_model->forwarding(), 20000);
    QVERIFY(_model->connected());
    QCOMPARE(changed.count(), 2);

    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    const int pagesAtDisconnect = _page->requests;
    QTest::qWait(4 * _model->watchIntervalMs());
    QCOMPARE(_page->requests, pagesAtDisconnect);
}

// A wake or a network change (recoverLink) with the minute's watch far away: the probe runs at once; a dead link is
// reconnected once (the credentials fetched again) and then shows what a probe finds; a live one is left alone, and
// so is a dead one while the user is busy. A reconnect that left the link dead makes the next wait, longer each
// time, and only the first is told.
void AppModelPeerTest::aWakeProbesAtOnceAndReconnectsADeadLinkOnce() {
    const auto credentialFetches = [this] {
        return std::count_if(_env->server.requests.begin(), _env->server.requests.end(),
                             [](const RecordedRequest& request) { return request.path() == "/node/connect"; });
    };
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    _model->setClock([now] { return *now; });
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
    QVERIFY(_model->forwarding());
    QSignalSpy recovered(_model.get(), &AppModel::linkRecovered);
    const auto fetchesAtConnect = credentialFetches();

    // Alive: one probe, nothing else.
    const int pages = _page->requests;
    await(_model->recoverLink());
    QCOMPARE(_page->requests, pages + 1);
    QVERIFY(_model->forwarding());
    QCOMPARE(recovered.count(), 0);
    QCOMPARE(credentialFetches(), fetchesAtConnect);

    // The link goes down: one reconnect, after which a probe still finds nothing: "连接异常".
    _trojan.terminate();
    QVERIFY(_trojan.waitForFinished(5000));
    await(_model->recoverLink());
    QCOMPARE(recovered.count(), 1);
    QCOMPARE(recovered.takeFirst().at(0).toInt(), int(AppModel::done));
    QCOMPARE(credentialFetches(), fetchesAtConnect + 1);
    QVERIFY(_model->connected());
    QVERIFY(!_model->forwarding());

    // More events before the wait is over: no reconnect.
    *now += AppModel::recoveryFirstWait - 1s;
    await(_model->recoverLink());
    QCOMPARE(credentialFetches(), fetchesAtConnect + 1);
    QVERIFY(!_model->forwarding());

    // Once it is over, one more reconnect, not told (the link-down state shows it), and the next wait is twice as long.
    *now += 1s;
    await(_model->recoverLink());
    QCOMPARE(credentialFetches(), fetchesAtConnect + 2);
    QCOMPARE(recovered.count(), 0);
    *now += 2 * AppModel::recoveryFirstWait - 1s;
    await(_model->recoverLink());
    QCOMPARE(credentialFetches(), fetchesAtConnect + 2);
    *now += 1s;

    // Busy: the probe runs, the reconnect does not.
    _model->setUserBusy([] { return true; });
    await(_model->recoverLink());
    QCOMPARE(recovered.count(), 0);
    QCOMPARE(credentialFetches(), fetchesAtConnect + 2);
    _model->setUserBusy({});

    // The link is back: the next event's probe passes, no reconnect, and the waits start over.
    startTrojan();
    await(_model->recoverLink());
    QVERIFY(_model->forwarding());
    QCOMPARE(recovered.count(), 0);
    QCOMPARE(credentialFetches(), fetchesAtConnect + 2);
    _trojan.terminate();
    QVERIFY(_trojan.waitForFinished(5000));
    await(_model->recoverLink());
    QCOMPARE(credentialFetches(), fetchesAtConnect + 3);
    QCOMPARE(recovered.count(), 1);
    QCOMPARE(await(_model->togglePowerButton()), int(AppModel::done));
}

QUORINE_TEST_MAIN(AppModelPeerTest)
#include "app_model_peer_test.moc"
