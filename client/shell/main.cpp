#include "shell/app_window.h"
#include "core/deployment_settings.h"
#include "core/detach.h"
#include "ui/kit/look.h"
#include "shell/my_app.h"
#include "shell/single_instance.h"
#include "core/connection/core_binding.h"
#include "ui/home/home_page.h"

#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace {

// With QUORINE_REPORT_HOME_PAINT set, prints "home-painted <steady clock in ns>" once, after the first paint of the
// home screen that shows its data (the node list stored by the last run, or else the settled start-up); the
// start-up benchmark (bench/client_budgets) reads that line.
class HomePaintReporter : public QObject {
public:
    static void installIfAsked() {
        if (qEnvironmentVariableIsSet("QUORINE_REPORT_HOME_PAINT")) {
            qApp->installEventFilter(new HomePaintReporter(qApp));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* home = event->type() == QEvent::Paint ? qobject_cast<HomePage*>(watched) : nullptr;
        if (home == nullptr) {
            return false;
        }
        if (home->state()->showsData()) {
            qApp->removeEventFilter(this);
            // After this paint has reached the window.
            QTimer::singleShot(0, this, [this] {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::printf("home-painted %lld\n",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fflush(stdout);
                deleteLater();
            });
        } else if (!_waiting) {
            // The data may arrive without a repaint of the whole screen: ask for one.
            _waiting = true;
            connect(home->state(), &HomePageState::dataShown, home, qOverload<>(&QWidget::update));
        }
        return false;
    }

private:
    using QObject::QObject;
    bool _waiting = false;
};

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

    try {
        DeploymentSettings::current();
    } catch (const DeploymentSettingsError& error) {
        std::fprintf(stderr, "quorine: %s\n", error.what());
        return 1;
    }

    SingleInstance instance;
    if (!instance.claim()) {
        instance.notifyRunning();
        return 0;
    }

    // Only the one running instance may do this: a run that was killed may have left the system proxy pointing at
    // its listener.
    CoreBinding::instance().repair();

    Look::applyTo(app);
    HomePaintReporter::installIfAsked();
    QPointer<AppWindow> window = new AppWindow;
    window->prepareAndShow();
    auto* root = new MyApp(*window, CoreBinding::instance());
    QObject::connect(&instance, &SingleInstance::activationRequested, &root->state(), &MyState::onTrayIconMouseDown);
    detach(root->state().initState(), "start");

    const int result = QApplication::exec();
    delete window;
    return result;
}
