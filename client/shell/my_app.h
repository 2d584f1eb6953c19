// The start-up shell: the root view inside the main window (MyApp) and its state (MyState), which listens to the
// window and the tray, runs the privacy gate and owns the one full exit of the program.
#pragma once

#include <qcoro/qcorotask.h>

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

class AppWindow;
class CoreBinding;
class MyState;
class QStackedLayout;
class Router;

class MyApp : public QWidget {
    Q_OBJECT
public:
    // Builds the route table; the window becomes this view's parent.
    MyApp(AppWindow& window, CoreBinding& core);
    ~MyApp() override;

    MyState& state() const { return *_state; }
    QWidget* currentPage() const;

    // A progress indicator while the agreement flag is read, then one of the two pages.
    void showStartPage();
    void showPrivacyPage();

private:
    QStackedLayout* _pages = nullptr;
    MyState* _state = nullptr;
};

class MyState : public QObject {
    Q_OBJECT
public:
    MyState(AppWindow& window, MyApp& app, CoreBinding& core);
    ~MyState() override;

    // Listens to the window and the tray, switches prevent-close on, then runs the privacy gate.
    QCoro::Task<> initState();

    void onWindowClose();
    void onTrayIconMouseDown();
    void onTrayIconRightMouseDown();
    // Whether the privacy agreement was accepted; a failed read counts as not accepted.
    QCoro::Task<bool> checkPrivacyPolicy();
    // Used by the privacy page's refusal and the upgrade: prevent-close off, then close the window.
    void requestFullExit();

    QSystemTrayIcon* trayIcon() const { return _trayIcon; }
    QMenu* trayMenu() const { return _trayMenu; }

private:
    void _initTrayManager();
    void _onTrayMenuItem(const QString& key);
    void _exitProgram();

    QPointer<AppWindow> _window;
    MyApp& _app;
    CoreBinding& _core;
    QPointer<QSystemTrayIcon> _trayIcon;
    QPointer<QMenu> _trayMenu;
};
