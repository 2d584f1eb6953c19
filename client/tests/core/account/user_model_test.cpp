// The user state over a real preference store: refreshes, login, record updates, logout and the three guards; and
// the account workflows against a loopback HTTPS service.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/account/user_model.h"
#include "support/api_test_support.h"
#include "core/base/errors.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/preferences.h"
#include "core/prefs/shared_preferences_util.h"
#include "support/test_main.h"

namespace {

// Records which screens the guards opened.
class RecordingNavigation : public UserNavigation {
public:
    QCoro::Task<> goLogin(QObject*) override {
        opened.append(QStringLiteral("login"));
        co_return;
    }
    QCoro::Task<> goUserCenter(QObject*) override {
        opened.append(QStringLiteral("userCenter"));
        co_return;
    }
    QCoro::Task<> goPlan(QObject*) override {
        opened.append(QStringLiteral("plan"));
        co_return;
    }

    QStringList opened;
};

UserEntity member() {
    UserEntity user;
    user.email = "ada@example.com";
    user.inviteCode = "ADA1";
    user.level = 2;
    user.setMealExpiredTime = "2027-01-01";
    return user;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<UserEntity>)

class UserModelTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void refreshReadsTheStore_data();
    void refreshReadsTheStore();
    void setTokenLogsIn();
    void setUserInfoReplacesAtOnceThenStores();
    void logoutLeavesOnlyThePrivacyFlag();
    void backToBackRefreshesBothNotify();
    void guardsOpenTheRightScreen_data();
    void guardsOpenTheRightScreen();
    void logInStoresTokenThenRecord_data();
    void logInStoresTokenThenRecord();
    void aPasswordResetConfirmsWithoutKeepingTheToken_data();
    void aPasswordResetConfirmsWithoutKeepingTheToken();

private:
    QStringList storedKeys();
    void waitForNotifications(QSignalSpy& spy, int count);

    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<SharedPreferencesUtil> _preferences;
    // Nothing here reaches the service: the client only completes the model's parts.
    std::unique_ptr<HttpUtil> _http;
    std::unique_ptr<UserService> _service;
    std::unique_ptr<UserModel> _model;
    std::shared_ptr<RecordingNavigation> _navigation;
};

void UserModelTest::init() {
    _folder = std::make_unique<QTemporaryDir>();
    _preferences = std::make_unique<SharedPreferencesUtil>(_folder->path());
    _http = std::make_unique<HttpUtil>(*_preferences, DeploymentSettings::compiledIn());
    _service = std::make_unique<UserService>(*_http);
    _model = std::make_unique<UserModel>(*_preferences, *_service);
    _navigation = std::make_shared<RecordingNavigation>();
    _model->setNavigation(_navigation);
}

void UserModelTest::cleanup() {
    _model.reset();
    _service.reset();
    _http.reset();
    _preferences.reset();
    _folder.reset();
}

QStringList UserModelTest::storedKeys() {
    QStringList present;
    for (QLatin1StringView key : PrefKeys::all) {
        const bool asText = _preferences->getString(key).has_value();
        const bool asBool = _preferences->getBool(key).has_value();
        const bool asInt = _preferences->getInt(key).has_value();
        if (asText || asBool || asInt) {
            present.append(key);
        }
    }
    return present;
}

void UserModelTest::waitForNotifications(QSignalSpy& spy, int count) {
    // The started steps finish on the event loop; bounded by QTRY's own limit.
    QTRY_COMPARE(spy.count(), count);
}

void UserModelTest::refreshReadsTheStore_data() {
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<bool>("hasLogin");
    QTest::addColumn<std::optional<UserEntity>>("user");
    QTest::newRow("token without record")
        << std::optional<QString>(u"t0k3n"_qs) << false << true << std::optional<UserEntity>(UserEntity{});
    QTest::newRow("token with record") << std::optional<QString>(u"t0k3n"_qs) << true << true
                                       << std::optional<UserEntity>(member());
    QTest::newRow("empty token") << std::optional<QString>(QString()) << true << false << std::optional<UserEntity>();
    QTest::newRow("no token") << std::optional<QString>() << false << false << std::optional<UserEntity>();
}

void UserModelTest::refreshReadsTheStore() {
    QFETCH(std::optional<QString>, token);
    QFETCH(bool, withRecord);
    QFETCH(bool, hasLogin);
    QFETCH(std::optional<UserEntity>, user);
    if (token) {
        QVERIFY(await(_preferences->writeToken(*token)));
    }
    if (withRecord) {
        Prefs::userInfo.set(*_preferences, member());
    }
    QSignalSpy changed(_model.get(), &BaseModel::changed);
    await(_model->refreshData());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(_model->hasLogin(), hasLogin);
    QCOMPARE(_model->userEntity(), user);
    if (user && !withRecord) {
        QCOMPARE(_model->userEntity()->level, 1);
        QVERIFY(_model->userEntity()->email.empty());
        QVERIFY(_model->userEntity()->setMealExpiredTime.empty());
    }
    QCOMPARE(_preferences->getBool(PrefKeys::privateState), std::optional<bool>(true));
}

void UserModelTest::setTokenLogsIn() {
    QSignalSpy changed(_model.get(), &BaseModel::changed);
    await(_model->setToken(u"fresh-token"_qs));
    waitForNotifications(changed, 1);
    QVERIFY(_model->hasLogin());
    QCOMPARE(_model->userEntity(), std::optional<UserEntity>(UserEntity{}));
    // Kept at rest: a store opened afresh on the same folder reads it back.
    const auto storedFile = [this] {
        QFile file(_preferences->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY(storedFile().contains("QUORINE_TOKEN"));
    QVERIFY(!storedFile().contains("fresh-token"));
    SharedPreferencesUtil reopened(_folder->path());
    QCOMPARE(await(reopened.readToken()).value_or(u"(absent)"_qs), u"fresh-token"_qs);
}

void UserModelTest::setUserInfoReplacesAtOnceThenStores() {
    await(_model->setToken(u"t0k3n"_qs));
    QTRY_VERIFY(_model->hasLogin());
    QSignalSpy changed(_model.get(), &BaseModel::changed);

    _model->setUserInfo(member());
    waitForNotifications(changed, 1);
    QCOMPARE(Prefs::userInfo.get(*_preferences).value_or(UserEntity{}), member());
    // The refresh after storing reads the token a second time: it must still be there.
    QVERIFY(_model->hasLogin());
    QCOMPARE(_model->userEntity(), std::optional<UserEntity>(member()));
}

void UserModelTest::logoutLeavesOnlyThePrivacyFlag() {
    await(_model->setToken(u"t0k3n"_qs));
    _preferences->setInt(PrefKeys::globalMode, 1);
    _preferences->setBool(PrefKeys::loginAgreeState, true);
    _preferences->setString(PrefKeys::ipcn, u"1.0.1.0/24"_qs);
    QTRY_VERIFY(_model->hasLogin());
    // The record is stored on the store's writer thread; the refresh that follows the write notifies.
    QSignalSpy stored(_model.get(), &BaseModel::changed);
    _model->setUserInfo(member());
    waitForNotifications(stored, 1);
    QCOMPARE(Prefs::userInfo.get(*_preferences).value_or(UserEntity{}), member());

    QSignalSpy changed(_model.get(), &BaseModel::changed);
    _model->logout();
    waitForNotifications(changed, 1);
    QVERIFY(!_model->hasLogin());
    QVERIFY(!_model->userEntity());
    QTRY_COMPARE(storedKeys(), QStringList{PrefKeys::privateState});
    QCOMPARE(_preferences->getBool(PrefKeys::privateState), std::optional<bool>(true));
    QCOMPARE(changed.count(), 1);
}

void UserModelTest::backToBackRefreshesBothNotify() {
    QVERIFY(await(_preferences->writeToken(u"t0k3n"_qs)));
    QSignalSpy changed(_model.get(), &BaseModel::changed);
    auto first = _model->refreshData();
    // The second refresh starts after a write that logs the user out: the later state wins.
    QVERIFY(await(_preferences->writeToken(QString())));
    auto second = _model->refreshData();
    await(std::move(first));
    await(std::move(second));
    QCOMPARE(changed.count(), 2);
    QVERIFY(!_model->hasLogin());
    QVERIFY(!_model->userEntity());
}

void UserModelTest::guardsOpenTheRightScreen_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("guard");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<int>("actionRuns");
    const QStringList login{QStringLiteral("login")};
    QTest::newRow("checkHasLogin, logged out") << false << u"check"_qs << login << 0;
    QTest::newRow("checkHasLogin, logged in") << true << u"check"_qs << QStringList{} << 1;
    QTest::newRow("forUserCerter, logged out") << false << u"userCenter"_qs << login << 0;
    QTest::newRow("forUserCerter, logged in") << true << u"userCenter"_qs << QStringList{u"userCenter"_qs} << 0;
    QTest::newRow("forPlan, logged out") << false << u"plan"_qs << login << 0;
    QTest::newRow("forPlan, logged in") << true << u"plan"_qs << QStringList{u"plan"_qs} << 0;
}

void UserModelTest::guardsOpenTheRightScreen() {
    QFETCH(bool, loggedIn);
    QFETCH(QString, guard);
    QFETCH(QStringList, opened);
    QFETCH(int, actionRuns);
    if (loggedIn) {
        QVERIFY(await(_preferences->writeToken(u"t0k3n"_qs)));
    }
    await(_model->refreshData());
    int runs = 0;
    QObject screen;
    if (guard == u"check") {
        await(_model->checkHasLogin(&screen, [&runs]() -> QCoro::Task<> {
            ++runs;
            co_return;
        }));
    } else if (guard == u"userCenter") {
        await(_model->forUserCerter(&screen));
    } else {
        await(_model->forPlan(&screen));
    }
    QCOMPARE(_navigation->opened, opened);
    QCOMPARE(runs, actionRuns);
}

namespace {

// The login and the user record of the loopback service, and what the record call was sent with.
struct AccountService {
    QByteArray login;
    QByteArray info = R"({"data":{"email":"ada@example.com","level":2,"setMealExpiredTime":"2027-01-01"}})";
    QByteArray reset = R"({"success":true})";
    QList<QByteArray> paths;
    std::optional<QByteArray> infoAuthorization;

    void serve(ApiTestEnvironment& env) {
        env.server.setHandler([this](const RecordedRequest& request) {
            paths << request.path();
            if (request.path() == "/user/info") {
                infoAuthorization = request.header("Authorization");
                return TestResponse::json(info);
            }
            return TestResponse::json(request.path() == "/auth/login" ? login : reset);
        });
    }
};

} // namespace

void UserModelTest::logInStoresTokenThenRecord_data() {
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("info");
    // "ok", "refused:" and the message, or "failed".
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("tokenKept");
    const QByteArray record = R"({"data":{"email":"ada@example.com","level":2,"setMealExpiredTime":"2027-01-01"}})";
    QTest::newRow("accepted") << QByteArray(R"({"success":true,"data":{"access_token":"tok"}})") << record
                              << QStringLiteral("ok") << true;
    QTest::newRow("refused") << QByteArray(R"({"success":false,"msg":"密码错误"})") << record
                             << QStringLiteral("refused:密码错误") << false;
    QTest::newRow("not an envelope") << QByteArray(R"({"code":502})") << record << QStringLiteral("failed") << false;
    // The token stays once stored, as on the screens.
    QTest::newRow("record unreadable") << QByteArray(R"({"success":true,"data":{"access_token":"tok"}})")
                                       << QByteArray(R"({"data":[]})") << QStringLiteral("failed") << true;
}

void UserModelTest::logInStoresTokenThenRecord() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, info);
    QFETCH(QString, outcome);
    QFETCH(bool, tokenKept);
    ApiTestEnvironment env;
    AccountService service;
    service.login = login;
    service.info = info;
    service.serve(env);
    UserModel model(env.preferences, env.users);
    QSignalSpy changed(&model, &BaseModel::changed);
    QString found = QStringLiteral("ok");
    try {
        await(model.logIn(QStringLiteral("ada@example.com"), QStringLiteral("secret")));
    } catch (const ServiceRefusal& refusal) {
        found = QStringLiteral("refused:") + QString::fromUtf8(refusal.what());
    } catch (const AppError&) {
        found = QStringLiteral("failed");
    }
    QCOMPARE(found, outcome);
    QCOMPARE(await(env.preferences.readToken()),
             tokenKept ? std::optional<QString>(QStringLiteral("tok")) : std::nullopt);
    if (!tokenKept) {
        QCOMPARE(service.paths, QList<QByteArray>{"/auth/login"});
        QTest::qWait(0);
        QCOMPARE(changed.count(), 0);
        return;
    }
    // The record is read with the new token.
    QCOMPARE(service.paths, (QList<QByteArray>{"/auth/login", "/user/info"}));
    QCOMPARE(service.infoAuthorization, std::optional<QByteArray>("bearer tok"));
    if (outcome == u"ok") {
        // Stored, then read back by the refreshes it starts.
        QTRY_VERIFY(model.hasLogin());
        QTRY_COMPARE(Prefs::userInfo.get(env.preferences).value_or(UserEntity{}).level, 2);
        QTRY_COMPARE(model.userEntity().value_or(UserEntity{}).email, std::string("ada@example.com"));
        QCOMPARE(model.userEntity()->setMealExpiredTime, std::string("2027-01-01"));
    }
}

void UserModelTest::aPasswordResetConfirmsWithoutKeepingTheToken_data() {
    QTest::addColumn<QByteArray>("reset");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QString>("outcome");
    const QByteArray accepted = R"({"success":true,"data":{"access_token":"tok"}})";
    QTest::newRow("confirmed") << QByteArray(R"({"success":true})") << accepted << QStringLiteral("ok");
    QTest::newRow("confirming login refused")
        << QByteArray(R"({"success":true})") << QByteArray(R"({"success":false,"msg":"x"})") << QStringLiteral("ok");
    QTest::newRow("confirming login failed")
        << QByteArray(R"({"success":true})") << QByteArray("not json") << QStringLiteral("ok");
    QTest::newRow("reset refused") << QByteArray(R"({"success":false,"msg":"验证码错误"})") << accepted
                                   << QStringLiteral("refused:验证码错误");
}

void UserModelTest::aPasswordResetConfirmsWithoutKeepingTheToken() {
    QFETCH(QByteArray, reset);
    QFETCH(QByteArray, login);
    QFETCH(QString, outcome);
    ApiTestEnvironment env;
    AccountService service;
    service.login = login;
    service.reset = reset;
    service.serve(env);
    UserModel model(env.preferences, env.users);
    QString found = QStringLiteral("ok");
    try {
        await(model.resetPassword(QStringLiteral("ada@example.com"), QStringLiteral("new-secret"),
                                  QStringLiteral("1234")));
    } catch (const ServiceRefusal& refusal) {
        found = QStringLiteral("refused:") + QString::fromUtf8(refusal.what());
    }
    QCOMPARE(found, outcome);
    const QList<QByteArray> sent = outcome == u"ok" ? QList<QByteArray>{"/auth/retrievePassword", "/auth/login"}
                                                    : QList<QByteArray>{"/auth/retrievePassword"};
    QCOMPARE(service.paths, sent);
    QCOMPARE(await(env.preferences.readToken()), std::nullopt);
    QVERIFY(!model.hasLogin());
}

QUORINE_TEST_MAIN(UserModelTest)
#include "user_model_test.moc"
