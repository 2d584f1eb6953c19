// The home frame (route "/"): holds the power panel and runs the start-up sequence once, when it is first shown:
// show the node list and choice the last run stored, locate the user, settle the API address, load the
// configuration and the node list, then, side by side, the banner, the notice and the home coupons. UI thread only.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "ui/kit/screen_state.h"

class AppModel;
class HomePageState;
class HomeWidget;
class MyIpModel;
class ServerModel;
class UserModel;

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(ScreenContext& screens, QWidget* parent = nullptr);

    HomePageState* state() const { return _state; }
    HomeWidget* homeWidget() const { return _homeWidget; }

private:
    HomePageState* _state = nullptr;
    HomeWidget* _homeWidget = nullptr;
};

class HomePageState : public ScreenState {
    Q_OBJECT
public:
    explicit HomePageState(HomePage& page, ScreenContext& screens);

    bool started() const { return _started; }
    // The start-up sequence has finished (startUpSettled was emitted).
    bool settled() const { return _sideRequestsLeft == 0 && _started && _sideRequestsStarted; }
    // Home shows its data: the stored node list of the last run, or else everything the start-up fetched.
    bool showsData() const { return _showsStored || settled(); }
    // The stored node list of the last run was shown before the service answered.
    bool showsStored() const { return _showsStored; }
    const QStringList& bannerImages() const { return _bannerImages; }
    const QStringList& bannerJumps() const { return _bannerJumps; }

signals:
    // The start-up sequence has finished, including the banner, notice and coupon requests.
    void startUpSettled();
    // showsData() has become true (emitted once).
    void dataShown();

protected:
    // Looks the models up again; the first time it also runs the start-up sequence.
    void didChangeDependencies() override;

private:
    QCoro::Task<> _startUp();
    void _showStored();
    QCoro::Task<> _loadBanner();
    QCoro::Task<> _loadNotice();
    QCoro::Task<> _loadCoupons();
    void _sideRequestDone();

    QPointer<AppModel> _appModel;
    QPointer<ServerModel> _serverModel;
    QPointer<UserModel> _userModel;
    QPointer<MyIpModel> _myIpModel;
    bool _started = false;
    int _sideRequestsLeft = 0;
    bool _sideRequestsStarted = false;
    bool _showsStored = false;
    QStringList _bannerImages;
    QStringList _bannerJumps;
};
