// What the system says that can leave a connection up but dead: the machine woke from sleep (Linux: logind's
// PrepareForSleep(false) on the system bus, when there is one; Windows: WM_POWERBROADCAST with
// PBT_APMRESUMEAUTOMATIC), or the network changed (QNetworkInformation's reachability or transport, where a backend
// exists). A burst of changes is one event. UI thread only.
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

signals:
    void resumed();
    void networkChanged();

private slots:
    void onPrepareForSleep(bool goingToSleep);

private:
    void _watchNetwork();
    void _watchSleep();

    QTimer _networkSettle;
    class PowerFilter;
    PowerFilter* _powerFilter = nullptr;
};
