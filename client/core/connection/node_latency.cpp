#include "node_latency.h"

#include <algorithm>

#include <qcoro/qcorosignal.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>

#include "core/api/server_entity.h"
#include "core/connection/veskel_config.h"
#include "core/detach.h"

NodeLatency::NodeLatency(int limitMs, Clock clock, QObject* parent)
    : QObject(parent), _limitMs(limitMs), _clock(std::move(clock)) {}

std::optional<NodeLatency::Target> NodeLatency::targetOf(const ServerEntity& node, bool inChina) {
    const NodeEndpoint endpoint = nodeEndpoint(node, inChina);
    bool isNumber = false;
    const quint16 port = endpoint.port.value_or(QString()).toUShort(&isNumber);
    const QString host = endpoint.host.value_or(QString());
    if (host.isEmpty() || !isNumber || port == 0) {
        return std::nullopt;
    }
    return Target{host, port};
}

void NodeLatency::measure(const std::vector<Target>& targets) {
    const auto now = _clock();
    for (const Target& target : targets) {
        const auto found = _entries.find(target);
        if (found != _entries.end()) {
            const State state = found->second.result.state;
            const bool fresh = now - found->second.at < remembered;
            if (state == State::measuring || (fresh && state != State::unknown)) {
                continue;
            }
        }
        _entries[target] = Entry{Result{State::measuring, 0}, now};
        _waiting.push_back(target);
    }
    _startWaiting();
    emit changed();
}

void NodeLatency::stop() {
    ++_round;
    _waiting.clear();
    std::erase_if(_entries, [](const auto& entry) { return entry.second.result.state == State::measuring; });
    // Aborting ends each probe soon (its coroutine resumes and keeps nothing).
    const std::vector<QPointer<QTcpSocket>> sockets = _sockets;
    for (const QPointer<QTcpSocket>& socket : sockets) {
        if (socket) {
            socket->abort();
        }
    }
    emit changed();
}

NodeLatency::Result NodeLatency::result(const Target& target) const {
    const auto found = _entries.find(target);
    return found != _entries.end() ? found->second.result : Result{};
}

void NodeLatency::_startWaiting() {
    while (_running < maxRunning && !_waiting.empty()) {
        const Target next = _waiting.front();
        _waiting.erase(_waiting.begin());
        ++_running;
        detach(_probe(next, _round), "latency probe");
    }
}

QCoro::Task<> NodeLatency::_probe(Target target, quint64 round) {
    QPointer<NodeLatency> self(this);
    QTcpSocket socket;
    _sockets.emplace_back(&socket);
    QElapsedTimer elapsed;
    elapsed.start();
    const QDeadlineTimer deadline(_limitMs);
    socket.connectToHost(target.host, target.port);
    while (socket.state() == QAbstractSocket::HostLookupState || socket.state() == QAbstractSocket::ConnectingState) {
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
        const auto changed = co_await qCoro(&socket, &QAbstractSocket::stateChanged, remaining);
        if (!changed) {
            break; // the time limit
        }
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    const int milliseconds = int(elapsed.elapsed());
    // Only the handshake: the connection is dropped before anything is sent.
    socket.abort();
    if (!self) {
        co_return;
    }
    std::erase_if(_sockets, [&socket](const QPointer<QTcpSocket>& known) { return known == &socket; });
    --_running;
    if (round == _round) {
        _entries[target] =
            Entry{connected ? Result{State::measured, milliseconds} : Result{State::failed, 0}, _clock()};
    }
    _startWaiting();
    emit changed();
}
