// What the system says that can leave a connection up but dead: the machine woke from sleep (Linux: logind's
// PrepareForSleep(false) on the system bus, when there is one; Windows: WM_POWERBROADCAST with
// PBT_APMRESUMEAUTOMATIC), or the network changed (Windows: an IP interface came, went or changed, through
// NotifyIpInterfaceChange, which needs no Qt backend; elsewhere QNetworkInformation's reachability or transport,
// where a backend exists). A burst of changes is one event. UI thread only.
#pragma once

#include <QObject>
#include <QTimer>

class SystemEvents : public QObject {
    Q_OBJECT
public:
    // A burst of network changes within this time is one event.
    static constexpr int settleMs = 2'000;

    explicit SystemEvents(QObject* parent = nullptr);
    ~SystemEvents() override;

    // Whether network changes are followed here (a source answered).
    bool followsNetwork() const { return _followsNetwork; }

signals:
    void resumed();
    void networkChanged();

private slots:
    void onPrepareForSleep(bool goingToSleep);

private:
    void _watchNetwork();
    void _watchSleep();

    QTimer _networkSettle;
    bool _followsNetwork = false;
#if defined(Q_OS_WIN)
    // The interface notification's handle (a HANDLE); its callback runs on a system thread.
    void* _interfaceNotification = nullptr;
#endif
    class PowerFilter;
    PowerFilter* _powerFilter = nullptr;
};
