#include "core/app_context.h"
#include "core/connection/core_binding.h"
#include "core/base/deployment_settings.h"
#include "core/platform/autostart.h"
#include "core/base/detach.h"
#include "shell/app_window.h"
#include "shell/home_paint_report.h"
#include "shell/my_app.h"
#include "shell/session_end.h"
#include "shell/single_instance.h"
#include "ui/kit/look.h"

#include <cstdio>

#include <QApplication>
#include <QPointer>
#include <QStandardPaths>

namespace {

// How long the installer's exit request waits for the running program to end (its engine stops within seconds).
constexpr int exitWaitMs = 30000;

// On a Wayland desktop the window runs on its X server (XWayland) when there is one: the web panel shows a window of
// its web host process inside ours, which X allows and Wayland does not. An explicit QT_QPA_PLATFORM is kept.
void preferEmbeddingPlatform() {
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif
}

} // namespace

int main(int argc, char* argv[]) {
    preferEmbeddingPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorine"));
    QApplication::setApplicationVersion(QStringLiteral(QUORINE_VERSION));
    // The window hides on close; the tray icon keeps the program running.
    QApplication::setQuitOnLastWindowClosed(false);

    DeploymentSettings settings;
    try {
        settings = DeploymentSettings::compiledIn();
    } catch (const DeploymentSettingsError& error) {
        std::fprintf(stderr, "quorine: %s\n", error.what());
        return 1;
    }

    SingleInstance instance;
    // The installer's request before it replaces the files: the running program ends as at "退出" (the engine's
    // proxy settings given back); the exit code says whether one ran and ended.
    if (QCoreApplication::arguments().contains(QLatin1String(SingleInstance::exitOption))) {
        return static_cast<int>(instance.askRunningToExit(exitWaitMs));
    }
    if (!instance.claim()) {
        instance.notifyRunning();
        return 0;
    }

    // Only the one running instance may do this: a run that was killed may have left the system proxy pointing at
    // its listener.
    // The one wiring point, opened only by the running instance: it outlives the window (deleted below).
    AppContext context(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), std::move(settings),
                       CoreBinding::defaultLibraryPath());
    context.engine().repair();

    Look::applyTo(app);
    HomePaintReport::installIfAsked();
    QPointer<AppWindow> window = new AppWindow;
    // Started at logon: the program runs and connects in the tray; the window shows when the user asks for it.
    if (QCoreApplication::arguments().contains(QLatin1String(Autostart::hiddenOption))) {
        window->prepareHidden();
    } else {
        window->prepareAndShow();
    }
    auto* root = new MyApp(*window, context);
    QObject::connect(&instance, &SingleInstance::activationRequested, &root->state(), &MyState::onTrayIconMouseDown);
    QObject::connect(&instance, &SingleInstance::exitRequested, &root->state(), &MyState::endSession);
    root->state().initState();
    // At logoff, shutdown or SIGTERM the engine stops and the window goes with the models at once: the engine's
    // worker has finished, and the desktop's proxy settings are the user's again, before the session moves on.
    SessionEnd sessionEnd;
    QObject::connect(&sessionEnd, &SessionEnd::ending, &app, [&window, view = QPointer<MyApp>(root)] {
        if (view) {
            view->state().endSession();
        }
        delete window;
    });

    const int result = QApplication::exec();
    delete window;
    return result;
}
