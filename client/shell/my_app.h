// The start-up shell: the root view inside the main window (MyApp) and its state (MyState), which listens to the
// window and the tray, runs the privacy gate and owns the one full exit of the program.
#pragma once

#include <qcoro/qcorotask.h>

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include "ui/kit/navigation.h"
#include "ui/kit/router.h"
#include "ui/kit/screen_context.h"

class AppContext;
class AppModel;
class AppWindow;
class CoreBinding;
class MyState;
class QStackedLayout;
class SystemEvents;

class MyApp : public QWidget {
    Q_OBJECT
public:
    // Builds the route table over `app`; the window becomes this view's parent. `app` outlives the view.
    MyApp(AppWindow& window, AppContext& app);
    ~MyApp() override;

    MyState& state() const { return *_state; }
    QWidget* currentPage() const;

    // A progress indicator while the agreement flag is read, then one of the two pages.
    void showStartPage();
    void showPrivacyPage();

private:
    AppContext& _context;
    // What the screens are built with; the pages go before these, in the destructor.
    Router _routes;
    Navigation _navigation{_routes};
    ScreenContext _screens{_context, _navigation};
    QStackedLayout* _pages = nullptr;
    MyState* _state = nullptr;
};

class MyState : public QObject {
    Q_OBJECT
public:
    MyState(AppWindow& window, MyApp& app, AppContext& context);
    ~MyState() override;

    // Listens to the window and the tray, switches prevent-close on, then runs the privacy gate.
    void initState();

    void onWindowClose();
    void onTrayIconMouseDown();
    void onTrayIconRightMouseDown();
    // Whether the privacy agreement was accepted; a failed read counts as not accepted.
    bool checkPrivacyPolicy() const;
    // Used by the privacy page's refusal and the upgrade: prevent-close off, then close the window.
    void requestFullExit();
    // The user's session ends, or the installer asks the program to end: the engine stops, the tray goes and the
    // event loop ends, as at "退出".
    void endSession();
    // Wakes from sleep and network changes make `connection` probe itself and reconnect once when it is dead. The
    // system is asked for them from the first connect on: a user who never connects pays nothing for it.
    void watchLink(AppModel& connection);

    QSystemTrayIcon* trayIcon() const { return _trayIcon; }
    QMenu* trayMenu() const { return _trayMenu; }

private:
    void _initTrayManager();
    void _onTrayMenuItem(const QString& key);
    void _exitProgram();

    QPointer<AppWindow> _window;
    MyApp& _app;
    AppContext& _context;
    CoreBinding& _core;
    QPointer<QSystemTrayIcon> _trayIcon;
    QPointer<QMenu> _trayMenu;
    SystemEvents* _systemEvents = nullptr;
};
