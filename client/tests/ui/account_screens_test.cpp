// Walks through the account screens, sheets and dialogs in a real X window against the local service and keeps a
// picture of each (taken from the X server) in the folder named by SCREENS_OUT, for the docs and for review.
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/prefs/preferences.h"
#include "shell/routers.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/account/code_countdown.h"
#include "ui/account/consent_sheet.h"
#include "ui/account/login_page.h"
#include "ui/account/my_device_page.h"
#include "ui/account/register_page.h"
#include "ui/account/resetpass_page.h"
#include "ui/account/user_center.h"
#include "ui/home/app_list_page.h"
#include "ui/home/flag_view.h"
#include "ui/home/home_mode.h"
#include "ui/home/home_node.h"
#include "ui/home/home_web.h"
#include "ui/home/home_widget.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/my_web_view_widget.h"
#include "ui/kit/web_panel.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

using namespace screentest;

namespace {

// Listens on port 0 so the system picks a free loopback port, and returns that number. The probe
// closes when it goes out of scope, so nothing listens on the returned port afterwards.
// homeNodeLatencies points its last node there to get a connect that fails.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Each test slot builds its own LocalService and ScreenWindow on the stack, so both last only
// until the slot returns. It brings the window to a state through routes, clicks and model calls,
// then saves a picture with shoot. Sheets and dialogs are closed with closeOverlays before the
// next screen is opened, so each picture shows one overlay at most.
class ScreensTour : public screentest::ScreenTest {
    Q_OBJECT

    QDir _out;

    // Every picture goes into the folder set in initTestCase. shootWindow fails the test on a null
    // grab, on a size other than 420×700 logical pixels, or on a nearly single-coloured picture.
    void shoot(ScreenWindow& screen, const QString& name) { shootWindow(screen.window, _out, name); }

    // How many pixels of the panel's page area the X server shows in other than the page's white: the page's
    // window is another process's, embedded, and the widgets alone would leave the area white.
    static int pagePixels(ScreenWindow& screen, const WebPanel& panel) {
        // grabWindow returns device pixels, so the view's logical position and size are scaled by
        // the ratio. At ratio 2, a view at (0, 100) of 420×500 becomes the rectangle (0, 200) of
        // 840×1000.
        const qreal ratio = screen.window.devicePixelRatio();
        const QRect area(panel.view()->mapTo(&screen.window, QPoint()) * ratio, panel.view()->size() * ratio);
        // The picture is grabbed from the screen rather than rendered from the widgets, so the
        // embedded page's pixels are part of it.
        const QImage picture = screen.window.screen()->grabWindow(screen.window.winId()).toImage().copy(area);
        int drawn = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // Every pixel that is not exactly white counts. homePanels needs more than 100 of
                // them to accept that the page really drew.
                drawn += picture.pixelColor(x, y) != Qt::white ? 1 : 0;
            }
        }
        return drawn;
    }

    // The home panel once start-up has settled and the node row shows the chosen node; null if it never did.
    static HomeWidget* filledHome(ScreenWindow& screen) {
        screen.settleHome();
        // The navigator's first widget is taken as the home page. The cast gives null for any
        // other type, and the next line would then dereference it.
        HomeWidget* panel = qobject_cast<HomePage*>(screen.navigator()->widget(0))->homeWidget();
        // Polls for up to 5 s until the node row reports it is filled. On a timeout it returns
        // null, and the callers' QVERIFY then fails the test.
        return QTest::qWaitFor([panel] { return panel->nodeRow()->state()->filled(); }, 5000) ? panel : nullptr;
    }

private slots:
    void initTestCase() {
        ScreenTest::initTestCase();
        // One hour per tick, so the send-code countdown never moves by itself during a run.
        // credentialScreens advances it with tick() when a picture needs a number.
        timings().codeTickMs = 3'600'000;
        // Without SCREENS_OUT, pictures go to "screens" relative to the working directory. mkpath
        // creates the folder if it is missing and fails the test if it cannot.
        _out.setPath(qEnvironmentVariable("SCREENS_OUT", QStringLiteral("screens")));
        QVERIFY(_out.mkpath(QStringLiteral(".")));
    }

    void credentialScreens() {
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* login = screen.open<LoginPage>(QStringLiteral("/login"));
        login->emailInput()->setText(QStringLiteral("demo@quorine.dev"));
        login->passwordInput()->setText(QStringLiteral("quorine-demo"));
        shoot(screen, QStringLiteral("login"));
        // No consent is stored yet, so the submit opens the consent sheet instead of sending. The
        // next picture shows that sheet.
        login->submitButton()->click();
        shoot(screen, QStringLiteral("login-consent-sheet"));
        screen.closeOverlays();

        auto* registration = screen.open<RegisterPage>(QStringLiteral("/register"));
        registration->emailInput()->setText(QStringLiteral("new-user@quorine.dev"));
        // The spy is attached before the click, so a send that settles at once is still counted.
        QSignalSpy sent(registration->state(), &CredentialState::sendCodeSettled);
        registration->sendCodeButton()->click();
        QVERIFY(settled(sent));
        // countdown() gives a const pointer, hence the cast. One tick moves the button from its
        // resting label to 59, which the picture is meant to show.
        const_cast<CodeCountdown*>(registration->state()->countdown())->tick();
        // The code the local service issued for the address is typed in, so the picture shows a
        // complete form.
        registration->codeInput()->setText(service.lastCode(QStringLiteral("new-user@quorine.dev"), 1));
        shoot(screen, QStringLiteral("register-counting"));
        registration->passwordInput()->setText(QStringLiteral("new-password"));
        registration->submitButton()->click();
        shoot(screen, QStringLiteral("register-consent-sheet"));
        screen.closeOverlays();

        // Toasts from the sends above are dismissed, so they do not cover the reset page in its
        // picture.
        for (Toast* toast : AppTool::toastsOver(&screen.window)) {
            toast->dismiss();
        }
        screen.open<ResetPassPage>(QStringLiteral("/resetPass"));
        shoot(screen, QStringLiteral("reset-password"));
    }

    void accountScreens() {
        LocalService service(app());
        // Logging in before the window is built means start-up already finds a login.
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        // Adds a second device row for the same user, so the devices page lists this machine and
        // another one.
        service.sql(QStringLiteral(
            "INSERT INTO devices (user_id, device_id, device_name, device_model, created_at, updated_at) "
            "SELECT id, 'OTHER-DEVICE', 'Office PC', 'Windows', 1700000000, 1700003600 FROM users "
            "WHERE email = 'demo@quorine.dev';"));
        ScreenWindow screen(screens());
        screen.settleHome();
        QTRY_VERIFY(screen.model<UserModel>().hasLogin());
        // User info is fetched from the service and set on the model, so the centre shows the
        // account's details when it is shot.
        screen.model<UserModel>().setUserInfo(await(app().userService().getUserInfo()));
        auto* centre = screen.open<UserCenter>(QStringLiteral("/userCenter"));
        QTRY_VERIFY(centre->showsLoggedIn());
        shoot(screen, QStringLiteral("user-centre"));
        // The logout button only opens the confirm dialog. It is closed by closeOverlays without
        // confirming, so the user is still logged in for the devices page.
        centre->logoutButton()->click();
        shoot(screen, QStringLiteral("logout-dialog"));
        screen.closeOverlays();

        auto* devices = screen.open<MyDevicePage>(QStringLiteral("/myDevice"));
        QSignalSpy loaded(devices->state(), &MyDevicePageState::loaded);
        QVERIFY(settled(loaded));
        shoot(screen, QStringLiteral("devices"));

        // Logging out while the devices page is on top, then popping that page, brings back the
        // centre in its logged-out face.
        screen.model<UserModel>().logout();
        QTRY_VERIFY(!centre->showsLoggedIn());
        screen.navigator()->pop();
        QTRY_COMPARE(screen.top<UserCenter>(), centre);
        shoot(screen, QStringLiteral("user-centre-logged-out"));
        // While logged out, a login-only entry opens a confirm dialog that asks for a login
        // instead of jumping.
        centre->entry(QStringLiteral("Quorine://myOrder"))->click();
        QTRY_COMPARE(screen.overlaysWith<ConfirmDialog>().size(), 1);
        shoot(screen, QStringLiteral("login-dialog"));
    }

    void homePanels() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        ScreenWindow screen(screens());
        HomeWidget* panel = filledHome(screen);
        QVERIFY(panel != nullptr);
        // Waits up to 10 s for the row's flag view to show the flag itself, not its loading or
        // fallback state.
        QTRY_COMPARE_WITH_TIMEOUT(panel->nodeRow()->flag()->shows(), FlagView::Shows::flag, 10000);
        shoot(screen, QStringLiteral("home-logged-in"));

        // The spy is attached before the click, so a flow that settles at once is still counted.
        QSignalSpy opened(panel->nodeRow()->state(), &HomeNodeState::flowSettled);
        QTest::mouseClick(panel->nodeRow(), Qt::LeftButton);
        QVERIFY(settled(opened));
        NodeSheet* nodes = panel->nodeRow()->state()->sheet();
        // Every row's flag must finish loading before the shot, or the picture would show loading
        // placeholders.
        for (int i = 0; i < nodes->rowCount(); ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(nodes->flag(i)->shows() != FlagView::Shows::loading, 10000);
        }
        shoot(screen, QStringLiteral("home-node-sheet"));
        screen.closeOverlays();

        QTest::mouseClick(panel->modeRow(), Qt::LeftButton);
        shoot(screen, QStringLiteral("home-mode-sheet"));
        screen.closeOverlays();

        QTest::mouseClick(panel->hotSitesRow(), Qt::LeftButton);
        QList<MyWebViewWidget*> web;
        // The assignment sits inside the polled condition, so once it holds, web contains the
        // single web overlay.
        QTRY_VERIFY((web = screen.overlaysWith<MyWebViewWidget>()).size() == 1);
        QSignalSpy loaded(web.first()->panel(), &WebPanel::loadSettled);
        QVERIFY(settled(loaded));
        shoot(screen, QStringLiteral("home-hot-sites"));
        // The page is drawn by another process. More than 100 non-white pixels shows it actually
        // rendered in the embedded area.
        QVERIFY(pagePixels(screen, *web.first()->panel()) > 100);
        screen.closeOverlays();

        // Replaces the system's application list with four made-up entries, each with a
        // solid-colour 48×48 PNG icon encoded into memory.
        app().models().get<AppModel>().setAppLister([] {
            std::vector<platform::InstalledApp> apps;
            const std::pair<const char*, QColor> samples[] = {{"Firefox ESR", QColor(0xE6, 0x6B, 0x22)},
                                                              {"LibreOffice Writer", QColor(0x1E, 0x6F, 0xC2)},
                                                              {"Thunderbird", QColor(0x3A, 0x8E, 0xE6)},
                                                              {"终端", QColor(0x33, 0x33, 0x33)}};
            for (const auto& [name, colour] : samples) {
                QImage icon(48, 48, QImage::Format_ARGB32);
                icon.fill(colour);
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                icon.save(&buffer, "PNG");
                // The id is "org.example." plus the name with its spaces removed; a name "A B"
                // gives "org.example.AB".
                const QString id = QStringLiteral("org.example.") + QString::fromUtf8(name).remove(u' ');
                apps.push_back({name, id.toStdString(), bytes.toStdString(), {}});
            }
            return apps;
        });
        // One application, named by its id, is put in the not-allowed preference, so the list
        // shows an entry in that state next to the others.
        Prefs::notAllowAppList.set(preferences(), QStringLiteral("org.example.Thunderbird"));
        // Watched before it is shown: with a lister this quick the list may be shown within the push.
        auto* apps = qobject_cast<AppListPage*>(screens().navigation.build(QStringLiteral("/appListPage")));
        QSignalSpy listed(apps->state(), &AppListPageState::listed);
        screen.navigator()->push(apps);
        QVERIFY(settled(listed));
        shoot(screen, QStringLiteral("app-list"));
    }

    // The node sheet with each node's connect time. The local service lists nodes without endpoints; a service that
    // lists them gives these: loopback listeners, the last node at a closed port, given again once the refresh behind
    // the open sheet has put the service's list in place.
    void homeNodeLatencies() {
        // A loopback listener that accepts connects, so nodes pointed at it get a measured connect
        // time.
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        ScreenWindow screen(screens());
        HomeWidget* panel = filledHome(screen);
        QVERIFY(panel != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(panel->nodeRow()->flag()->shows(), FlagView::Shows::flag, 10000);
        std::vector<ServerEntity> withEndpoints = panel->nodeRow()->state()->nodeList();
        for (ServerEntity& node : withEndpoints) {
            node.host = "127.0.0.1";
            node.port = std::to_string(&node == &withEndpoints.back() ? freePort() : listening.serverPort());
        }
        QSignalSpy opened(panel->nodeRow()->state(), &HomeNodeState::flowSettled);
        QTest::mouseClick(panel->nodeRow(), Qt::LeftButton);
        QVERIFY(settled(opened));
        // Setting the list on the model and notifying its listeners while the sheet is open lets
        // the sheet take the new list, as a refresh would.
        screen.model<ServerModel>().setServerEntityList(withEndpoints);
        screen.model<ServerModel>().notifyListeners();
        // Waits until the row's state holds exactly the list with endpoints before reading rows
        // from the sheet.
        QTRY_COMPARE(panel->nodeRow()->state()->nodeList(), withEndpoints);
        NodeSheet* nodes = panel->nodeRow()->state()->sheet();
        QVERIFY(nodes != nullptr);
        for (int i = 0; i < nodes->rowCount(); ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(nodes->flag(i)->shows() != FlagView::Shows::loading, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(nodes->latencyLabel(i)->isVisible(), 10000);
        }
        // The last node's connect to the closed port fails, so its label reads "超时" instead of a
        // time.
        QCOMPARE(nodes->latencyLabel(nodes->rowCount() - 1)->text(), QStringLiteral("超时"));
        shoot(screen, QStringLiteral("home-node-latencies"));
        screen.closeOverlays();
    }

    // Connected, with traffic: this program is left out of acceleration (a program rule sends it direct, so no node
    // server is needed) and moves data through the engine's SOCKS5 listener; the panel shows the speed.
    void homeConnectedSpeed() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        ScreenWindow screen(screens());
        HomeWidget* panel = filledHome(screen);
        QVERIFY(panel != nullptr);
        QVERIFY(!panel->speedLabel()->isVisible());
        AppModel& app = screen.model<AppModel>();
        // The canonical path of this test binary. The program rule is matched by path, so it has
        // to be this very process.
        const std::string self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString();
        app.setAppLister([self] {
            return std::vector<platform::InstalledApp>{{"Screens", "org.example.Screens", {}, {self}}};
        });
        Prefs::notAllowAppList.set(preferences(), QStringLiteral("org.example.Screens"));
        // Connects through the app model; the call must finish with done before any traffic is
        // sent.
        QCOMPARE(await(app.togglePowerButton()), int(AppModel::done));

        QTcpServer far;
        QVERIFY(far.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        // 7890 is where the engine's SOCKS5 listener takes connections once it is connected.
        client.connectToHost(QHostAddress::LocalHost, 7890);
        QVERIFY(client.waitForConnected(5000));
        // The SOCKS5 greeting offers version 5 with one method, no authentication. The two-byte
        // reply is read and dropped.
        client.write(QByteArray("\x05\x01\x00", 3));
        QTRY_COMPARE(client.bytesAvailable(), 2);
        client.readAll();
        QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
        request.append(char(far.serverPort() >> 8)).append(char(far.serverPort() & 0xff));
        client.write(request);
        // The rule sends this program direct, so the engine itself connects to far; waits up to 10
        // s for that connection.
        QTRY_VERIFY_WITH_TIMEOUT(far.hasPendingConnections(), 10000);
        QTcpSocket* remote = far.nextPendingConnection();
        // The reply to an IPv4 CONNECT is 10 bytes long; its second byte 0 means the connect
        // succeeded.
        QTRY_COMPARE(client.bytesAvailable(), 10);
        QCOMPARE(client.readAll().left(2), QByteArray("\x05\x00", 2));
        // About 1.2 MB/s down and 35 KB/s up, in steps of 50 ms.
        QTimer pump;
        // Each 50 ms tick writes 62 KiB down and 1792 bytes up, and both sides drain what they
        // received. At 20 ticks a second that is 1,269,760 B/s down and 35,840 B/s up.
        connect(&pump, &QTimer::timeout, this, [&] {
            remote->write(QByteArray(62 * 1024, 'd'));
            remote->readAll();
            client.write(QByteArray(1792, 'u'));
            client.readAll();
        });
        pump.start(50);
        // Waits up to 15 s for the speed label to show and to report its rate in MB/s.
        QTRY_VERIFY_WITH_TIMEOUT(
            panel->speedLabel()->isVisible() && panel->speedLabel()->text().contains(QStringLiteral("MB/s")), 15000);
        // The label starts with the download arrow, and the upload part follows after two spaces.
        QVERIFY(panel->speedLabel()->text().startsWith(QStringLiteral("↓ ")));
        QVERIFY(panel->speedLabel()->text().contains(QStringLiteral("  ↑ ")));
        QCOMPARE(panel->statusLabel()->text(), QStringLiteral("已连接"));
        shoot(screen, QStringLiteral("home-connected-speed"));
        pump.stop();
        // Traffic stops and the socket is dropped before disconnecting. Once disconnected, the
        // speed label must hide again.
        client.abort();
        QCOMPARE(await(app.togglePowerButton()), int(AppModel::done));
        QTRY_VERIFY(!panel->speedLabel()->isVisible());
    }

    // Connected, but the node's proxy server is not running here: once probed, the panel says so.
    void homeLinkDown() {
        // A 200 ms watch interval, set on the shared app model before the window is built, so the
        // link is probed soon after connecting.
        app().models().get<AppModel>().setWatchInterval(200);
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        ScreenWindow screen(screens());
        HomeWidget* panel = filledHome(screen);
        QVERIFY(panel != nullptr);
        AppModel& app = screen.model<AppModel>();
        QCOMPARE(await(app.togglePowerButton()), int(AppModel::done));
        // No proxy server for the node runs here, so the probe fails. Within 15 s the status
        // changes to "连接异常".
        QTRY_COMPARE_WITH_TIMEOUT(panel->statusLabel()->text(), QStringLiteral("连接异常"), 15000);
        shoot(screen, QStringLiteral("home-link-down"));
        // Disconnects again, so the engine does not stay running after this slot.
        QCOMPARE(await(app.togglePowerButton()), int(AppModel::done));
    }
};

QUORINE_TEST_MAIN(ScreensTour)
#include "account_screens_test.moc"
