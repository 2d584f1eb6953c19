#include "single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
constexpr int handOverTimeoutMs = 2000;
}

QString SingleInstance::defaultKey() {
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return QStringLiteral("quorine-") + user;
}

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), _key(key),
      _lock(QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(key + u".lock")) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    _lock.setStaleLockTime(0);
    if (!_lock.tryLock(0)) {
        return false;
    }
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(_key); // left behind by a process that crashed
    if (!_server->listen(_key)) {
        qWarning("single instance: cannot listen: %s", qPrintable(_server->errorString()));
        return true;
    }
    connect(_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            emit activationRequested();
        }
    });
    return true;
}

bool SingleInstance::notifyRunning() {
    QLocalSocket socket;
    socket.connectToServer(_key);
    if (!socket.waitForConnected(handOverTimeoutMs)) {
        return false;
    }
    socket.write("show\n");
    socket.waitForBytesWritten(handOverTimeoutMs);
    socket.disconnectFromServer();
    return true;
}
