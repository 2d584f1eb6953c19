// A user's journey on Windows (under Wine, in Xvfb, started by windows_journey.sh): the program built as main()
// builds it, driven by clicks and key presses on its widgets against the local service and its proxy servers on
// Linux loopback. Privacy page, login with the consent sheet, the data-use sheet, connected through veskel.dll with
// the user's WinINet settings pointed at 127.0.0.1:7890, the test page fetched through the engine as SOCKS5 and as
// HTTP proxy, then "退出" from the tray menu, which puts the user's WinINet settings back.
// JOURNEY_OUT names the folder of the pictures, JOURNEY_SERVERS the proxy servers' folder (their logs).
// clang-format off
#include <windows.h>
// clang-format on

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

#include "core/account/user_model.h"
#include "core/app_context.h"
#include "core/connection/app_model.h"
#include "core/connection/core_binding.h"
#include "core/base/detach.h"
#include "core/prefs/preferences.h"
#include "shell/app_window.h"
#include "shell/my_app.h"
#include "support/await.h"
#include "support/window_steps.h"
#include "ui/account/login_page.h"
#include "ui/home/home_page.h"
#include "ui/home/home_widget.h"
#include "ui/kit/agreement_sheet.h"
#include "ui/kit/look.h"
#include "ui/kit/navigator.h"
#include "ui/kit/sail_app.h"
#include "ui/settings/privacy_page.h"

using namespace screentest;

namespace {

constexpr quint16 proxyPort = 7890;
const QString testPage = QStringLiteral("http://127.0.0.1:18080/");
const wchar_t* const internetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

bool listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(300);
}

// The user's WinINet proxy settings as the registry holds them.
struct WinInetProxy {
    DWORD enabled = 0;
    QString server;
};

WinInetProxy readWinInetProxy() {
    WinInetProxy proxy;
    DWORD size = sizeof proxy.enabled;
    RegGetValueW(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &proxy.enabled, &size);
    wchar_t server[512] = {};
    size = sizeof server;
    if (RegGetValueW(HKEY_CURRENT_USER, internetSettings, L"ProxyServer", RRF_RT_REG_SZ, nullptr, server, &size) ==
        ERROR_SUCCESS) {
        proxy.server = QString::fromWCharArray(server);
    }
    return proxy;
}

int linesWith(const QString& path, const QByteArray& needle) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count(needle)) : 0;
}

// The test page fetched through `proxy` while the event loop runs; its body, or "" on error.
QByteArray fetchThrough(const QNetworkProxy& proxy) {
    QNetworkAccessManager network;
    network.setProxy(proxy);
    QNetworkRequest request{QUrl(testPage)};
    request.setTransferTimeout(10000);
    QNetworkReply* reply = network.get(request);
    QElapsedTimer timer;
    timer.start();
    while (!reply->isFinished() && timer.elapsed() < 15000) {
        QTest::qWait(50);
    }
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    if (body.isEmpty()) {
        qWarning("fetch through %d: %s", int(proxy.type()), qPrintable(reply->errorString()));
    }
    delete reply;
    return body;
}

} // namespace

class WindowsJourneyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppContext> _context;
    QPointer<AppWindow> _window;
    MyApp* _app = nullptr;
    QDir _out;
    QString _servers;
    int _picture = 0;

    void shoot(const QString& name) {
        shootWindow(*_window, _out, QStringLiteral("%1-%2").arg(++_picture, 2, 10, QChar(u'0')).arg(name));
    }
    Navigator* navigator() const {
        auto* main = _window != nullptr ? _window->findChild<SailApp*>() : nullptr;
        return main != nullptr ? main->navigator() : nullptr;
    }
    QWidget* topPage() const { return navigator() != nullptr ? navigator()->currentWidget() : nullptr; }
    HomePage* home() const {
        return navigator() != nullptr ? qobject_cast<HomePage*>(navigator()->widget(0)) : nullptr;
    }
    HomeWidget* panel() const { return home() != nullptr ? home()->homeWidget() : nullptr; }
    AppModel& appModel() const { return _context->models().get<AppModel>(); }

    void waitUntilConnected() {
        QTRY_VERIFY_WITH_TIMEOUT(appModel().connected() && !appModel().isCollecting(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(panel()->statusLabel()->text(), QStringLiteral("已连接"), 5000);
        QVERIFY(listening(proxyPort));
    }

private slots:
    void initTestCase() {
        _out.setPath(qEnvironmentVariable("JOURNEY_OUT", QStringLiteral("journey")));
        QVERIFY(_out.mkpath(QStringLiteral(".")));
        _servers = qEnvironmentVariable("JOURNEY_SERVERS");
        QVERIFY2(QFile::exists(_servers + QStringLiteral("/trojan.log")), "the proxy servers are not running");
        QVERIFY2(!listening(proxyPort), "127.0.0.1:7890 is in use");
        _context = std::make_unique<AppContext>(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                                DeploymentSettings::compiledIn(), CoreBinding::defaultLibraryPath());
        QVERIFY(_context->engine().isLoaded());
    }

    void aUsersJourneyOnWindows() {
        const WinInetProxy usersOwn = readWinInetProxy();
        QCOMPARE(usersOwn.enabled, DWORD(0));

        _window = new AppWindow;
        _window->prepareAndShow();
        _app = new MyApp(*_window, *_context);
        _app->state().initState();
        PrivacyPage* privacy = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((privacy = qobject_cast<PrivacyPage*>(_app->currentPage())) != nullptr, 15000);
        shoot(QStringLiteral("privacy"));
        click(privacy->agreeButton());

        QTRY_VERIFY_WITH_TIMEOUT(panel() != nullptr, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(home()->state()->settled(), 30000);
        closeStartUpDialogs(_window);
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
        QTRY_VERIFY_WITH_TIMEOUT((consent = overlayWith<AgreementSheet>(_window)) != nullptr, 15000);
        shoot(QStringLiteral("login-consent"));
        click(consent->agreeButton());

        QTRY_VERIFY_WITH_TIMEOUT(topPage() == navigator()->widget(0), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(home()->state()->settled(), 30000);
        QVERIFY(_context->models().get<UserModel>().hasLogin());
        closeStartUpDialogs(_window);
        click(panel()->powerButton());
        AgreementSheet* dataUse = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dataUse = overlayWith<AgreementSheet>(_window)) != nullptr, 15000);
        click(dataUse->agreeButton());
        waitUntilConnected();
        shoot(QStringLiteral("connected"));

        // The engine points the user's WinINet settings at its listener while it runs.
        QTRY_COMPARE_WITH_TIMEOUT(readWinInetProxy().enabled, DWORD(1), 10000);
        QVERIFY2(readWinInetProxy().server.contains(QStringLiteral("127.0.0.1:7890")),
                 qPrintable(readWinInetProxy().server));

        // The test page through the engine, as SOCKS5 and as HTTP proxy; the node's proxy server saw both.
        const bool inChina = Prefs::isCnip.get(_context->preferences()).value_or(true);
        const QString log = _servers + (inChina ? QStringLiteral("/trojan.log") : QStringLiteral("/v2ray-access.log"));
        const QByteArray line = inChina ? "requested connection to 127.0.0.1:18080" : "accepted tcp:127.0.0.1:18080";
        const int before = linesWith(log, line);
        const QByteArray overSocks =
            fetchThrough(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxyPort));
        QVERIFY2(overSocks.contains("<html"), overSocks.constData());
        const QByteArray overHttp =
            fetchThrough(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
        QVERIFY2(overHttp.contains("<html"), overHttp.constData());
        QTRY_VERIFY_WITH_TIMEOUT(linesWith(log, line) >= before + 2, 5000);

        // The next starts (windows_journey.sh) run on this store and connect at once.
        Prefs::autoConnect.set(_context->preferences(), 1);

        // "退出" from the tray's menu: the engine stops, the user's settings are back and the window goes.
        _app->state().onTrayIconRightMouseDown();
        QMenu* menu = _app->state().trayMenu();
        QTRY_VERIFY(menu->isVisible());
        QAction* exit = menu->actions().at(1);
        QCOMPARE(exit->text(), QStringLiteral("退出"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(exit).center());
        QVERIFY(!listening(proxyPort));
        QCOMPARE(readWinInetProxy().enabled, usersOwn.enabled);
        QCOMPARE(readWinInetProxy().server, usersOwn.server);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(_window.isNull());
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorine"));
    QApplication::setQuitOnLastWindowClosed(false);
    Look::applyTo(app);
    WindowsJourneyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "windows_journey_test.moc"
