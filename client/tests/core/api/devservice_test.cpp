// The services against the local stand-in of the service on a free loopback port: the demo account's whole
// round of calls, including the encrypted node credentials, orders and the picture upload.
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "core/api/app_urls.h"
#include "core/api/plan_service.h"
#include "core/api/server_service.h"
#include "core/api/user_service.h"
#include "core/base/errors.h"
#include "core/prefs/preference_keys.h"
#include "support/api_test_support.h"

using Json = nlohmann::ordered_json;

class TestDevService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void loginAndUserRecord();
    void refusedLogin();
    void nodesAndEncryptedCredentials();
    void memberOnlyCredentials();
    void configurationAndHomeCalls();
    void orderRoundTrip();
    void devicesAndUpload();
    void verificationCode();

private:
    // The refusal's message, or none when the login was accepted.
    std::optional<QString> _refusalOf(const char* email, const char* password);
    // Stores the account's token before a call that needs it.
    void _useToken(const QString& token) { QVERIFY(await(_preferences->writeToken(token))); }
    QString _tokenOf(const char* email, const char* password);

    QTemporaryDir _folder;
    QProcess _service;
    std::unique_ptr<SharedPreferencesUtil> _preferences;
    std::unique_ptr<HttpUtil> _http;
};

namespace {

quint16 freeLoopbackPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

void TestDevService::initTestCase() {
    const TestCertificates certificates = testpki::makeServerCertificates(_folder.path(), QStringLiteral("service"));
    const quint16 port = freeLoopbackPort();
    QVERIFY(port != 0);
    _service.setProcessChannelMode(QProcess::MergedChannels);
    _service.start(QStringLiteral(DEVSERVICE_PATH),
                   {QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                    QString::number(port), QStringLiteral("--data-dir"), _folder.filePath(QStringLiteral("data")),
                    QStringLiteral("--cert"), certificates.certificateFile, QStringLiteral("--key"),
                    certificates.keyFile, QStringLiteral("--deployment"), QStringLiteral(DEPLOYMENT_PATH)});
    QVERIFY2(_service.waitForStarted(), qPrintable(_service.errorString()));
    for (int attempt = 0; attempt < 100 && !accepts(port); ++attempt) {
        QVERIFY2(_service.state() == QProcess::Running, _service.readAll().constData());
        QTest::qWait(100);
    }
    QVERIFY2(accepts(port), "the local service did not start listening");

    _preferences = std::make_unique<SharedPreferencesUtil>(_folder.filePath(QStringLiteral("prefs")));
    // The service encrypts the node credentials for the deployment's key, which this build holds too.
    _http = std::make_unique<HttpUtil>(
        *_preferences,
        ApiTestEnvironment::settingsFor(certificates.caFile, DeploymentSettings::compiledIn().rsaPrivateKeyPem));
    _http->setApiBase(QStringLiteral("https://127.0.0.1:") + QString::number(port));
}

void TestDevService::cleanupTestCase() {
    _http.reset();
    _service.terminate();
    if (!_service.waitForFinished(5000)) {
        _service.kill();
        _service.waitForFinished();
    }
}

std::optional<QString> TestDevService::_refusalOf(const char* email, const char* password) {
    try {
        await(UserService(*_http).login(QString::fromUtf8(email), QString::fromUtf8(password)));
        return std::nullopt;
    } catch (const ServiceRefusal& refusal) {
        return QString::fromUtf8(refusal.what());
    }
}

QString TestDevService::_tokenOf(const char* email, const char* password) {
    try {
        return await(UserService(*_http).login(QString::fromUtf8(email), QString::fromUtf8(password))).accessToken;
    } catch (const ServiceRefusal&) {
        return {};
    }
}

void TestDevService::loginAndUserRecord() {
    const QString token = _tokenOf("demo@quorine.dev", "quorine-demo");
    QVERIFY(!token.isEmpty());
    _useToken(token);
    const UserEntity user = await(UserService(*_http).getUserInfo());
    QCOMPARE(user.email, std::string("demo@quorine.dev"));
    QCOMPARE(user.inviteCode, std::string("DEMO2024"));
    QVERIFY(user.level != 0);
    QVERIFY(!user.setMealExpiredTime.empty());

    const QString guest = _tokenOf("guest@quorine.dev", "quorine-guest");
    _useToken(guest);
    QCOMPARE(await(UserService(*_http).getUserInfo()).level, 0);
}

void TestDevService::refusedLogin() {
    const std::optional<QString> refusal = _refusalOf("demo@quorine.dev", "wrong password");
    QVERIFY(refusal && !refusal->isEmpty());
}

void TestDevService::nodesAndEncryptedCredentials() {
    const QString token = _tokenOf("demo@quorine.dev", "quorine-demo");
    _useToken(token);
    const std::vector<ServerEntity> nodes = await(ServerService(*_http).server());
    QCOMPARE(nodes.size(), size_t(3));
    QCOMPARE(nodes[2].congestionStateLabel, std::optional<std::string>("繁忙"));
    for (const ServerEntity& listed : nodes) {
        QVERIFY(listed.nodeNo && !listed.nodeNo->empty());
        _useToken(token);
        const ServerEntity node = await(ServerService(*_http).serverConnect(QString::fromStdString(*listed.nodeNo)));
        QVERIFY2(node.id != -1, node.name.c_str());
        QVERIFY(node.host && !node.host->empty());
        QVERIFY(node.port && !node.port->empty());
        QVERIFY(node.nodePwd && !node.nodePwd->empty());
        QVERIFY(node.toString().find(*node.nodePwd) == std::string::npos);
    }
    // Logged out, the list is refused.
    _preferences->clear();
    QVERIFY_THROWS_EXCEPTION(ServiceRefusal, await(ServerService(*_http).server()));
}

void TestDevService::memberOnlyCredentials() {
    _useToken(_tokenOf("demo@quorine.dev", "quorine-demo"));
    const std::string nodeNo = *await(ServerService(*_http).server()).front().nodeNo;
    _useToken(_tokenOf("guest@quorine.dev", "quorine-guest"));
    try {
        await(ServerService(*_http).serverConnect(QString::fromStdString(nodeNo)));
        QFAIL("a guest got a member's node");
    } catch (const ServiceRefusal& refusal) {
        QVERIFY(!std::string(refusal.what()).empty());
    }
}

void TestDevService::configurationAndHomeCalls() {
    const QString token = _tokenOf("demo@quorine.dev", "quorine-demo");
    _useToken(token);
    const ConfigEntity config = await(ServerService(*_http).config());
    QVERIFY(config.privacyPolicy && config.termsOfService);
    _useToken(token);
    QVERIFY(!await(ServerService(*_http).alternateUrlGet()).isEmpty());
    _useToken(token);
    const std::vector<BannerEntity> banner = await(PlanService(*_http).banner());
    QVERIFY(!banner.empty());
    QVERIFY(QUrl(QString::fromStdString(banner.front().imgUrl)).isValid());
    _useToken(token);
    const std::optional<NoticeEntity> notice = await(PlanService(*_http).notice());
    QVERIFY(notice && !notice->title.empty());
    _useToken(token);
    QVERIFY(!await(UserService(*_http).couponHomeList()).empty());
    _useToken(token);
    const std::vector<CouponEntity> coupons = await(UserService(*_http).couponList());
    QCOMPARE(coupons.size(), size_t(4));
}

void TestDevService::orderRoundTrip() {
    const QString token = _tokenOf("demo@quorine.dev", "quorine-demo");
    _useToken(token);
    const PlanListResult plans = await(PlanService(*_http).plan());
    QVERIFY(plans.success);
    QCOMPARE(plans.meal.size(), size_t(3));
    QCOMPARE(plans.pay.size(), size_t(2));
    const std::string planNo = *plans.meal.front().setMealNo;
    const std::string busiCode = *plans.pay.front().busiCode;

    _useToken(token);
    // Accepted, with "data" -> "data" a list.
    await(PlanService(*_http).couponList(QString::fromStdString(planNo)));

    _useToken(token);
    const OrderRecord order =
        await(PlanService(*_http).buy(QString::fromStdString(busiCode), QString::fromStdString(planNo), QString()));
    QVERIFY(!order.orderNo.isEmpty());
    const std::string orderNo = order.orderNo.toStdString();

    _useToken(token);
    QVERIFY(!await(PlanService(*_http).queryOrder(order.orderNo)));

    _useToken(token);
    const std::vector<MyOrderEntity> orders = await(PlanService(*_http).orderList());
    QVERIFY(std::any_of(orders.begin(), orders.end(), [&](const MyOrderEntity& o) { return o.orderNo == orderNo; }));

    _useToken(token);
    await(PlanService(*_http).cancelPay(order.orderNo));
    _useToken(token);
    for (const MyOrderEntity& o : await(PlanService(*_http).orderList())) {
        if (o.orderNo == orderNo) {
            QVERIFY(o.state != 1 && o.state != 2 && o.state != 3);
        }
    }
}

void TestDevService::devicesAndUpload() {
    const QString token = _tokenOf("demo@quorine.dev", "quorine-demo");
    _useToken(token);
    const std::vector<MyDeviceEntity> devices = await(PlanService(*_http).deviceList());
    const std::string thisDevice = HttpUtil::getDeviceId().toStdString();
    QVERIFY(
        std::any_of(devices.begin(), devices.end(), [&](const MyDeviceEntity& d) { return d.deviceId == thisDevice; }));

    const QString picture = _folder.filePath(QStringLiteral("shot.png"));
    QFile file(picture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415478"
                            "9c63f8cfc0000003010100c9fe92ef0000000049454e44ae426082"));
    file.close();
    _useToken(token);
    const QString address = await(PlanService(*_http).uploadImage(picture));
    QVERIFY2(address.startsWith(QStringLiteral("http")), qPrintable(address));

    _useToken(token);
    // Accepted: a refusal would throw.
    await(PlanService(*_http).feedback(FeedbackReport{address, QStringLiteral("demo@quorine.dev"), QString(),
                                                      QStringLiteral("测试反馈"), QStringLiteral("1")}));
}

void TestDevService::verificationCode() {
    _preferences->clear();
    // Sent: no refusal.
    await(UserService(*_http).sendCode(QStringLiteral("new-user@quorine.dev"), UserService::CodePurpose::registration));
}

QTEST_GUILESS_MAIN(TestDevService)
#include "devservice_test.moc"
