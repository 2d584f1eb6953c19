/*
 * Measures TCP connect times with at most maxRunning probes at once. measure() queues targets in
 * _waiting and marks them measuring. _startWaiting() launches detached _probe() coroutines, and
 * each probe resolves the name, connects, records its time in _entries and then starts the next
 * waiting target. stop() bumps _round so that probes already running keep nothing, and aborts
 * their sockets through _sockets. Every change emits changed(), and results older than remembered
 * are measured again on the next measure().
 */
#include "node_latency.h"

#include <algorithm>
#include <memory>

#include <qcoro/qcorosignal.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QHostInfo>
#include <QPromise>
#include <QTcpSocket>

#include "core/api/server_entity.h"
#include "core/connection/veskel_config.h"
#include "core/base/detach.h"

namespace {

// Never less than one millisecond, even once the deadline has passed, so each wait gets a positive
// limit.
std::chrono::milliseconds remainingOf(const QDeadlineTimer& deadline) {
    return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
}

// The addresses of `host`: itself when it is one, otherwise what the resolver answers before `deadline` (none
// when it fails or is late).
QCoro::Task<QList<QHostAddress>> addressesOf(QString host, QDeadlineTimer deadline) {
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        co_return QList<QHostAddress>{literal};
    }
    // The promise is shared with the lookup callback; the watcher turns its result into a finished
    // signal that the coroutine can await within the deadline.
    auto promise = std::make_shared<QPromise<QList<QHostAddress>>>();
    QFutureWatcher<QList<QHostAddress>> watcher;
    watcher.setFuture(promise->future());
    promise->start();
    const int lookup = QHostInfo::lookupHost(host, &watcher, [promise](const QHostInfo& info) {
        promise->addResult(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
        promise->finish();
    });
    // The answer may already have arrived by now; then there is nothing to wait for.
    if (!watcher.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcherBase::finished, remainingOf(deadline));
        if (!finished) {
            // On time-out the lookup is abandoned and the probe gets no addresses, which ends as a
            // failure.
            QHostInfo::abortHostLookup(lookup);
            co_return QList<QHostAddress>();
        }
    }
    const QFuture<QList<QHostAddress>> answer = watcher.future();
    co_return answer.resultCount() > 0 ? answer.result() : QList<QHostAddress>();
}

} // namespace

NodeLatency::NodeLatency(Reach reach, int limitMs, Clock clock, QObject* parent)
    : QObject(parent), _reach(reach), _limitMs(limitMs), _clock(std::move(clock)) {}

bool NodeLatency::isPublic(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4); // an IPv4-mapped IPv6 address too
    if (isIPv4) {
        const auto in = [ipv4](quint32 network, int bits) {
            return ipv4 >> (32 - bits) == network >> (32 - bits);
        };
        return !(in(0x00000000, 8) || in(0x0a000000, 8) || in(0x64400000, 10) || in(0x7f000000, 8) ||
                 in(0xa9fe0000, 16) || in(0xac100000, 12) || in(0xc0a80000, 16));
    }
    // An address that is neither IPv4 nor IPv6, such as a null address, is refused.
    if (address.protocol() != QAbstractSocket::IPv6Protocol) {
        return false;
    }
    return !(address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
             address == QHostAddress(QHostAddress::AnyIPv6));
}

std::optional<NodeLatency::Target> NodeLatency::targetOf(const ServerEntity& node, bool inChina) {
    const NodeEndpoint endpoint = nodeEndpoint(node, inChina);
    bool isNumber = false;
    // A missing port becomes empty text, which fails the number check; "0" and texts above 65535
    // are rejected as well.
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
        // A target is skipped while it is measuring, or when its measured or failed result is
        // younger than remembered: one measured 30 s ago stays, one measured 61 s ago is probed
        // again.
        const auto found = _entries.find(target);
        if (found != _entries.end()) {
            const State state = found->second.result.state;
            const bool fresh = now - found->second.at < remembered;
            if (state == State::measuring || (fresh && state != State::unknown)) {
                continue;
            }
        }
        // Marked measuring before it starts, so a repeated measure() in the meantime does not
        // queue it twice.
        _entries[target] = Entry{Result{State::measuring, 0}, now};
        _waiting.push_back(target);
    }
    // changed() is emitted even when every target was skipped.
    _startWaiting();
    emit changed();
}

void NodeLatency::stop() {
    // Probes already running compare their round with this one and then store nothing.
    ++_round;
    _waiting.clear();
    // Measuring entries go, so result() reports them unknown again; finished results stay.
    // _running drops only as each aborted probe ends.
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
    // Oldest first; each launched probe counts in _running until it ends, and its end calls this
    // again to refill the free slot.
    while (_running < maxRunning && !_waiting.empty()) {
        const Target next = _waiting.front();
        _waiting.erase(_waiting.begin());
        ++_running;
        detach(_probe(next, _round), "latency probe");
    }
}

QCoro::Task<> NodeLatency::_probe(Target target, quint64 round) {
    // The model may be destroyed while the probe awaits; `self` tells so. The socket lives in the
    // coroutine frame, not in the model.
    QPointer<NodeLatency> self(this);
    QTcpSocket socket;
    // Registered so that stop() can abort it.
    _sockets.emplace_back(&socket);
    QElapsedTimer elapsed;
    elapsed.start();
    const QDeadlineTimer deadline(_limitMs);
    // Copied before the first await, after which the model may be gone; the one deadline covers
    // both the lookup and the connect.
    const Reach reach = _reach;
    const QList<QHostAddress> addresses = co_await addressesOf(target.host, deadline);
    // Only the first allowed address is used; the rest are never tried.
    const auto allowed = std::find_if(addresses.begin(), addresses.end(), [reach](const QHostAddress& address) {
        return reach == Reach::anywhere || isPublic(address);
    });
    // A stop() during the lookup ends the probe before it connects.
    if (allowed != addresses.end() && self && round == _round) {
        socket.connectToHost(*allowed, target.port);
    }
    // With no allowed address the socket stays unconnected, so this loop is skipped and the probe
    // fails. Otherwise it waits through each state change until the socket connects, gives up, or
    // the deadline runs out.
    while (socket.state() == QAbstractSocket::HostLookupState || socket.state() == QAbstractSocket::ConnectingState) {
        const auto changed = co_await qCoro(&socket, &QAbstractSocket::stateChanged, remainingOf(deadline));
        if (!changed) {
            break; // the time limit
        }
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    // Counts from before the lookup: a 40 ms lookup and a 25 ms handshake give 65.
    const int milliseconds = int(elapsed.elapsed());
    // Only the handshake: the connection is dropped before anything is sent.
    socket.abort();
    // Once the model is gone, none of its fields may be touched.
    if (!self) {
        co_return;
    }
    std::erase_if(_sockets, [&socket](const QPointer<QTcpSocket>& known) { return known == &socket; });
    --_running;
    // A probe of an earlier round frees its slot but leaves its target's entry alone.
    if (round == _round) {
        _entries[target] =
            Entry{connected ? Result{State::measured, milliseconds} : Result{State::failed, 0}, _clock()};
    }
    _startWaiting();
    emit changed();
}
