/*
 * Builds the root view inside the main window and the state object that drives it. MyApp stacks a
 * waiting spinner, then the privacy page or the start page. The start page's registry models are
 * wired to the exit path and the link watcher. MyState connects window close requests and the
 * tray, and decides whether a close only hides the window or ends the program. It runs the one
 * exit sequence: engine stop, tray removal, window deletion, event-loop quit. No page appears
 * until initState has run.
 */
#include "my_app.h"

#include "core/app_context.h"
#include "core/connection/app_model.h"
#include "core/connection/core_binding.h"
#include "core/base/deployment_settings.h"
#include "core/base/detach.h"
#include "core/model_registry.h"
#include "core/prefs/preferences.h"
#include "core/upgrade/upgrade_model.h"
#include "shell/app_window.h"
#include "shell/routers.h"
#include "shell/system_events.h"
#include "ui/kit/look.h"
#include "ui/kit/router.h"
#include "ui/kit/start_page.h"
#include "ui/settings/privacy_page.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

// The route table is filled before any page exists; the outer layout lets this view fill the
// window with no margins.
MyApp::MyApp(AppWindow& window, AppContext& app) : QWidget(&window), _context(app) {
    Routers::configureRoutes(_routes, _screens);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(this);

    _pages = new QStackedLayout(this);
    auto* progress = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator with no percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(120);
    auto* waiting = new QWidget;
    auto* centre = new QVBoxLayout(waiting);
    centre->addWidget(progress, 0, Qt::AlignCenter);
    _pages->addWidget(waiting);

    // Parented to this view through QObject, so the state is deleted with it.
    _state = new MyState(window, *this, app);
}

MyApp::~MyApp() {
    // The pages hold references to the screen context, a member that goes before QWidget deletes the children.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QWidget* MyApp::currentPage() const {
    return _pages->currentWidget();
}

void MyApp::showStartPage() {
    // Added on top of the waiting page, which stays in the stack underneath.
    auto* page = new StartPage(_screens);
    // The upgrade hands its installer to the system's default handler and may end the program.
    UpgradeModel& upgrade = page->registry().get<UpgradeModel>();
    // The opener's result is whether the system accepted the installer's file URL.
    upgrade.setOpener([](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
    connect(&upgrade, &UpgradeModel::exitRequested, _state, &MyState::requestFullExit);
    // The link watcher tracks this start page's own AppModel, so watching begins only once the
    // page exists.
    _state->watchLink(page->registry().get<AppModel>());
    _pages->addWidget(page);
    _pages->setCurrentWidget(page);
}

void MyApp::showPrivacyPage() {
    const DeploymentSettings& settings = _context.settings();
    auto* page = new PrivacyPage(settings.termsUrl, settings.privacyUrl);
    // Agreeing puts the start page on top; the privacy page stays in the stack behind it.
    connect(page, &PrivacyPage::agreed, this, &MyApp::showStartPage);
    connect(page, &PrivacyPage::refused, _state, &MyState::requestFullExit);
    _pages->addWidget(page);
    _pages->setCurrentWidget(page);
}

MyState::MyState(AppWindow& window, MyApp& app, AppContext& context)
    : QObject(&app), _window(&window), _app(app), _context(context), _core(context.engine()) {}

MyState::~MyState() {
    // "退出" is chosen inside the menu's own mouse handling: the menu and the icon go once that has returned.
    if (_trayIcon) {
        _trayIcon->hide();
        _trayIcon->deleteLater();
    }
    if (_trayMenu) {
        _trayMenu->deleteLater();
    }
}

void MyState::initState() {
    // Connected before prevent-close is switched on, so the first close of the window only hides
    // it.
    connect(_window, &AppWindow::closeRequested, this, &MyState::onWindowClose);
    _window->setPreventClose(true);
    _initTrayManager();
    if (checkPrivacyPolicy()) {
        _app.showStartPage();
    } else {
        _app.showPrivacyPage();
    }
}

bool MyState::checkPrivacyPolicy() const {
    return Prefs::privateState.value(_context.preferences());
}

void MyState::_initTrayManager() {
    const QString iconPath =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/app_icon.ico"));
    // Trays draw icons at 16 to 32 pixels, 64 on dense screens: the file's larger sizes would only take memory.
    _trayIcon = new QSystemTrayIcon(Look::iconFile(iconPath, 64));
    _trayIcon->setToolTip(QStringLiteral("Quorine"));
    _trayMenu = new QMenu;
    _trayMenu->setTitle(QStringLiteral("Quorine"));
    const std::pair<const char*, QString> items[] = {{"open", QStringLiteral("打开")},
                                                     {"exit", QStringLiteral("退出")}};
    // Each item's key becomes its action's object name and the argument passed to _onTrayMenuItem;
    // the label is only what the user sees.
    for (const auto& [key, label] : items) {
        QAction* action = _trayMenu->addAction(label);
        action->setObjectName(QLatin1StringView(key));
        const QString itemKey = QLatin1StringView(key);
        connect(action, &QAction::triggered, this, [this, itemKey] { _onTrayMenuItem(itemKey); });
    }
    connect(_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A plain click brings the window forward and a context request opens the menu at the
        // pointer; other reasons, such as a double click, are ignored.
        if (reason == QSystemTrayIcon::Trigger) {
            onTrayIconMouseDown();
        } else if (reason == QSystemTrayIcon::Context) {
            onTrayIconRightMouseDown();
        }
    });
    _trayIcon->show();
}

void MyState::onWindowClose() {
    if (!_window) {
        return;
    }
    // Prevent-close is cleared as the window hides and set again only when the tray brings the
    // window back.
    if (_window->isPreventClose()) {
        // Only hide: the process, the tray icon and any connection stay.
        _window->setPreventClose(false);
        _window->hide();
        return;
    }
    _exitProgram();
}

void MyState::onTrayIconMouseDown() {
    if (_window) {
        // With prevent-close on again, the next close from the title bar hides the window instead
        // of ending the program.
        _window->setPreventClose(true);
        _window->bringForward();
    }
}

void MyState::onTrayIconRightMouseDown() {
    if (_trayMenu) {
        _trayMenu->popup(QCursor::pos());
    }
}

void MyState::_onTrayMenuItem(const QString& key) {
    if (key == u"open") {
        onTrayIconMouseDown();
    } else if (key == u"exit") {
        _exitProgram();
    }
}

void MyState::requestFullExit() {
    if (_window) {
        // With prevent-close off, the close reaches onWindowClose, which goes straight to the exit
        // sequence.
        _window->setPreventClose(false);
        _window->close();
    }
}

void MyState::watchLink(AppModel& connection) {
    QPointer<AppModel> model(&connection);
    // The QPointer skips a deleted model. The system events are created on the first change that
    // reports connected, and only once, because _systemEvents is non-null after that.
    connect(&connection, &BaseModel::changed, this, [this, model] {
        if (model.isNull() || !model->connected() || _systemEvents != nullptr) {
            return;
        }
        _systemEvents = new SystemEvents(this);
        const auto recover = [model] {
            if (model) {
                // Detached with a label; nothing here awaits the recovery's result.
                detach(model->recoverLink(), "link recovery");
            }
        };
        connect(_systemEvents, &SystemEvents::resumed, this, recover);
        connect(_systemEvents, &SystemEvents::networkChanged, this, recover);
    });
}

void MyState::endSession() {
    _exitProgram();
}

void MyState::_exitProgram() {
    // The engine stops first, while the window still exists; its answer does not change what follows.
    try {
        _core.stop();
    } catch (const std::exception& error) {
        // A failure is only logged, so the tray, the window and the event loop still go.
        qWarning("exit: engine not stopped: %s", error.what());
    }
    // "退出" is chosen inside the menu's own mouse handling: the menu and the icon go once that has returned.
    if (_trayIcon) {
        _trayIcon->hide();
        _trayIcon->deleteLater();
    }
    if (_trayMenu) {
        _trayMenu->deleteLater();
    }
    if (_window) {
        // Hidden at once and deleted later; main's QPointer then reads null, so its own delete
        // does nothing.
        _window->hide();
        _window->deleteLater();
    }
    // Ends the event loop that main's exec() is running.
    QCoreApplication::quit();
}
