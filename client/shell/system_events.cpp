/*
 * Turns system notices into two signals on the UI thread: resumed after the machine wakes, and
 * networkChanged once a burst of network changes has gone quiet for settleMs. Each network change,
 * whether from a Windows IP interface notification or from QNetworkInformation, only restarts a
 * single-shot timer whose timeout emits networkChanged. Waking comes from logind's PrepareForSleep
 * on Linux, or from WM_POWERBROADCAST seen by a native event filter on Windows. The constructor
 * sets up all sources, and the destructor cancels the Windows notification and removes the filter.
 */
#include "system_events.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QNetworkInformation>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#endif
#if defined(Q_OS_WIN)
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on
#endif

// Windows sends the wake to every top-level window; the program's own window is one.
class SystemEvents::PowerFilter : public QAbstractNativeEventFilter {
public:
    explicit PowerFilter(SystemEvents& events) : _events(events) {}

    // Always returns false, so the message still reaches the window and any other filter; the
    // signal is queued and so goes out after native dispatch has returned.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
#if defined(Q_OS_WIN)
        if (eventType == "windows_generic_MSG") {
            const auto* msg = static_cast<const MSG*>(message);
            if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC) {
                QMetaObject::invokeMethod(&_events, &SystemEvents::resumed, Qt::QueuedConnection);
            }
        }
#else
        Q_UNUSED(eventType)
        Q_UNUSED(message)
#endif
        return false;
    }

private:
    SystemEvents& _events;
};

SystemEvents::SystemEvents(QObject* parent) : QObject(parent) {
    // Each start restarts the interval, so the signal follows the last change: changes at 0, 500
    // and 1200 ms give one networkChanged at 3200 ms.
    _networkSettle.setSingleShot(true);
    _networkSettle.setInterval(settleMs);
    connect(&_networkSettle, &QTimer::timeout, this, &SystemEvents::networkChanged);
    _watchNetwork();
    _watchSleep();
}

SystemEvents::~SystemEvents() {
#if defined(Q_OS_WIN)
    // Waits for a callback that is running: none comes after this.
    if (_interfaceNotification != nullptr) {
        CancelMibChangeNotify2(_interfaceNotification);
    }
#endif
    if (_powerFilter != nullptr) {
        // Removed before the delete so the application never calls a freed filter.
        QCoreApplication::instance()->removeNativeEventFilter(_powerFilter);
        delete _powerFilter;
    }
}

void SystemEvents::onPrepareForSleep(bool goingToSleep) {
    // PrepareForSleep(true) arrives before sleeping and false after waking; only the waking
    // counts.
    if (!goingToSleep) {
        emit resumed();
    }
}

#if defined(Q_OS_WIN)
void SystemEvents::_watchNetwork() {
    // Runs on a system thread: the settle timer starts on the UI thread.
    const auto onChange = [](void* context, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
        QTimer* settle = static_cast<QTimer*>(context);
        // A QTimer must be started from its own thread, so start is queued to the UI thread rather
        // than called here.
        QMetaObject::invokeMethod(settle, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    };
    HANDLE handle = nullptr;
    // AF_UNSPEC covers IPv4 and IPv6; FALSE asks for no initial call. The context is the timer,
    // which lives as long as this object, and the destructor cancels the notification.
    const DWORD status = NotifyIpInterfaceChange(AF_UNSPEC, onChange, &_networkSettle, FALSE, &handle);
    if (status != NO_ERROR) {
        qInfo("system events: no interface notifications (error %lu); network changes are not followed", status);
        return;
    }
    _interfaceNotification = handle;
    _followsNetwork = true;
}
#else
void SystemEvents::_watchNetwork() {
    // Fails when no backend here offers reachability; networkChanged then never fires.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qInfo("system events: no network information here; network changes are not followed");
        return;
    }
    QNetworkInformation* network = QNetworkInformation::instance();
    const auto changed = [this] {
        _networkSettle.start();
    };
    // With this as context, both connections end when this object is destroyed.
    connect(network, &QNetworkInformation::reachabilityChanged, this, changed);
    connect(network, &QNetworkInformation::transportMediumChanged, this, changed);
    _followsNetwork = true;
}
#endif

void SystemEvents::_watchSleep() {
#if defined(Q_OS_LINUX)
    QDBusConnection system = QDBusConnection::systemBus();
    // A missing bus or failed connection is only logged; the filter below is still installed.
    if (!system.isConnected() ||
        !system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)))) {
        qInfo("system events: no logind on a system bus; waking from sleep is not followed");
    }
#endif
    // Installed on every platform, though off Windows the filter passes everything on untouched.
    _powerFilter = new PowerFilter(*this);
    QCoreApplication::instance()->installNativeEventFilter(_powerFilter);
}
