#include "app/app_window.h"
#include "app/deployment_settings.h"
#include "app/detach.h"
#include "app/look.h"
#include "app/my_app.h"
#include "app/single_instance.h"
#include "app/web_panel.h"
#include "engine/core_binding.h"

#include <cstdio>

#include <QApplication>
#include <QPointer>

int main(int argc, char* argv[]) {
    WebPanel::prepareEngine();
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
    QPointer<AppWindow> window = new AppWindow;
    window->prepareAndShow();
    auto* root = new MyApp(*window, CoreBinding::instance());
    QObject::connect(&instance, &SingleInstance::activationRequested, &root->state(), &MyState::onTrayIconMouseDown);
    detach(root->state().initState(), "start");

    const int result = QApplication::exec();
    delete window;
    return result;
}
