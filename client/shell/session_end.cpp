#include "session_end.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#if defined(Q_OS_UNIX)
// The write end of the pipe that carries a signal out of its handler into the event loop. A handler may do no more
// than write(); everything else happens on the UI thread.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}
#endif

} // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Stop now, while the session still waits for us: after this request the system may end the process at
        // any moment.
        connect(
            gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { _end(); }, Qt::DirectConnection);
    }
#if defined(Q_OS_UNIX)
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning("session end: no signal pipe; SIGTERM ends the program without stopping its engine");
        return;
    }
    _signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(_signals, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        _end();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

SessionEnd::~SessionEnd() {
#if defined(Q_OS_UNIX)
    // From here on a signal ends the process as it would without us.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

void SessionEnd::_end() {
    if (_ended) {
        return;
    }
    _ended = true;
    qInfo("session end: stopping the engine and leaving");
    emit ending();
}
