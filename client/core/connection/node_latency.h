// The TCP connect time to each node's endpoint, for the node sheet: a probe connects and closes at once (nothing is
// sent beyond the handshake), at most five run at a time, each within a time limit, and a result is remembered for
// a minute. Measures only when asked (the sheet is open) and drops what waits when told to stop (it closed).
// Outside development builds a probe connects only to public addresses: the service's answer never makes this
// machine knock on its own ports or its network's. UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>

class QHostAddress;
class QTcpSocket;
struct ServerEntity;

class NodeLatency : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int defaultLimitMs = 3000;
    static constexpr int maxRunning = 5;
    static constexpr std::chrono::seconds remembered{60};

    // Where a probe connects.
    struct Target {
        QString host;
        quint16 port = 0;
        bool operator==(const Target&) const = default;
        bool operator<(const Target& other) const { return host != other.host ? host < other.host : port < other.port; }
    };

    enum class State { unknown, measuring, measured, failed };
    struct Result {
        State state = State::unknown;
        int milliseconds = 0; // when measured
    };

    // Where probes may connect. With publicOnly a target that is, or whose name resolves only to, an address that
    // isPublic() refuses is a failure, and nothing connects to it; anywhere is for development builds, whose nodes
    // run on this machine.
    enum class Reach { publicOnly, anywhere };

    // `limitMs` bounds each probe, name resolution included; `clock` says when a result is too old (tests put their
    // own in place).
    explicit NodeLatency(Reach reach, int limitMs = defaultLimitMs, Clock clock = std::chrono::steady_clock::now,
                         QObject* parent = nullptr);

    // Whether a probe outside development may connect to `address`: not loopback, unspecified, link-local or
    // private (10/8, 172.16/12, 192.168/16, the shared 100.64/10, 0/8; IPv6 unique local and site-local), an IPv6
    // address that wraps an IPv4 one judged as that one.
    static bool isPublic(const QHostAddress& address);

    // The endpoint a connect through `node` would use (see nodeEndpoint()); nothing when it has no host or no port.
    static std::optional<Target> targetOf(const ServerEntity& node, bool inChina);

    // Measures each target that has no result from the last minute and is not being measured; the rest waits
    // until fewer than maxRunning probes run.
    void measure(const std::vector<Target>& targets);
    // Drops the targets still waiting and ends the running probes; their results are not kept.
    void stop();

    Result result(const Target& target) const;
    int running() const { return _running; }

signals:
    // A probe started or gave its result.
    void changed();

private:
    struct Entry {
        Result result;
        std::chrono::steady_clock::time_point at;
    };

    void _startWaiting();
    QCoro::Task<> _probe(Target target, quint64 round);

    Reach _reach;
    int _limitMs;
    Clock _clock;
    std::map<Target, Entry> _entries;
    std::vector<Target> _waiting;
    std::vector<QPointer<QTcpSocket>> _sockets;
    int _running = 0;
    // Counts stop() calls, so that a probe of an earlier opening keeps nothing.
    quint64 _round = 0;
};
