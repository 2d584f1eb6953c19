// A new user's whole journey, in a real X window, against the local service and the proxy servers its nodes point
// at (started by journey.sh): the program is built as main() builds it and driven only by mouse clicks and key
// presses on its widgets. First start, privacy page, home, power button, login with the consent sheet, power
// button again with the data-use sheet, connected through the Trojan node, pages fetched with curl through the
// engine's SOCKS5 and HTTP listener, the VMess node, global mode, disconnect, and "退出" from the tray menu.
// A picture of each screen goes to the folder named by JOURNEY_OUT.
#include "core/app_context.h"
#include "core/account/user_model.h"
#include "core/connection/app_model.h"
#include "core/connection/core_binding.h"
#include "core/base/detach.h"
#include "core/prefs/preferences.h"
#include "shell/app_window.h"
#include "shell/my_app.h"
#include "support/await.h"
#include "support/screen_harness.h"
#include "support/window_steps.h"
#include "ui/account/login_page.h"
#include "ui/home/home_mode.h"
#include "ui/home/home_node.h"
#include "ui/home/home_page.h"
#include "ui/home/home_widget.h"
#include "ui/kit/agreement_sheet.h"
#include "ui/kit/sail_app.h"
#include "ui/kit/look.h"
#include "ui/kit/navigator.h"
#include "ui/kit/overlay.h"
#include "ui/kit/start_page.h"
#include "ui/settings/privacy_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QtTest>

using namespace screentest;

namespace {

constexpr quint16 socksPort = 7890;
// The local service's test page, behind every node's proxy server.
const QString testPage = QStringLiteral("http://127.0.0.1:18080/");

bool listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(300);
}

// How many lines of `path` contain `needle`.
int linesWith(const QString& path, const QByteArray& needle) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return int(file.readAll().count(needle));
}

// Runs curl with `proxyOptions` for the test page while the event loop keeps running; its output, or "" on error.
QByteArray curlThrough(const QStringList& proxyOptions) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), proxyOptions + QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                                  QStringLiteral("10"), testPage});
    if (!curl.waitForStarted(5000)) {
        return {};
    }
    QElapsedTimer timer;
    timer.start();
    while (curl.state() != QProcess::NotRunning && timer.elapsed() < 15000) {
        QTest::qWait(50);
    }
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        qWarning("curl %s: %s", qPrintable(proxyOptions.join(u' ')), curl.readAllStandardError().constData());
        return {};
    }
    return curl.readAllStandardOutput();
}

} // namespace

class JourneyTest : public QObject {
    Q_OBJECT

    // The program's context, as main() builds it; it outlives the window.
    std::unique_ptr<AppContext> _context;
    QPointer<AppWindow> _window;
    MyApp* _app = nullptr;
    QDir _out;
    QString _servers;
    int _picture = 0;

    void shoot(const QString& name) {
        screentest::shootWindow(*_window, _out, QStringLiteral("%1-%2").arg(++_picture, 2, 10, QChar(u'0')).arg(name));
    }
    Navigator* navigator() const {
        auto* main = _window != nullptr ? _window->findChild<SailApp*>() : nullptr;
        return main != nullptr ? main->navigator() : nullptr;
    }
    QWidget* topPage() const { return navigator() != nullptr ? navigator()->currentWidget() : nullptr; }
    HomeWidget* panel() const {
        auto* home = navigator() != nullptr ? qobject_cast<HomePage*>(navigator()->widget(0)) : nullptr;
        return home != nullptr ? home->homeWidget() : nullptr;
    }
    QString status() const { return panel()->statusLabel()->text(); }
    template <typename Model> Model& model() const { return _context->models().get<Model>(); }
    AppContext& app() const { return *_context; }
    SharedPreferencesUtil& preferences() const { return _context->preferences(); }
    AppModel& appModel() const { return model<AppModel>(); }

    // Fetches the test page through the engine, once over SOCKS5 (host name resolved by the engine) and once as an
    // HTTP proxy, and checks that `log` (the proxy server's log) gained a connection for each.
    void pagesArriveThrough(const QString& log, const QByteArray& connectionLine) {
        const int before = linesWith(log, connectionLine);
        const QByteArray overSocks =
            curlThrough({QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:7890")});
        QVERIFY2(overSocks.contains("<html"), overSocks.constData());
        const QByteArray overHttp = curlThrough({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:7890")});
        QVERIFY2(overHttp.contains("<html"), overHttp.constData());
        QTRY_VERIFY_WITH_TIMEOUT(linesWith(log, connectionLine) >= before + 2, 5000);
    }

    void waitUntilConnected() {
        QTRY_VERIFY_WITH_TIMEOUT(appModel().connected() && !appModel().isCollecting(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("已连接"), 5000);
        QVERIFY(listening(socksPort));
    }

    // Opens the node sheet from the home row and picks the node of `region`.
    void chooseNode(const QString& region) {
        click(panel()->nodeRow());
        NodeSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = overlayWith<NodeSheet>(_window)) != nullptr);
        shoot(QStringLiteral("node-sheet"));
        for (int position = 0; position < sheet->rowCount(); ++position) {
            if (shows(sheet->row(position), region)) {
                QSignalSpy settled(panel()->nodeRow()->state(), &HomeNodeState::flowSettled);
                click(sheet->row(position));
                QVERIFY(screentest::settled(settled, 1, 30000));
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no node of ") + region));
    }

private slots:
    void initTestCase() {
        _out.setPath(qEnvironmentVariable("JOURNEY_OUT", QStringLiteral("journey")));
        QVERIFY(_out.mkpath(QStringLiteral(".")));
        _servers = qEnvironmentVariable("JOURNEY_SERVERS");
        QVERIFY2(QFile::exists(_servers + QStringLiteral("/trojan.log")), "the proxy servers are not running");
        QVERIFY2(!listening(socksPort), "127.0.0.1:7890 is in use");
        _context = std::make_unique<AppContext>(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                                DeploymentSettings::compiledIn(), CoreBinding::defaultLibraryPath());
        QVERIFY(_context->engine().isLoaded());
    }

    void aNewUsersJourney() {
        // First start, as main() does it.
        _window = new AppWindow;
        _window->prepareAndShow();
        _app = new MyApp(*_window, *_context);
        _app->state().initState();
        PrivacyPage* privacy = nullptr;
        QTRY_VERIFY((privacy = qobject_cast<PrivacyPage*>(_app->currentPage())) != nullptr);
        shoot(QStringLiteral("privacy"));
        click(privacy->agreeButton());

        // Home, logged out: the power button leads to the login screen.
        QTRY_VERIFY_WITH_TIMEOUT(panel() != nullptr, 10000);
        auto* home = qobject_cast<HomePage*>(navigator()->widget(0));
        QTRY_VERIFY_WITH_TIMEOUT(home->state()->settled(), 30000);
        closeStartUpDialogs(_window);
        shoot(QStringLiteral("home-logged-out"));
        click(panel()->powerButton());
        LoginPage* login = nullptr;
        QTRY_VERIFY((login = qobject_cast<LoginPage*>(topPage())) != nullptr);
        click(login->emailInput());
        QTest::keyClicks(login->emailInput(), QStringLiteral("demo@quorine.dev"));
        click(login->passwordInput());
        QTest::keyClicks(login->passwordInput(), QStringLiteral("quorine-demo"));
        shoot(QStringLiteral("login"));
        click(login->submitButton());
        AgreementSheet* consent = nullptr;
        QTRY_VERIFY((consent = overlayWith<AgreementSheet>(_window)) != nullptr);
        shoot(QStringLiteral("login-consent"));
        click(consent->agreeButton());

        // Back home, logged in; the first press asks for the data-use agreement, then connects.
        QTRY_VERIFY_WITH_TIMEOUT(topPage() == navigator()->widget(0), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(home->state()->settled(), 30000);
        QVERIFY(model<UserModel>().hasLogin());
        closeStartUpDialogs(_window);
        shoot(QStringLiteral("home-logged-in"));
        click(panel()->powerButton());
        AgreementSheet* dataUse = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dataUse = overlayWith<AgreementSheet>(_window)) != nullptr, 15000);
        shoot(QStringLiteral("data-use-sheet"));
        click(dataUse->agreeButton());
        waitUntilConnected();
        shoot(QStringLiteral("connected-trojan"));

        // The first node (Trojan): over TLS to trojan-gfw where the user is in China, over TLS + WebSocket to v2ray
        // elsewhere.
        const bool inChina = Prefs::isCnip.get(preferences()).value_or(true);
        if (inChina) {
            pagesArriveThrough(_servers + QStringLiteral("/trojan.log"), "requested connection to 127.0.0.1:18080");
        } else {
            pagesArriveThrough(_servers + QStringLiteral("/v2ray-access.log"), "accepted tcp:127.0.0.1:18080");
        }

        // The VMess node: the change disconnects, waits and connects again.
        chooseNode(QStringLiteral("美国"));
        waitUntilConnected();
        QVERIFY(appModel().config().toString().contains(QStringLiteral("VMessWS = vmess, 127.0.0.1, 8443")));
        shoot(QStringLiteral("connected-vmess"));
        pagesArriveThrough(_servers + QStringLiteral("/v2ray-access.log"), "accepted tcp:127.0.0.1:18080");

        // Global mode: off and on again, without the China list.
        click(panel()->modeRow());
        ModeSheet* modes = nullptr;
        QTRY_VERIFY((modes = overlayWith<ModeSheet>(_window)) != nullptr);
        shoot(QStringLiteral("mode-sheet"));
        QSignalSpy modeChanged(panel()->modeRow()->state(), &HomeModeState::changeSettled);
        click(modes->globalChoice());
        QVERIFY(screentest::settled(modeChanged, 1, 30000));
        waitUntilConnected();
        QVERIFY(shows(panel()->modeRow(), QStringLiteral("全局模式")));
        QCOMPARE(Prefs::globalMode.get(preferences()), std::optional<qint64>(1));
        QVERIFY(!appModel().config().toString().contains(QStringLiteral("IP-CIDR, 1.0.1.0/24")));
        shoot(QStringLiteral("connected-global"));
        pagesArriveThrough(_servers + QStringLiteral("/v2ray-access.log"), "accepted tcp:127.0.0.1:18080");

        // Disconnect.
        click(panel()->powerButton());
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("未连接"), 15000);
        QTRY_VERIFY(!listening(socksPort));
        shoot(QStringLiteral("disconnected"));

        // The abnormal-end check that follows runs the real program on this store: it connects at start.
        Prefs::autoConnect.set(preferences(), 1);
        // Connected again, then "退出" from the tray's menu: the engine stops and the window goes.
        click(panel()->powerButton());
        waitUntilConnected();
        _app->state().onTrayIconRightMouseDown();
        QMenu* menu = _app->state().trayMenu();
        QTRY_VERIFY(menu->isVisible());
        QAction* exit = menu->actions().at(1);
        QCOMPARE(exit->text(), QStringLiteral("退出"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(exit).center());
        QVERIFY(!listening(socksPort));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(_window.isNull());
    }
};

int main(int argc, char* argv[]) {
    // The user folders come from journey.sh: a fresh store for the first start, kept for what follows.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorine"));
    QApplication::setQuitOnLastWindowClosed(false);
    Look::applyTo(app);
    JourneyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "journey_test.moc"
