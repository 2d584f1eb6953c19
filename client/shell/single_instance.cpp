#include "single_instance.h"

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

constexpr int handOverTimeoutMs = 2000;

#ifndef Q_OS_WIN
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// `path` as a folder of this user's that only the user can enter, made when missing.
bool ownerOnlyFolder(const QString& path) {
    if (path.isEmpty() || !QDir().mkpath(path)) {
        return false;
    }
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink() || info.ownerId() != ::getuid()) {
        return false;
    }
    constexpr QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return (info.permissions() & others) == 0 || QFile::setPermissions(path, ownerOnly);
}
#endif

} // namespace

QString SingleInstance::defaultKey() {
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return QStringLiteral("quorine-") + user;
}

QString SingleInstance::folder() {
#ifdef Q_OS_WIN
    return {};
#else
    // Qt checks that the runtime folder is the user's own with mode 0700, and gives nothing otherwise.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && ownerOnlyFolder(runtime)) {
        return runtime;
    }
    // Then the user's data folder as Qt finds it; when that is not the user's own (HOME unset, or a folder another
    // user planted), the one below the account's home.
    QStringList dataFolders{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir != nullptr) {
        dataFolders.append(QDir(QFile::decodeName(account->pw_dir)).filePath(QStringLiteral(".local/share")));
    }
    for (const QString& data : dataFolders) {
        const QString own = data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("quorine/run"));
        if (ownerOnlyFolder(own)) {
            return own;
        }
    }
    return {};
#endif
}

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), _key(key), _folder(folder()) {
#ifndef Q_OS_WIN
    if (!_folder.isEmpty()) {
        _lock = std::make_unique<QLockFile>(QDir(_folder).filePath(key + u".lock"));
    } else {
        qWarning("single instance: no folder of the user's for the lock");
    }
#endif
}

// On Windows the claimed mutex is left to the system, which closes it when the process has ended: an installer
// waiting for the lock (askRunningToExit) then replaces files no running program holds, not while this process is
// still tearing down after main().
SingleInstance::~SingleInstance() = default;

QString SingleInstance::_serverName() const {
#ifdef Q_OS_UNIX
    return _folder.isEmpty() ? _key : QDir(_folder).filePath(_key + u".socket");
#else
    return _key;
#endif
}

bool SingleInstance::_lockOnce() {
#ifdef Q_OS_WIN
    // In the "Local" namespace, the user's session. The name exists while any process holds a handle to it.
    const std::wstring name = L"Local\\" + _key.toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        qWarning("single instance: no named mutex (error %lu)", GetLastError());
        return true; // starting unguarded beats not starting at all
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    _mutex = mutex;
    return true;
#else
    if (_lock == nullptr) {
        return true; // starting unguarded beats not starting at all
    }
    _lock->setStaleLockTime(0);
    return _lock->tryLock(0);
#endif
}

void SingleInstance::_unlock() {
#ifdef Q_OS_WIN
    if (_mutex != nullptr) {
        CloseHandle(_mutex);
        _mutex = nullptr;
    }
#else
    if (_lock != nullptr) {
        _lock->unlock();
    }
#endif
}

bool SingleInstance::claim() {
    if (!_lockOnce()) {
        return false;
    }
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(_serverName()); // left behind by a process that crashed
    if (!_server->listen(_serverName())) {
        qWarning("single instance: cannot listen: %s", qPrintable(_server->errorString()));
        return true;
    }
    connect(_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    return;
                }
                // One request per connection. Closing it tells the sender that the line arrived; it closes only
                // then, so that no request is lost with a pipe its sender closed too early.
                const QByteArray request = socket->readLine().trimmed();
                socket->disconnectFromServer();
                // "exit" from an installer; anything else (a second start says "show") brings the window.
                if (request == "exit") {
                    emit exitRequested();
                } else {
                    emit activationRequested();
                }
            });
        }
    });
    return true;
}

bool SingleInstance::_tellRunning(const char* line) {
    QLocalSocket socket;
    socket.connectToServer(_serverName());
    if (!socket.waitForConnected(handOverTimeoutMs)) {
        return false;
    }
    socket.write(line);
    socket.waitForBytesWritten(handOverTimeoutMs);
    // The running instance closes the connection once it has read the line. Events are processed meanwhile: the
    // instance may live in this very process.
    const QDeadlineTimer deadline(handOverTimeoutMs);
    while (socket.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (socket.state() != QLocalSocket::UnconnectedState) {
            socket.waitForDisconnected(20);
        }
    }
    const bool received = socket.state() == QLocalSocket::UnconnectedState;
    socket.abort();
    return received;
}

bool SingleInstance::notifyRunning() {
    return _tellRunning("show\n");
}

SingleInstance::ExitAnswer SingleInstance::askRunningToExit(int waitMs) {
    if (_lockOnce()) {
        _unlock();
        return ExitAnswer::noneRunning;
    }
    // Ended when its lock is free. Events are processed meanwhile: the instance may live in this very process. The
    // request is sent again while it has not been received (the instance may be starting up or busy).
    QDeadlineTimer deadline(waitMs);
    bool received = false;
    while (!deadline.hasExpired()) {
        if (_lockOnce()) {
            _unlock();
            return ExitAnswer::ended;
        }
        received = received || _tellRunning("exit\n");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return ExitAnswer::stillRunning;
}
