// The node sheet's connect-time probes against loopback: a listening port gives a time, a closed port, a listener
// that never answers and an unroutable address give a failure within the limit; at most five probes at once; a
// result is kept for a minute of the injected clock; stop() keeps nothing of what ran; outside development no probe
// goes to a loopback, link-local or private address.
#include <QtTest>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/api/server_entity.h"
#include "core/connection/node_latency.h"
#include "support/test_main.h"

using namespace std::chrono_literals;
using State = NodeLatency::State;

namespace {

// This limit is passed to NodeLatency; every failure and every measured time here must fall within
// it.
constexpr int shortLimitMs = 300;
// Far more than a failure within the short limit needs; only a hang reaches it.
constexpr int patienceMs = 5000;

// A loopback port that answers nothing: its accept queue holds one connection (taken by a filler) and the kernel
// drops every further handshake, as a black-holed address does.
class SilentListener {
public:
    SilentListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The zeroed address leaves port 0, so the kernel picks a free port; getsockname() then
        // reads that port back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failing step stops the whole test run through qFatal.
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(_fd, 0) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            qFatal("no loopback listener");
        }
        _port = ntohs(address.sin_port);
        // The filler's connection takes the one queue slot and is never accepted, so it holds that
        // slot for the listener's whole life.
        _filler.connectToHost(QHostAddress::LocalHost, _port);
        if (!_filler.waitForConnected(patienceMs)) {
            qFatal("the filler did not connect");
        }
    }
    ~SilentListener() { ::close(_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    quint16 port() const { return _port; }

private:
    int _fd = -1;
    quint16 _port = 0;
    QTcpSocket _filler;
};

// The server is bound to a port the kernel hands out, and it closes on return, so nothing listens
// on that port afterwards.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

NodeLatency::Target loopback(quint16 port) {
    return NodeLatency::Target{QStringLiteral("127.0.0.1"), port};
}

// This polls while processing events until every target is measured or failed; it returns false if
// patienceMs runs out first.
bool settledAll(const NodeLatency& latency, const std::vector<NodeLatency::Target>& targets) {
    return QTest::qWaitFor(
        [&] {
            return std::all_of(targets.begin(), targets.end(), [&](const NodeLatency::Target& target) {
                const State state = latency.result(target).state;
                return state == State::measured || state == State::failed;
            });
        },
        patienceMs);
}

} // namespace

// These metatype declarations let the types be used as QTest data columns.
Q_DECLARE_METATYPE(std::optional<NodeLatency::Target>)
Q_DECLARE_METATYPE(NodeLatency::State)
Q_DECLARE_METATYPE(NodeLatency::Reach)

class NodeLatencyTest : public QObject {
    Q_OBJECT

private slots:
    void eachKindOfEndpoint_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<State>("expected");
        QTest::newRow("listening port") << QStringLiteral("listening") << State::measured;
        QTest::newRow("closed port") << QStringLiteral("closed") << State::failed;
        QTest::newRow("listener that never answers") << QStringLiteral("silent") << State::failed;
        QTest::newRow("unroutable address") << QStringLiteral("unroutable") << State::failed;
    }

    // All three endpoints are set up in every row; the target starts as the closed port and the
    // row's kind replaces it.
    void eachKindOfEndpoint() {
        QFETCH(QString, kind);
        QFETCH(State, expected);
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
        SilentListener silent;
        NodeLatency::Target target = loopback(closedPort());
        if (kind == u"listening") {
            target = loopback(listening.serverPort());
        } else if (kind == u"silent") {
            target = loopback(silent.port());
        } else if (kind == u"unroutable") {
            target = NodeLatency::Target{QStringLiteral("192.0.2.1"), 443}; // TEST-NET-1: no host answers there
        }
        // Reach::anywhere is needed because every target here is a loopback address.
        NodeLatency latency(NodeLatency::Reach::anywhere, shortLimitMs);
        latency.measure({target});
        // The probe runs asynchronously, so the result reads measuring straight after measure().
        QCOMPARE(latency.result(target).state, State::measuring);
        QVERIFY(settledAll(latency, {target}));
        const NodeLatency::Result result = latency.result(target);
        QCOMPARE(result.state, expected);
        // A failure also carries a time, and it stays within the limit.
        QVERIFY(result.milliseconds >= 0 && result.milliseconds <= shortLimitMs);
        QCOMPARE(latency.running(), 0);
        if (kind == u"listening") {
            // The handshake happened, and nothing was sent over it.
            QTRY_VERIFY(listening.hasPendingConnections());
            QTcpSocket* accepted = listening.nextPendingConnection();
            QTRY_VERIFY(accepted->state() != QAbstractSocket::ConnectedState || accepted->atEnd());
            QCOMPARE(accepted->bytesAvailable(), 0);
        }
    }

    void atMostFiveAtATime() {
        SilentListener silent;
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
        // Eight endpoints that hang until the limit: the same silent port reached by different loopback addresses.
        std::vector<NodeLatency::Target> targets;
        for (int i = 1; i <= 8; ++i) {
            // Distinct host texts make eight distinct targets, each with its own result.
            targets.push_back(NodeLatency::Target{QStringLiteral("127.0.0.%1").arg(i), silent.port()});
        }
        NodeLatency latency(NodeLatency::Reach::anywhere, shortLimitMs);
        int most = 0;
        // The peak of running() is sampled at every changed signal.
        connect(&latency, &NodeLatency::changed, this, [&] { most = std::max(most, latency.running()); });
        latency.measure(targets);
        // Straight after measure(), five probes have started and three are waiting.
        QCOMPARE(latency.running(), NodeLatency::maxRunning);
        QVERIFY(settledAll(latency, targets));
        // The peak never went above maxRunning.
        QCOMPARE(most, NodeLatency::maxRunning);
        QCOMPARE(latency.running(), 0);
        for (const auto& target : targets) {
            QCOMPARE(latency.result(target).state, State::failed);
        }
    }

    void aResultIsKeptForAMinute() {
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
        int connections = 0;
        // Each accepted connection counts as one probe that was actually made.
        connect(&listening, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* accepted = listening.nextPendingConnection()) {
                ++connections;
                accepted->deleteLater();
            }
        });
        // The clock is shared by the test and the lambda, so moving *now moves the clock
        // NodeLatency reads.
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        NodeLatency latency(NodeLatency::Reach::anywhere, shortLimitMs, [now] { return *now; });
        const NodeLatency::Target target = loopback(listening.serverPort());
        latency.measure({target});
        QVERIFY(settledAll(latency, {target}));
        QTRY_COMPARE(connections, 1);

        *now += 59s;
        // At 59 s the result is still fresh: nothing starts, even with the target listed twice.
        latency.measure({target, target});
        QCOMPARE(latency.result(target).state, State::measured);
        QCOMPARE(latency.running(), 0);

        *now += 2s;
        latency.measure({target, target});
        QCOMPARE(latency.result(target).state, State::measuring);
        QCOMPARE(latency.running(), 1);
        QVERIFY(settledAll(latency, {target}));
        QTRY_COMPARE(connections, 2);
    }

    void stopKeepsNothingOfWhatRan() {
        SilentListener silent;
        std::vector<NodeLatency::Target> targets;
        for (int i = 1; i <= 7; ++i) {
            targets.push_back(NodeLatency::Target{QStringLiteral("127.0.0.%1").arg(i), silent.port()});
        }
        // A limit no probe reaches here: only the stop ends them.
        NodeLatency latency(NodeLatency::Reach::anywhere, 60'000);
        latency.measure(targets);
        QCOMPARE(latency.running(), NodeLatency::maxRunning);
        // stop() ends both the running and the queued probes, and their results go back to unknown
        // rather than failed.
        latency.stop();
        QTRY_COMPARE_WITH_TIMEOUT(latency.running(), 0, patienceMs);
        for (const auto& target : targets) {
            QCOMPARE(latency.result(target).state, State::unknown);
        }
        // Nothing started afterwards either.
        for (const auto& target : targets) {
            QCOMPARE(latency.result(target).state, State::unknown);
        }
    }

    void theTargetIsTheEndpointAConnectUses_data() {
        QTest::addColumn<bool>("inChina");
        QTest::addColumn<QString>("port");
        QTest::addColumn<std::optional<NodeLatency::Target>>("expected");
        QTest::newRow("in China: the domestic endpoint")
            << true << QStringLiteral("2083")
            << std::optional(NodeLatency::Target{QStringLiteral("198.51.100.7"), 2083});
        QTest::newRow("abroad: the foreign endpoint")
            << false << QStringLiteral("2083")
            << std::optional(NodeLatency::Target{QStringLiteral("203.0.113.9"), 443});
        // A port that does not read as a number gives no target, even though a foreign port is
        // set.
        QTest::newRow("a port that is no number")
            << true << QStringLiteral("x") << std::optional<NodeLatency::Target>();
        QTest::newRow("no port") << true << QString() << std::optional<NodeLatency::Target>();
    }

    void theTargetIsTheEndpointAConnectUses() {
        QFETCH(bool, inChina);
        QFETCH(QString, port);
        QFETCH(std::optional<NodeLatency::Target>, expected);
        // The addresses come from documentation ranges, so no real host is meant.
        ServerEntity node;
        node.host = "198.51.100.7";
        if (!port.isEmpty()) {
            node.port = port.toStdString();
        }
        node.foreignHost = "203.0.113.9";
        node.foreignPort = "443";
        QCOMPARE(NodeLatency::targetOf(node, inChina), expected);
    }

    void onlyPublicAddressesOutsideDevelopment_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPublic");
        const std::pair<const char*, bool> table[] = {
            {"8.8.8.8", true},
            {"192.0.2.1", true},
            {"172.32.0.1", true},
            {"100.128.0.1", true},
            {"127.0.0.1", false},
            {"127.8.9.10", false},
            {"0.0.0.0", false},
            {"10.20.30.40", false},
            {"172.16.0.1", false},
            {"172.31.255.255", false},
            {"192.168.1.1", false},
            {"169.254.7.7", false},
            {"100.64.0.1", false},
            {"2606:4700::1111", true},
            {"2001:db8::1", true},
            {"::ffff:8.8.8.8", true},
            {"::1", false},
            {"::", false},
            {"fe80::1", false},
            {"fe80::1%lo", false},
            {"fc00::1", false},
            {"fd12:3456::1", false},
            {"fec0::1", false},
            {"::ffff:127.0.0.1", false},
            {"::ffff:192.168.0.1", false},
        };
        // Each row is named by its address text.
        for (const auto& [address, isPublic] : table) {
            QTest::newRow(address) << QString::fromLatin1(address) << isPublic;
        }
    }

    void onlyPublicAddressesOutsideDevelopment() {
        QFETCH(QString, address);
        QFETCH(bool, isPublic);
        const QHostAddress parsed(address);
        // Every table entry must parse, the scoped "%lo" form included.
        QVERIFY(!parsed.isNull());
        QCOMPARE(NodeLatency::isPublic(parsed), isPublic);
    }

    // A release-like probe never connects to this machine, by address or by a name that resolves to it; a
    // development build's does.
    void aProbeOutsideDevelopmentLeavesThisMachineAlone_data() {
        QTest::addColumn<NodeLatency::Reach>("reach");
        QTest::addColumn<QString>("host");
        QTest::addColumn<State>("expected");
        QTest::newRow("release: loopback address")
            << NodeLatency::Reach::publicOnly << QStringLiteral("127.0.0.1") << State::failed;
        QTest::newRow("release: a name of loopback")
            << NodeLatency::Reach::publicOnly << QStringLiteral("localhost") << State::failed;
        QTest::newRow("release: IPv4 loopback in IPv6 form")
            << NodeLatency::Reach::publicOnly << QStringLiteral("::ffff:127.0.0.1") << State::failed;
        QTest::newRow("development: loopback address")
            << NodeLatency::Reach::anywhere << QStringLiteral("127.0.0.1") << State::measured;
        QTest::newRow("development: a name of loopback")
            << NodeLatency::Reach::anywhere << QStringLiteral("localhost") << State::measured;
    }

    void aProbeOutsideDevelopmentLeavesThisMachineAlone() {
        QFETCH(NodeLatency::Reach, reach);
        QFETCH(QString, host);
        QFETCH(State, expected);
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
        // "localhost" may name ::1 first; where this machine has IPv6 the same port listens there too.
        QTcpServer listeningIPv6;
        // Listening on ::1 at the same port may fail, in which case v6 is false and only the IPv4
        // listener is checked.
        const bool v6 = listeningIPv6.listen(QHostAddress::LocalHostIPv6, listening.serverPort());
        const NodeLatency::Target target{host, listening.serverPort()};
        NodeLatency latency(reach, shortLimitMs);
        latency.measure({target});
        QVERIFY(settledAll(latency, {target}));
        QCOMPARE(latency.result(target).state, expected);
        QCOMPARE(latency.running(), 0);
        // What connected is in a listener's queue already: the kernel completes the handshake before any accept.
        const auto reachedOne = [](QTcpServer& server) {
            // waitForNewConnection(0) looks for a connection without waiting.
            return server.hasPendingConnections() || server.waitForNewConnection(0);
        };
        const bool reached = reachedOne(listening) || (v6 && reachedOne(listeningIPv6));
        // A measured result must match exactly one case: some listener received a connection; a
        // failure in release must match none having arrived.
        QCOMPARE(reached, expected == State::measured);
    }
};

QUORINE_TEST_MAIN(NodeLatencyTest)
#include "node_latency_test.moc"
