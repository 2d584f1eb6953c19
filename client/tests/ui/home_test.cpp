/*
 * Drives the home screen end to end through Qt Test. It covers start-up against a local demo
 * service or an unreachable one, reuse and refresh of the stored node list, the power button's
 * flow and its result toasts, the agreement sheet, the start-up dialogs, and a few pure helpers.
 * HomeWindow builds the window and watches for start-up to settle, ServiceAway makes every API
 * address fail fast, firstStart runs a full logged-in start so that a later start finds stored
 * data, and pressPowerAndWait gathers what one press reported. Most tests set up a service and
 * preferences, open a HomeWindow, wait for start-up, and then check models, toasts and overlays.
 */
#include "core/account/user_model.h"
#include "core/api/app_urls.h"
#include "core/api/user_service.h"
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/base/deployment_settings.h"
#include "core/model_registry.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/preferences.h"
#include "core/prefs/shared_preferences_util.h"
#include "shell/routers.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/account/login_page.h"
#include "ui/home/connection_result.h"
#include "ui/home/coupon_dialog.h"
#include "ui/home/home_mode.h"
#include "ui/home/home_node.h"
#include "ui/home/home_page.h"
#include "ui/home/home_widget.h"
#include "ui/home/notice_dialog.h"
#include "ui/home/vpn_agreement_sheet.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/look.h"
#include "ui/kit/navigator.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/kit/router.h"
#include "ui/kit/sail_app.h"
#include "ui/kit/start_page.h"
#include "ui/kit/title_bar.h"
#include "ui/kit/toast.h"

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QToolButton>

using namespace screentest;

namespace {

// The start page in a 420 x 700 window: the registry, the main application and its home frame, as the program
// runs them.
struct HomeWindow : ScreenWindow {
    // Created in the constructor, before any event loop runs, so a startUpSettled emitted early in
    // start-up is still counted; QSignalSpy::wait only waits for a new emission, so waitForStartUp
    // checks the count first.
    std::unique_ptr<QSignalSpy> settled;

    explicit HomeWindow(ScreenContext& screens) : ScreenWindow(screens) {
        settled = std::make_unique<QSignalSpy>(page()->state(), &HomePageState::startUpSettled);
    }
    // The home page is the navigator's first widget; qobject_cast gives null if it is not a
    // HomePage, and panel() and state() then dereference that result.
    HomePage* page() const { return qobject_cast<HomePage*>(navigator()->widget(0)); }
    HomeWidget* panel() const { return page()->homeWidget(); }
    HomeWidgetState* state() const { return panel()->state(); }
    // True at once if start-up already settled; otherwise blocks for up to 30 s until one emission
    // arrives.
    bool waitForStartUp() { return settled->count() > 0 || settled->wait(30000); }
    // Start-up settled with a node chosen, and the dialogs it opened are closed.
    bool waitForNodeChoice() {
        // Fails if start-up never settles within 30 s, or if it settles without the ServerModel
        // holding a selected server.
        if (!waitForStartUp() || !model<ServerModel>().selectServerEntity()) {
            return false;
        }
        // The notice and coupon dialogs opened at start-up would otherwise sit over the panel and
        // catch later clicks.
        closeOverlays();
        return true;
    }
};

// No service: nothing answers on the default address and the fallback address accepts and hangs up at once.
// `ready` is false when the fallback port is taken (a local service runs there).
struct ServiceAway {
    // Lives as long as the object, so the fallback port stays held and hangs up on callers for the
    // whole test.
    QTcpServer hangUp;
    bool ready = false;

    // Port 0 makes the OS pick a free port, and the API base is pointed at it. Closing the
    // listener afterwards means connections there are refused instead of accepted.
    explicit ServiceAway(AppContext& app) {
        QTcpServer closed;
        if (!closed.listen(QHostAddress::LocalHost, 0)) {
            return;
        }
        app.http().setApiBase(QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort()));
        closed.close();
        // Listens on the port of the configured fallback URL; ready stays false when that port is
        // already bound, and callers then QSKIP.
        ready = hangUp.listen(QHostAddress::LocalHost, QUrl(app.settings().apiFallbackUrl).port());
        // Aborts every queued connection in a loop, since one newConnection can stand for several
        // pending sockets, so each fallback request fails at once rather than waiting for a
        // timeout.
        QObject::connect(&hangUp, &QTcpServer::newConnection, &hangUp, [this] {
            while (QTcpSocket* socket = hangUp.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
    }
};

// A logged-in start against the demo service that runs to its end, so that the next start finds what it stored;
// the node list it showed.
std::vector<ServerEntity> firstStart(ScreenContext& screens, const LocalService&) {
    logIn(screens.app, "demo@quorine.dev", "quorine-demo");
    HomeWindow home(screens);
    // An empty result covers both a start that never chose a node and one that showed stored data,
    // which a first start must not do; callers then fail their size check of 3.
    if (!home.waitForNodeChoice() || home.page()->state()->showsStored()) {
        return {};
    }
    return home.panel()->nodeRow()->state()->nodeList();
}

void pressPower(HomeWindow& home) {
    // The click point is the centre of the button's own rect, in the button's local coordinates,
    // as QTest::mouseClick expects.
    QTest::mouseClick(home.panel()->powerButton(), Qt::LeftButton, {}, home.panel()->powerButton()->rect().center());
}

// What one press of the power button led to, once its flow settled: the codes it reported and the toasts shown.
struct PressOutcome {
    bool settled = false;
    QList<int> codes;
    QStringList toasts;
};

// Counts the toasts and attaches both spies before the press, so that signals emitted during the
// click itself are caught and only the press's own toasts are returned. If nothing is toggled, as
// when the login has expired, codes stays empty.
PressOutcome pressPowerAndWait(HomeWindow& home) {
    const int toastsBefore = home.toasts.messages.size();
    QSignalSpy settled(home.state(), &HomeWidgetState::powerFlowSettled);
    QSignalSpy toggled(home.state(), &HomeWidgetState::toggled);
    pressPower(home);
    PressOutcome outcome;
    // The count check covers a flow that settles synchronously inside the click; otherwise it
    // waits up to 20 s.
    outcome.settled = settled.count() > 0 || settled.wait(20000);
    for (const QList<QVariant>& arguments : toggled) {
        // The first argument of each toggled emission is the result code of that toggle.
        outcome.codes << arguments.at(0).toInt();
    }
    // Only toasts added by the press: with 2 toasts before and 4 after, mid(2) returns the last
    // two.
    outcome.toasts = home.toasts.messages.mid(toastsBefore);
    return outcome;
}

} // namespace

// Each private slot is a Qt Test function; a slot ending in _data supplies the rows for the test
// of the same name, which reads them with QFETCH.
class HomeTest : public screentest::ScreenTest {
    Q_OBJECT

private slots:
    // With no service, every start-up fetch toasts its own network error, yet the stored token
    // keeps the user logged in and no overlay opens.
    void withoutServiceEachStepReportsItsOwnFailureInOrder() {
        ServiceAway away(app());
        if (!away.ready) {
            QSKIP("the fallback address of the development settings is in use (a local service is running)");
        }
        // A stored token makes the start-up take the logged-in path, so the node list and side
        // fetches are all attempted.
        storeToken(app(), QStringLiteral("token-of-an-earlier-run"));

        HomeWindow home(screens());
        QVERIFY(home.waitForStartUp());
        // The power panel's upgrade check runs beside the start-up and fails too.
        QTRY_VERIFY(home.model<UpgradeModel>().checks() >= 1);
        // The upgrade check runs beside start-up and its toast can land anywhere in the list, so
        // it is removed first; removeAll returns the number removed, so exactly one such toast
        // must have appeared.
        QCOMPARE(home.toasts.messages.removeAll(QStringLiteral("[网络错误]版本信息获取失败")), 1);
        // Five remain: two fetches whose order is fixed, followed by three side fetches.
        QCOMPARE(home.toasts.messages.size(), 5);
        QCOMPARE(home.toasts.messages.mid(0, 2),
                 QStringList({QStringLiteral("[网络错误]配置获取失败"), QStringLiteral("[网络错误]节点信息获取失败")}));
        // The three side fetches may finish in any order, so both lists are sorted before they are
        // compared.
        QStringList sideFailures = home.toasts.messages.mid(2);
        sideFailures.sort();
        QStringList expected{QStringLiteral("[网络错误]招牌获取失败"), QStringLiteral("[网络错误]提示信息获取失败"),
                             QStringLiteral("[网络错误]优惠券获取失败")};
        expected.sort();
        QCOMPARE(sideFailures, expected);
        // Every toast still shown over the window must use the error style.
        for (Toast* toast : AppTool::toastsOver(&home.window)) {
            QVERIFY(toast->isError());
        }
        QVERIFY(home.model<UserModel>().hasLogin());
        QVERIFY(home.overlaysWith<QWidget>().isEmpty());
    }

    // The service does not know the stored token, so its node list comes back empty; the user is
    // logged out without a toast, the home page stays on top, and the stored token is removed.
    void anEmptyNodeListLogsOutSilently() {
        LocalService service(app());
        storeToken(app(), QStringLiteral("a-token-the-service-no-longer-knows"));
        HomeWindow home(screens());
        // Login shows first because the stored token is read at start; it is only cleared once the
        // empty list arrives.
        QTRY_VERIFY(home.model<UserModel>().hasLogin());
        QVERIFY(home.waitForStartUp());
        QTRY_VERIFY(!home.model<UserModel>().hasLogin());
        QCOMPARE(home.toasts.messages, QStringList());
        QCOMPARE(home.navigator()->currentWidget(), home.page());
        QCOMPARE(await(preferences().readToken()), std::nullopt);
    }

    // A logged-in start against the demo service shows no toast, selects one of the three nodes,
    // opens one notice and one coupon dialog holding two coupons drawn as two tiles, and loads one
    // banner image.
    void loggedInStartUpOpensTheNoticeAndTheCouponDialog() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        HomeWindow home(screens());
        QVERIFY(home.waitForStartUp());
        QCOMPARE(home.toasts.messages, QStringList());
        QVERIFY(home.model<UserModel>().hasLogin());
        QVERIFY(home.model<ServerModel>().serverEntityList());
        QCOMPARE(home.model<ServerModel>().serverEntityList()->size(), std::size_t(3));
        QVERIFY(home.model<ServerModel>().selectServerEntity());
        const QList<NoticeDialog*> notices = home.overlaysWith<NoticeDialog>();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.front()->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(),
                 QStringLiteral("欢迎使用 Quorine"));
        const QList<OrderFreightDialog*> coupons = home.overlaysWith<OrderFreightDialog>();
        QCOMPARE(coupons.size(), 1);
        QCOMPARE(coupons.front()->coupons().size(), std::size_t(2));
        QCOMPARE(coupons.front()->findChildren<QWidget*>(QStringLiteral("couponTile")).size(), 2);
        QCOMPARE(home.page()->state()->bannerImages().size(), 1);
    }

    // The first run sits in its own scope so its LocalService is gone before the restart; the
    // second start then reaches nothing and has to rely on the stored list.
    void aSecondStartShowsTheStoredNodesAtOnceAndKeepsThemWhenTheRefreshFails() {
        std::vector<ServerEntity> fetched;
        {
            LocalService service(app());
            fetched = firstStart(screens(), service);
            QCOMPARE(fetched.size(), std::size_t(3));
        }
        restart();
        ServiceAway away(app());
        if (!away.ready) {
            QSKIP("the fallback address of the development settings is in use (a local service is running)");
        }
        HomeWindow home(screens());
        // Nothing can answer: what shows comes from the store.
        QTRY_VERIFY(home.page()->state()->showsStored());
        QVERIFY(home.page()->state()->showsData());
        QCOMPARE(*home.model<ServerModel>().serverEntityList(), fetched);
        HomeNodeState* nodes = home.panel()->nodeRow()->state();
        QTRY_COMPARE(nodes->nodeList(), fetched);
        QCOMPARE(home.panel()->nodeRow()->mainText(), QString::fromStdString(fetched.front().name));
        // Without a stored choice, the first stored node is selected.
        QCOMPARE(nodes->selectedPosition(), 0);
        QTRY_VERIFY(home.model<UserModel>().hasLogin());

        // The refresh fails as it does on a first start, and the stored nodes stay on screen.
        QVERIFY(home.waitForStartUp());
        // The failed refresh toasts but leaves the stored list and its selection on screen.
        QVERIFY(home.toasts.messages.contains(QStringLiteral("[网络错误]节点信息获取失败")));
        QCOMPARE(nodes->nodeList(), fetched);
        QCOMPARE(home.panel()->nodeRow()->mainText(), QString::fromStdString(fetched.front().name));
        QVERIFY(home.model<UserModel>().hasLogin());
    }

    // After a first start, the service's region of the second node is changed; on the next start
    // the refreshed list replaces it at index 1, while nodes 0 and 2 keep their names.
    void theRefreshReplacesTheStoredNodes() {
        LocalService service(app());
        const std::vector<ServerEntity> fetched = firstStart(screens(), service);
        QCOMPARE(fetched.size(), std::size_t(3));
        // The node name shown is expected to follow the region column, as the check on index 1
        // shows.
        service.sql(QStringLiteral("UPDATE nodes SET region = '新加坡 改' WHERE id = %1;").arg(fetched[1].id));

        restart();
        std::vector<ServerEntity> stored;
        {
            HomeWindow home(screens());
            QTRY_VERIFY(home.page()->state()->showsStored());
            HomeNodeState* nodes = home.panel()->nodeRow()->state();
            QVERIFY(home.waitForNodeChoice());
            QCOMPARE(nodes->nodeList().size(), std::size_t(3));
            QCOMPARE(nodes->nodeList()[1].name, std::string("新加坡 改"));
            QCOMPARE(nodes->nodeList()[0].name, fetched[0].name);
            QCOMPARE(nodes->nodeList()[2].name, fetched[2].name);
            QCOMPARE(home.toasts.messages, QStringList());
            // Kept so the following start can prove that the refresh was written back to the
            // store.
            stored = nodes->nodeList();
        }
        // The next start shows the fresh list.
        restart();
        HomeWindow next(screens());
        // This start shows the refreshed list straight from the store, before its own refresh
        // completes.
        QTRY_VERIFY(next.page()->state()->showsStored());
        QCOMPARE(*next.model<ServerModel>().serverEntityList(), stored);
        QVERIFY(next.waitForStartUp());
    }

    // Logging out must empty the stored node preference, so the next start has nothing stored to
    // show.
    void logoutForgetsTheStoredNodes() {
        LocalService service(app());
        QCOMPARE(firstStart(screens(), service).size(), std::size_t(3));
        restart();
        {
            HomeWindow home(screens());
            QVERIFY(home.waitForNodeChoice());
            home.model<UserModel>().logout();
            QTRY_VERIFY(!home.model<UserModel>().hasLogin());
        }
        QCOMPARE(Prefs::serverNode.value(preferences()), std::vector<ServerEntity>());
        restart();
        HomeWindow home(screens());
        QVERIFY(home.waitForStartUp());
        QVERIFY(!home.page()->state()->showsStored());
    }

    // Bad stored values: broken JSON, an object instead of an array, an array of numbers, a node
    // (held as a JSON string in the array) without its region, and an empty array.
    void anUnreadableStoredListIsIgnored_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << QStringLiteral("[\"{\\\"id\\\": 1,");
        QTest::newRow("an object") << QStringLiteral("{\"id\": 1}");
        QTest::newRow("numbers") << QStringLiteral("[1, 2]");
        QTest::newRow("a node without its region") << QStringLiteral("[\"{\\\"id\\\": 1}\"]");
        QTest::newRow("empty") << QStringLiteral("[]");
    }

    // The bad value is written after logIn and before the window opens; each row must then behave
    // as a first start, fetching three nodes with no toast and no stored view.
    void anUnreadableStoredListIsIgnored() {
        QFETCH(QString, stored);
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        preferences().setString(PrefKeys::serverNode, stored);
        HomeWindow home(screens());
        QVERIFY(home.waitForNodeChoice());
        // As a first start: the nodes come from the service.
        QVERIFY(!home.page()->state()->showsStored());
        QVERIFY(home.page()->state()->showsData());
        QCOMPARE(home.panel()->nodeRow()->state()->nodeList().size(), std::size_t(3));
        QCOMPARE(home.toasts.messages, QStringList());
    }

    // Pressing opens the sheet and settles the flow without toggling or storing consent; agreeing
    // stores true and starts the toggle. Later presses skip the sheet. The guest account is not a
    // member, so each toggle returns nodeUnavailable and one toast.
    void theAgreementSheetComesOnlyBeforeTheFirstConnect() {
        // The guest is no member: the service refuses the node, so each toggle ends with code 3 and no engine runs.
        LocalService service(app());
        logIn(app(), "guest@quorine.dev", "quorine-guest");
        HomeWindow home(screens());
        QVERIFY(home.waitForStartUp());
        home.closeOverlays();
        // Waits until the start-up dialogs have actually left the window, not only been asked to
        // close.
        QTRY_VERIFY(Overlay::openOver(&home.window).isEmpty());
        const int toastsBefore = home.toasts.messages.size();
        QSignalSpy settled(home.state(), &HomeWidgetState::powerFlowSettled);
        QSignalSpy toggled(home.state(), &HomeWidgetState::toggled);

        pressPower(home);
        // The flow counts as settled when the sheet opens, before any answer is given.
        QTRY_COMPARE(settled.count(), 1);
        const QList<VpnAgreementSheet*> sheets = home.overlaysWith<VpnAgreementSheet>();
        QCOMPARE(sheets.size(), 1);
        QCOMPARE(toggled.count(), 0);
        QVERIFY(!home.state()->agreeState());
        QCOMPARE(preferences().getBool(PrefKeys::vpnAgreeState), std::nullopt);

        sheets.front()->findChild<QPushButton*>(QStringLiteral("agreeButton"))->click();
        QTRY_COMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toInt(), int(AppModel::nodeUnavailable));
        QVERIFY(home.state()->agreeState());
        QCOMPARE(preferences().getBool(PrefKeys::vpnAgreeState), std::optional<bool>(true));
        QTRY_VERIFY(home.overlaysWith<VpnAgreementSheet>().isEmpty());
        QCOMPARE(home.toasts.messages.mid(toastsBefore), QStringList({QStringLiteral("节点不可用")}));

        pressPower(home);
        QTRY_COMPARE(settled.count(), 2);
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(toggled.at(1).at(0).toInt(), int(AppModel::nodeUnavailable));
        // Consent is now stored, so the second press goes straight to the toggle.
        QVERIFY(home.overlaysWith<VpnAgreementSheet>().isEmpty());
        QCOMPARE(home.toasts.messages.mid(toastsBefore),
                 QStringList({QStringLiteral("节点不可用"), QStringLiteral("节点不可用")}));
        QVERIFY(!home.model<AppModel>().connected());
        // Never connected, so the power button keeps its start picture.
        QCOMPARE(home.panel()->powerButton()->pictureName(), QStringLiteral("assets/startvpn.png"));
    }

    // A first run stores the chosen node; with auto-connect turned on, the next start connects by
    // itself without the agreement sheet and without a toast, and leaves consent unset.
    void autoConnectAtFirstShowOpensNoSheetAndShowsNoToast() {
        LocalService service(app());
        logIn(app(), "guest@quorine.dev", "quorine-guest");
        {
            // A first run lists the nodes and stores the chosen one.
            HomeWindow first(screens());
            QVERIFY(first.waitForStartUp());
            QTRY_VERIFY(Prefs::selectServer.get(preferences()).has_value());
        }
        // Flushes widgets of the first window queued with deleteLater, so none of them survive
        // into the restarted app.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        restart();
        // Set after restart and before the window opens, so the new start reads it.
        preferences().setInt(PrefKeys::autoConnect, 1);
        QCOMPARE(preferences().getBool(PrefKeys::vpnAgreeState), std::nullopt);

        HomeWindow home(screens());
        // Attached right after construction, before the event loop runs, so the auto-connect
        // signals emitted during start-up are caught.
        QSignalSpy autoConnected(home.state(), &HomeWidgetState::autoConnected);
        QSignalSpy autoSettled(home.state(), &HomeWidgetState::autoConnectSettled);
        QTRY_COMPARE(autoSettled.count(), 1);
        QCOMPARE(autoConnected.count(), 1);
        // The guest account is refused the node, so the automatic attempt ends with
        // nodeUnavailable, yet no toast is shown for it.
        QCOMPARE(autoConnected.at(0).at(0).toInt(), int(AppModel::nodeUnavailable));
        QVERIFY(home.waitForStartUp());
        QVERIFY(home.overlaysWith<VpnAgreementSheet>().isEmpty());
        QCOMPARE(home.toasts.messages, QStringList());
        QVERIFY(!home.state()->agreeState());
    }

    // The service is away: the node list cannot be fetched, so no node is ever chosen.
    void aPressWithoutAStoredNodeShowsTheNoNodeToast() {
        // The service is away: the node list cannot be fetched, so no node is ever chosen.
        app().http().setApiBase(QStringLiteral("https://127.0.0.1:1"));
        // With a stored token and stored consent, the press skips both the login screen and the
        // agreement sheet.
        storeToken(app(), QStringLiteral("token-of-an-earlier-run"));
        preferences().setBool(PrefKeys::vpnAgreeState, true);
        HomeWindow home(screens());
        QVERIFY(home.waitForStartUp());
        const PressOutcome press = pressPowerAndWait(home);
        QVERIFY(press.settled);
        // The press fetches the node list again; that fails, then it reports noNodeSelected with
        // its own toast.
        QCOMPARE(press.codes, QList<int>{AppModel::noNodeSelected});
        QVERIFY(home.overlaysWith<VpnAgreementSheet>().isEmpty());
        // The user record cannot be refreshed either; that is logged, not shown.
        QCOMPARE(press.toasts,
                 QStringList({QStringLiteral("[网络错误]节点信息获取失败"), QStringLiteral("你还没有选择节点")}));
        QVERIFY(!LoadingView::anyShowing());
    }

    // A node is chosen while the service runs; after the service is dropped, the press's request
    // fails and reports nodeConnectFailed without connecting.
    void aPressAfterTheServiceWentAwayShowsTheConnectFailedToast() {
        auto service = std::make_unique<LocalService>(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        preferences().setBool(PrefKeys::vpnAgreeState, true);
        HomeWindow home(screens());
        QVERIFY(home.waitForNodeChoice());
        service.reset();
        const PressOutcome press = pressPowerAndWait(home);
        QVERIFY(press.settled);
        QCOMPARE(press.codes, QList<int>{AppModel::nodeConnectFailed});
        QCOMPARE(press.toasts, QStringList{QStringLiteral("节点连接失败")});
        QVERIFY(!home.model<AppModel>().connected());
    }

    void engineOutcomesOfAPressShowTheirToasts_data() {
        // When portTaken is true the test keeps its own listener on 7890, so the engine cannot
        // bind it.
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("toast");
        // The engine cannot listen on 7890 and returns while connecting.
        QTest::newRow("engine failed") << true << int(AppModel::engineFailed) << QStringLiteral("节点代理连接失败");
        // The engine runs, but the node's proxy servers are not running, so the connection test fails.
        QTest::newRow("test failed") << false << int(AppModel::nodeTestFailed) << QStringLiteral("代理节点网络不畅");
    }

    // Listening on 7890 first both checks that the port is free and, for the engine-failed row,
    // keeps it occupied; the other row closes it so the engine can bind. A connection stays up
    // only when the engine could start.
    void engineOutcomesOfAPressShowTheirToasts() {
        QFETCH(bool, portTaken);
        QFETCH(int, code);
        QFETCH(QString, toast);
        QTcpServer socksPort;
        if (!socksPort.listen(QHostAddress::LocalHost, 7890)) {
            QSKIP("127.0.0.1:7890 is in use (an engine is running)");
        }
        if (!portTaken) {
            socksPort.close();
        }
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        preferences().setBool(PrefKeys::vpnAgreeState, true);
        HomeWindow home(screens());
        QVERIFY(home.waitForNodeChoice());
        // The panel clears the test switch when it starts; the settings screen turns it on.
        preferences().setInt(PrefKeys::netTest, 1);
        const PressOutcome press = pressPowerAndWait(home);
        QVERIFY(press.settled);
        QCOMPARE(press.codes, QList<int>{code});
        QCOMPARE(press.toasts, QStringList{toast});
        QCOMPARE(home.model<AppModel>().connected(), !portTaken);
        QVERIFY(!LoadingView::anyShowing());
    }

    // A present amount is prefixed with "$"; an absent amount leaves only "$".
    void couponTileShowsTheAmount_data() {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("amount") << QStringLiteral("5.00") << QStringLiteral("$5.00");
        QTest::newRow("absent") << QString() << QStringLiteral("$");
    }

    void couponTileShowsTheAmount() {
        QFETCH(QString, amount);
        QFETCH(QString, text);
        CouponEntity coupon;
        // A null QString marks the absent row, so only non-null rows set the amount.
        if (!amount.isNull()) {
            coupon.amount = amount.toStdString();
        }
        QCOMPARE(OrderFreightDialog::tileText(coupon), text);
    }

    // Four coupons, two with amounts, still give four tiles. Clicks inside the overlays close
    // neither dialog; only each dialog's own button does.
    void noticeAndCouponDialogsCloseOnlyByTheirButtons() {
        QWidget window;
        window.resize(420, 700);
        window.show();
        std::vector<CouponEntity> coupons(4);
        coupons[0].amount = "5.00";
        coupons[2].amount = "20.00";
        NoticeDialog::open(&window, QStringLiteral("公告"), QStringLiteral("内容"));
        OrderFreightDialog::open(&window, coupons);
        QCOMPARE(Overlay::openOver(&window).size(), 2);
        auto* couponDialog = window.findChild<OrderFreightDialog*>();
        QCOMPARE(couponDialog->findChildren<QWidget*>(QStringLiteral("couponTile")).size(), 4);
        QCOMPARE(couponDialog->coupons(), coupons);
        for (Overlay* overlay : Overlay::openOver(&window)) {
            // The point lies in the overlay's top-left corner, in the overlay's own coordinates.
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
        }
        QCOMPARE(Overlay::openOver(&window).size(), 2);
        couponDialog->findChild<QPushButton*>(QStringLiteral("couponTake"))->click();
        QCOMPARE(Overlay::openOver(&window).size(), 1);
        auto* notice = window.findChild<NoticeDialog*>();
        QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("公告"));
        notice->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
        QVERIFY(Overlay::openOver(&window).isEmpty());
    }

    // A logged-out press settles the flow and pushes the login page, with no sheet and no loading
    // view left open.
    void powerPressWhileLoggedOutOpensTheLoginScreen() {
        app().http().setApiBase(QStringLiteral("https://127.0.0.1:1"));
        HomeWindow home(screens());
        QSignalSpy settled(home.state(), &HomeWidgetState::powerFlowSettled);
        QVERIFY(!home.model<UserModel>().hasLogin());
        QCOMPARE(home.panel()->powerButton()->pictureName(), QStringLiteral("assets/startvpn.png"));
        QTest::mouseClick(home.panel()->powerButton(), Qt::LeftButton, {},
                          home.panel()->powerButton()->rect().center());
        QTRY_COMPARE(settled.count(), 1);
        QTRY_VERIFY(home.top<LoginPage>() != nullptr);
        QVERIFY(home.overlaysWith<VpnAgreementSheet>().isEmpty());
        QVERIFY(!LoadingView::anyShowing());
    }

    // Codes 0 and 1, an unknown code and a negative code give an empty string; every other row
    // maps to its own toast text.
    void resultCodesMapToTheirToasts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("toast");
        QTest::newRow("done") << 0 << QString();
        QTest::newRow("busy") << 1 << QString();
        QTest::newRow("no node") << 2 << QStringLiteral("你还没有选择节点");
        QTest::newRow("unavailable") << 3 << QStringLiteral("节点不可用");
        QTest::newRow("connect failed") << 4 << QStringLiteral("节点连接失败");
        QTest::newRow("engine failed") << 9 << QStringLiteral("节点代理连接失败");
        QTest::newRow("test failed") << 10 << QStringLiteral("代理节点网络不畅");
        QTest::newRow("choice not stored") << 11 << QStringLiteral("[网络错误]节点连接失败");
        QTest::newRow("unknown") << 7 << QString();
        QTest::newRow("negative") << -1 << QString();
    }

    void resultCodesMapToTheirToasts() {
        QFETCH(int, code);
        QFETCH(QString, toast);
        QCOMPARE(connectionResultText(code), toast);
    }

    // Hours are not taken modulo 24 and can run past two digits: 3909 = 1 h + 5 min + 9 s gives
    // 01:05:09, 90061 = 25 h + 61 s gives 25:01:01, and 360000 gives 100:00:00.
    void elapsedTextCountsHoursWithoutWrapping_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00");
        QTest::newRow("mixed") << qint64(3909) << QStringLiteral("01:05:09");
        QTest::newRow("ten seconds") << qint64(10) << QStringLiteral("00:00:10");
        QTest::newRow("ten hours") << qint64(36'000) << QStringLiteral("10:00:00");
        QTest::newRow("a day and more") << qint64(90'061) << QStringLiteral("25:01:01");
        QTest::newRow("hundred hours") << qint64(360'000) << QStringLiteral("100:00:00");
    }

    void elapsedTextCountsHoursWithoutWrapping() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(HomeWidgetState::elapsedText(seconds), text);
    }

    // Start-up resets netTest and globalMode to 0 and starts a 1 s status timer and a 60 s refresh
    // timer; calling updateStatus directly shows the idle labels without waiting for a tick.
    void panelPreparesItsPreferencesAndTimers() {
        app().http().setApiBase(QStringLiteral("https://127.0.0.1:1"));
        preferences().setInt(PrefKeys::netTest, 1);
        HomeWindow home(screens());
        // Polled because the reset happens after construction, once start-up runs.
        QTRY_COMPARE(preferences().getInt(PrefKeys::netTest), std::optional<qint64>(0));
        QTRY_COMPARE(preferences().getInt(PrefKeys::globalMode), std::optional<qint64>(0));
        QCOMPARE(home.state()->statusTimer().interval(), 1000);
        QVERIFY(home.state()->statusTimer().isActive());
        QCOMPARE(home.state()->refreshTimer().interval(), 60'000);
        QVERIFY(home.state()->refreshTimer().isActive());
        home.state()->updateStatus();
        QCOMPARE(home.panel()->statusLabel()->text(), QStringLiteral("未连接"));
        QCOMPARE(home.panel()->elapsedLabel()->text(), QStringLiteral("00:00:00"));
        QCOMPARE(home.panel()->modeRow()->mainText(), QStringLiteral("智能模式"));
        QCOMPARE(home.panel()->nodeRow()->mainText(), QStringLiteral("选择连接节点"));
        QVERIFY(home.panel()->upgradeLabel()->isHidden());
        QVERIFY(home.panel()->upgradeProgress()->isHidden());
    }

    // Escape and Back each emit backedToDesktop once, and popping a navigator that holds only the
    // home page leaves that page visible.
    void theBackActionGoesToTheDesktopAndTheHomeScreenStays() {
        app().http().setApiBase(QStringLiteral("https://127.0.0.1:1"));
        HomeWindow home(screens());
        QSignalSpy backed(&home.model<AppModel>(), &AppModel::backedToDesktop);
        QTest::keyClick(home.panel(), Qt::Key_Escape);
        QTest::keyClick(home.panel(), Qt::Key_Back);
        QCOMPARE(backed.count(), 2);
        home.navigator()->pop();
        QCOMPARE(home.navigator()->count(), 1);
        QCOMPARE(home.navigator()->currentWidget(), home.page());
        QVERIFY(home.page()->isVisible());
    }

    void theApiAddressFollowsWhereTheUserIs_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("overseas");
        QTest::newRow("abroad") << QStringLiteral("--abroad") << true;
        QTest::newRow("in China") << QStringLiteral("--in-china") << false;
    }

    // The flag passed to LocalService decides the location it reports; abroad, the API base
    // becomes the fixed overseas URL, and otherwise it stays at the service's own address.
    void theApiAddressFollowsWhereTheUserIs() {
        QFETCH(QString, where);
        QFETCH(bool, overseas);
        // The what-is-my-IP services and the overseas address are fixed in the development settings: the service
        // must answer there.
        const QUrl fixed(app().settings().apiOverseasUrl);
        QTcpServer probe;
        // Binding briefly checks that the fixed port is free, then releases it so LocalService can
        // listen there.
        if (!probe.listen(QHostAddress::LocalHost, quint16(fixed.port()))) {
            QSKIP("the development settings' port is in use (a local service is running)");
        }
        probe.close();
        LocalService service(app(), {where}, fixed.port());
        HomeWindow home(screens());
        QVERIFY(home.waitForStartUp());
        QCOMPARE(app().http().apiBase(), overseas ? app().settings().apiOverseasUrl : service.baseUrl());
    }

    // Start-up cannot reach the service, so no node is chosen; by the press the service is back
    // but rejects the token, so the press toggles nothing, toasts the login failure, logs out and
    // opens the login page.
    void anEmptyNodeListOnAPressLogsOut() {
        // Start-up cannot reach the service, so no node is chosen; by the press the service is back, but it no
        // longer knows the token.
        app().http().setApiBase(QStringLiteral("https://127.0.0.1:1"));
        storeToken(app(), QStringLiteral("a-token-the-service-no-longer-knows"));
        HomeWindow home(screens());
        QVERIFY(home.waitForStartUp());
        QVERIFY(!home.model<ServerModel>().selectServerEntity());
        LocalService service(app());
        const PressOutcome press = pressPowerAndWait(home);
        QVERIFY(press.settled);
        QCOMPARE(press.codes, QList<int>());
        QCOMPARE(press.toasts, QStringList{QStringLiteral("登录失效，请重新登录")});
        QTRY_VERIFY(!home.model<UserModel>().hasLogin());
        QTRY_VERIFY(home.top<LoginPage>() != nullptr);
        QVERIFY(!LoadingView::anyShowing());
    }

    // Tapping outside the sheet closes it without starting a toggle or storing consent.
    void aTapOutsideTheAgreementSheetStoresAndStartsNothing() {
        LocalService service(app());
        logIn(app(), "guest@quorine.dev", "quorine-guest");
        HomeWindow home(screens());
        QVERIFY(home.waitForNodeChoice());
        QTRY_VERIFY(Overlay::openOver(&home.window).isEmpty());
        // The press only opens the sheet, so its outcome holds no toasts; the check on
        // press.toasts comes later.
        const PressOutcome press = pressPowerAndWait(home);
        QCOMPARE(home.overlaysWith<VpnAgreementSheet>().size(), 1);
        // Created after the press, so only a toggle started by the tap would be counted.
        QSignalSpy toggled(home.state(), &HomeWidgetState::toggled);
        QTest::mouseClick(Overlay::openOver(&home.window).front(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(home.overlaysWith<VpnAgreementSheet>().isEmpty());
        // Gives a deferred toggle 200 ms to start before the count is checked.
        QTest::qWait(200);
        QCOMPARE(toggled.count(), 0);
        QCOMPARE(preferences().getBool(QString(PrefKeys::vpnAgreeState)), std::nullopt);
        QVERIFY(!home.state()->agreeState());
        QCOMPARE(press.toasts, QStringList());
    }

    // The toggle task is started but not awaited, so the model stays collecting; each updateStatus
    // call then moves the status text to its next dot pattern, and once the task finishes the idle
    // text returns.
    void theStatusBlinksWhileConnecting() {
        LocalService service(app());
        logIn(app(), "guest@quorine.dev", "quorine-guest");
        HomeWindow home(screens());
        QVERIFY(home.waitForNodeChoice());
        AppModel& app = home.model<AppModel>();
        QCoro::Task<int> toggle = app.togglePowerButton();
        QVERIFY(app.isCollecting());
        home.state()->updateStatus();
        QCOMPARE(home.panel()->statusLabel()->text(), QStringLiteral("连接.. "));
        home.state()->updateStatus();
        QCOMPARE(home.panel()->statusLabel()->text(), QStringLiteral("连接..."));
        QCOMPARE(home.panel()->elapsedLabel()->text(), QStringLiteral("00:00:00"));
        QCOMPARE(await(std::move(toggle)), int(AppModel::nodeUnavailable));
        home.state()->updateStatus();
        QCOMPARE(home.panel()->statusLabel()->text(), QStringLiteral("未连接"));
    }

    // The node's proxy servers are not running: once the periodic probe has found that the connection forwards
    // nothing, the panel says so instead of "已连接"; the connection stays up until the user ends it.
    void aConnectionThatForwardsNothingIsShownAsSuch() {
        QTcpServer socksPort;
        if (!socksPort.listen(QHostAddress::LocalHost, 7890)) {
            QSKIP("127.0.0.1:7890 is in use (an engine is running)");
        }
        socksPort.close();
        // A 200 ms watch interval lets the forwarding probe run many times within the 15 s wait
        // below.
        app().models().get<AppModel>().setWatchInterval(200);
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        HomeWindow home(screens());
        QVERIFY(home.waitForNodeChoice());
        AppModel& app = home.model<AppModel>();
        // With 7890 free, the engine starts and the toggle returns done, even though the node's
        // proxy servers are not running.
        QCOMPARE(await(app.togglePowerButton()), int(AppModel::done));
        home.state()->updateStatus();
        QCOMPARE(home.panel()->statusLabel()->text(), QStringLiteral("已连接"));
        const auto statusColour = [&home] {
            return home.panel()->statusLabel()->palette().color(QPalette::WindowText);
        };
        QCOMPARE(statusColour(), Look::textMuted);

        // Polls until the periodic probe has marked the connection as not forwarding.
        QTRY_VERIFY_WITH_TIMEOUT(!app.forwarding(), 15000);
        home.state()->updateStatus();
        QCOMPARE(home.panel()->statusLabel()->text(), QStringLiteral("连接异常"));
        QCOMPARE(statusColour(), Look::couponRed);
        // A connection that forwards nothing is still counted as connected; only the second toggle
        // ends it.
        QVERIFY(app.connected());
        QCOMPARE(await(app.togglePowerButton()), int(AppModel::done));
        home.state()->updateStatus();
        QCOMPARE(home.panel()->statusLabel()->text(), QStringLiteral("未连接"));
        QCOMPARE(statusColour(), Look::textMuted);
    }

    // The minute refresh fetches the user record only when the stored one has no expiry, and a
    // failed fetch shows no toast.
    void theMinuteRefreshFetchesOnlyWithoutAnExpiryAndNeverToasts() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        HomeWindow home(screens());
        QVERIFY(home.waitForNodeChoice());
        UserModel& user = home.model<UserModel>();
        QTRY_VERIFY(user.hasLogin());
        // The placeholder has an expiry, so the refresh leaves it in place and its email shows no
        // fetch took place.
        UserEntity placeholder;
        placeholder.email = "placeholder";
        placeholder.setMealExpiredTime = "2099-01-01 00:00:00";
        user.setUserInfo(placeholder);
        await(home.state()->refreshUserRecord());
        QCOMPARE(user.userEntity()->email, std::string("placeholder"));

        // With the expiry cleared, the refresh fetches and the service's email replaces the
        // placeholder.
        placeholder.setMealExpiredTime.clear();
        user.setUserInfo(placeholder);
        await(home.state()->refreshUserRecord());
        QCOMPARE(user.userEntity()->email, std::string("demo@quorine.dev"));

        // Offline, the refresh fails without a toast (it would come every minute).
        placeholder.setMealExpiredTime.clear();
        user.setUserInfo(placeholder);
        const int toastsBefore = int(home.toasts.messages.size());
        // Port 1 on localhost does not answer, so this refresh fails and the placeholder stays.
        app().http().setApiBase(QStringLiteral("https://127.0.0.1:1"));
        await(home.state()->refreshUserRecord());
        QCOMPARE(user.userEntity()->email, std::string("placeholder"));
        QCOMPARE(home.toasts.messages.mid(toastsBefore), QStringList());
    }
};

// HomeTest declares Q_OBJECT inside a .cpp, so the moc output included right after supplies its
// meta-object code.
QUORINE_TEST_MAIN(HomeTest)
#include "home_test.moc"
