// The client as client/shell/main.cpp builds it, driven by bench/client_budgets through its standard input and output
// (one line each way per step), so that the parent can read the memory of this process and of its children between
// the steps. Usage:
//   client_driver prepare EMAIL PASSWORD  in the HOME it runs with: logs in at the service, stores the token and
//                                         accepts the privacy terms, as a user who has used the client before
//   client_driver web                     "settled" once the home start-up settled; on "next" opens the hot-sites
//                                         sheet, "loaded ok|failed"; on "next" closes it, "closed" once its page is
//                                         gone; on "next" leaves
//   client_driver toggle CYCLES WARMUP    "settled"; WARMUP connect/disconnect cycles, "warm"; on "next" CYCLES more,
//                                         "cycled <failed cycles>"; on "next" leaves
#include <chrono>
#include <cstdio>
#include <functional>

#include <unistd.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/api/user_service.h"
#include "core/app_context.h"
#include "shell/app_window.h"
#include "core/base/deployment_settings.h"
#include "core/base/detach.h"
#include "ui/kit/look.h"
#include "shell/my_app.h"
#include "ui/kit/overlay.h"
#include "core/prefs/preferences.h"
#include "core/prefs/shared_preferences_util.h"
#include "ui/kit/web_panel.h"
#include "core/api/http_util.h"
#include "core/connection/app_model.h"
#include "core/connection/core_binding.h"
#include "ui/home/home_page.h"
#include "ui/home/home_web.h"
#include "ui/home/home_widget.h"
#include "ui/kit/my_web_view_widget.h"

namespace {

using namespace std::chrono_literals;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Waits for the parent's next line on the standard input (its content does not matter).
QCoro::Task<> nextLine() {
    static QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    for (;;) {
        char c = 0;
        notifier.setEnabled(true);
        co_await qCoro(&notifier, &QSocketNotifier::activated);
        notifier.setEnabled(false);
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            QCoreApplication::exit(1); // the parent went away
            co_return;
        }
        if (c == '\n') {
            co_return;
        }
    }
}

// Polls `condition` every 20 ms; false when `limit` passed first.
QCoro::Task<bool> waitUntil(std::function<bool()> condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            co_return false;
        }
        co_await QCoro::sleepFor(20ms);
    }
    co_return true;
}

QCoro::Task<int> prepare(AppContext& context, QString email, QString password) {
    LoginRecord login;
    try {
        login = co_await context.userService().login(std::move(email), std::move(password));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client_driver: login failed: %s\n", error.what());
        co_return 1;
    }
    SharedPreferencesUtil& prefs = context.preferences();
    const bool stored = co_await Prefs::token.set(prefs, login.accessToken);
    Prefs::privateState.set(prefs, true);
    co_return stored&& prefs.flush() ? 0 : 1;
}

// The home page once its start-up sequence settled; null when it did not within the limit.
QCoro::Task<HomePage*> settledHome(QWidget* window) {
    QPointer<HomePage> home;
    co_await waitUntil([&] { return (home = window->findChild<HomePage*>()) != nullptr; }, 30s);
    if (home && !co_await waitUntil([&] { return home.isNull() || home->state()->settled(); }, 30s)) {
        co_return nullptr;
    }
    co_return home.data();
}

QCoro::Task<int> openAndCloseHotSites(QWidget* window, HomePage* home) {
    co_await nextLine();
    for (Overlay* overlay : Overlay::openOver(window)) {
        overlay->dismiss(); // the start-up notice
    }
    co_await QCoro::sleepFor(500ms);
    home->homeWidget()->hotSitesRow()->click();
    QPointer<MyWebViewWidget> web;
    co_await waitUntil([&] { return (web = window->findChild<MyWebViewWidget*>()) != nullptr; }, 10s);
    if (web.isNull()) {
        say("loaded failed");
        co_return 1;
    }
    bool ok = false;
    bool settled = false;
    QObject::connect(web->panel(), &WebPanel::loadSettled, web, [&](bool loaded) {
        settled = true;
        ok = loaded;
    });
    co_await waitUntil([&] { return settled || web.isNull(); }, 60s);
    say(ok ? "loaded ok" : "loaded failed");

    co_await nextLine();
    for (Overlay* overlay : Overlay::openOver(window)) {
        overlay->dismiss();
    }
    co_await waitUntil([&] { return web.isNull(); }, 10s);
    say("closed");
    co_await nextLine();
    co_return ok ? 0 : 1;
}

// Where the program keeps its preferences: the driver shares them with the program it stands in for.
QString preferenceFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

quint16 unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One connect and one disconnect; false when either failed or the engine never listened in between.
QCoro::Task<bool> cycle(AppModel& model, quint16 socksPort) {
    if (co_await model.togglePowerButton() != AppModel::done) {
        co_return false;
    }
    const bool listening = co_await waitUntil(
        [socksPort] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, socksPort);
            return probe.waitForConnected(200);
        },
        5s);
    const bool disconnected = co_await model.togglePowerButton() == AppModel::done;
    co_return listening&& disconnected && !model.connected();
}

QCoro::Task<int> toggleRepeatedly(AppContext& context, int cycles, int warmup) {
    // A short pause instead of the product's second in each direction: the cycles themselves are what is measured.
    const quint16 socksPort = unusedPort();
    AppModel model(context.preferences(), context.http().networks(), context.serverService(), context.engine(),
                   context.settings(), socksPort);
    model.setSettleDelay(20);
    int failed = 0;
    for (int i = 0; i < warmup; ++i) {
        failed += co_await cycle(model, socksPort) ? 0 : 1;
    }
    say(failed == 0 ? "warm" : "warm with failures");
    co_await nextLine();
    failed = 0;
    for (int i = 0; i < cycles; ++i) {
        failed += co_await cycle(model, socksPort) ? 0 : 1;
    }
    std::printf("cycled %d\n", failed);
    std::fflush(stdout);
    co_await nextLine();
    co_return 0;
}

QCoro::Task<> drive(AppContext& context, QWidget* window, QStringList arguments) {
    HomePage* home = co_await settledHome(window);
    if (home == nullptr) {
        std::fprintf(stderr, "client_driver: the home start-up did not settle\n");
        QCoreApplication::exit(1);
        co_return;
    }
    say("settled");
    int result = 1;
    if (arguments.value(1) == u"web") {
        result = co_await openAndCloseHotSites(window, home);
    } else if (arguments.value(1) == u"toggle") {
        result = co_await toggleRepeatedly(context, arguments.value(2).toInt(), arguments.value(3).toInt());
    }
    QCoreApplication::exit(result);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 4 && std::string_view(argv[1]) == "prepare") {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quorine"));
        AppContext context(preferenceFolder(), DeploymentSettings::compiledIn(), CoreBinding::defaultLibraryPath());
        return QCoro::waitFor(prepare(context, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])));
    }

    // As main.cpp, without the single-instance claim.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorine"));
    QApplication::setApplicationVersion(QStringLiteral(QUORINE_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    AppContext context(preferenceFolder(), DeploymentSettings::compiledIn(), CoreBinding::defaultLibraryPath());
    context.engine().repair();
    Look::applyTo(app);
    QPointer<AppWindow> window = new AppWindow;
    window->prepareAndShow();
    auto* root = new MyApp(*window, context);
    root->state().initState();
    detach(drive(context, window, QCoreApplication::arguments()), "bench driver");

    const int result = QApplication::exec();
    delete window;
    return result;
}
