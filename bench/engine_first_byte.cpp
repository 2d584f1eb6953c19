// A new connection's first byte over a slow link, our engine beside the reference clients, side by side in one run.
// A relay in this process sits between each client and its server and holds every chunk for half the round trip in
// each direction; a connection's first upstream bytes also wait a whole round trip after the accept, which is what
// the TCP handshake costs on a real link, unless they came in the SYN (TCP Fast Open: when run as root the benchmark
// makes a network namespace of its own where the relay takes data in a SYN). Pairs, each through the same server:
//   Trojan over TLS to trojan-gfw: veskel vs Debian's trojan client;
//   VMess over WebSocket to v2ray, and Trojan over TLS + WebSocket to v2ray: veskel vs v2ray as a client.
// Printed: the median time to first byte of a new connection at 50 and 200 ms round trip (target: veskel <= 0.5 x the
// reference), the same for connections opened four at a time as a page opens them (more than the warm spares), and
// bulk throughput at 50 ms (target ratio >= 1.0).
// Usage: engine_first_byte [connections per figure] [bulk megabytes]
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility> // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "engine_bench_util.h"
#include "loopback_servers.h"
#include "peer_servers.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using boost::system::error_code;
using namespace veskel::testing;
using enginebench::Clock;

constexpr std::size_t queuedLimit = 4 * 1024 * 1024; // bytes held per direction before the relay stops reading

// One direction of a relayed connection: chunks wait in order until their delivery time.
struct Direction {
    explicit Direction(asio::io_context& io) : wake(io) {}
    struct Chunk {
        Clock::time_point due;
        std::vector<uint8_t> bytes; // empty: end of stream
    };
    asio::steady_timer wake;
    std::deque<Chunk> chunks;
    std::size_t queued = 0;
    bool failed = false;
};

// Forwards connections from its own loopback port to `targetPort`, delaying both directions (see the file comment).
class DelayRelay {
public:
    explicit DelayRelay(uint16_t targetPort)
        : _acceptor(_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), _targetPort(targetPort) {
        error_code ignored; // where the system does not allow it, every connection pays its handshake
        _acceptor.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_FASTOPEN>(64), ignored);
        asio::co_spawn(_io, acceptLoop(), asio::detached);
        _thread = std::thread([this] { _io.run(); });
    }
    ~DelayRelay() {
        _io.stop();
        _thread.join();
    }
    uint16_t port() const { return _acceptor.local_endpoint().port(); }
    void setRoundTrip(std::chrono::milliseconds roundTrip) { _roundTripMs = static_cast<int>(roundTrip.count()); }

private:
    std::chrono::milliseconds oneWay() const { return std::chrono::milliseconds(_roundTripMs / 2); }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            error_code ec;
            tcp::socket client = co_await _acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            asio::co_spawn(_io, serve(std::move(client)), asio::detached);
        }
    }

    // The bytes that came with the client's SYN (Fast Open), waiting when the connection is accepted.
    static std::size_t bytesInSyn(tcp::socket& socket) {
        tcp_info info{};
        socklen_t size = sizeof info;
        int waiting = 0;
        if (getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            (info.tcpi_options & TCPI_OPT_SYN_DATA) == 0 || ioctl(socket.native_handle(), FIONREAD, &waiting) != 0) {
            return 0;
        }
        return static_cast<std::size_t>(waiting);
    }

    asio::awaitable<void> serve(tcp::socket clientSocket) {
        std::size_t early = bytesInSyn(clientSocket);
        auto client = std::make_shared<tcp::socket>(std::move(clientSocket));
        auto server = std::make_shared<tcp::socket>(_io);
        error_code ec;
        co_await server->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), _targetPort),
                                       asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        client->set_option(tcp::no_delay(true));
        server->set_option(tcp::no_delay(true));
        auto now = Clock::now();
        auto up = std::make_shared<Direction>(_io);
        auto down = std::make_shared<Direction>(_io);
        // The client's first bytes could leave only once its TCP handshake had taken a round trip, unless they rode
        // in the SYN.
        asio::co_spawn(_io, readInto(client, up, now + 2 * oneWay(), early, now), asio::detached);
        asio::co_spawn(_io, writeFrom(up, server, client), asio::detached);
        asio::co_spawn(_io, readInto(server, down, now), asio::detached);
        asio::co_spawn(_io, writeFrom(down, client, server), asio::detached);
    }

    // Bytes read wait for their delivery time, counted from `notBefore`; the first `early` bytes from `earlyFrom`.
    asio::awaitable<void> readInto(std::shared_ptr<tcp::socket> from, std::shared_ptr<Direction> direction,
                                   Clock::time_point notBefore, std::size_t early = 0,
                                   Clock::time_point earlyFrom = {}) {
        std::vector<uint8_t> buffer(64 * 1024);
        asio::steady_timer pause(_io);
        for (;;) {
            while (direction->queued > queuedLimit && !direction->failed) {
                pause.expires_after(std::chrono::milliseconds(1));
                error_code ignored;
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            }
            error_code ec;
            std::size_t wanted = early > 0 ? early : buffer.size();
            std::size_t size = co_await from->async_read_some(asio::buffer(buffer.data(), wanted),
                                                              asio::redirect_error(asio::use_awaitable, ec));
            auto due = std::max(Clock::now(), early > 0 ? earlyFrom : notBefore) + oneWay();
            early -= std::min(early, size);
            direction->chunks.push_back(
                {due, ec ? std::vector<uint8_t>{} : std::vector<uint8_t>(buffer.begin(), buffer.begin() + size)});
            direction->queued += size;
            direction->wake.cancel();
            if (ec || direction->failed) {
                co_return;
            }
        }
    }

    asio::awaitable<void> writeFrom(std::shared_ptr<Direction> direction, std::shared_ptr<tcp::socket> to,
                                    std::shared_ptr<tcp::socket> other) {
        for (;;) {
            if (direction->chunks.empty()) {
                direction->wake.expires_at(Clock::time_point::max());
            } else {
                direction->wake.expires_at(direction->chunks.front().due);
            }
            error_code ignored;
            co_await direction->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            while (!direction->chunks.empty() && direction->chunks.front().due <= Clock::now()) {
                Direction::Chunk chunk = std::move(direction->chunks.front());
                direction->chunks.pop_front();
                direction->queued -= chunk.bytes.size();
                error_code ec;
                if (chunk.bytes.empty()) {
                    to->shutdown(tcp::socket::shutdown_send, ec);
                    co_return;
                }
                co_await asio::async_write(*to, asio::buffer(chunk.bytes),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) {
                    direction->failed = true;
                    to->close(ec);
                    other->close(ec);
                    co_return;
                }
            }
        }
    }

    asio::io_context _io;
    tcp::acceptor _acceptor;
    uint16_t _targetPort;
    std::atomic<int> _roundTripMs{50};
    std::thread _thread;
};

// Greeting, then CONNECT to 127.0.0.1:port, one step at a time (trojan's client does not take them pipelined).
bool socksConnectStepwise(int fd, uint16_t port) {
    uint8_t greeting[] = {5, 1, 0};
    uint8_t answer[10];
    if (::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != 3 || !enginebench::readExactly(fd, answer, 2) ||
        answer[1] != 0) {
        return false;
    }
    uint8_t request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    return ::send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
           enginebench::readExactly(fd, answer, 10) && answer[1] == 0;
}

struct Fetch {
    double firstByteSeconds = 0;
    double totalSeconds = 0;
    std::size_t bytes = 0;
};

// One HTTP GET on a new connection through a SOCKS5 port, timed from the TCP connect to the first byte and the end.
Fetch fetchThrough(uint16_t socksPort, uint16_t httpPort) {
    Fetch result;
    auto start = Clock::now();
    int fd = enginebench::connectLoopback(socksPort);
    if (!socksConnectStepwise(fd, httpPort)) {
        enginebench::fail("SOCKS5 connect through port " + std::to_string(socksPort));
    }
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<uint8_t> buffer(256 * 1024);
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        if (result.bytes == 0) {
            result.firstByteSeconds = enginebench::secondsSince(start);
        }
        result.bytes += static_cast<std::size_t>(got);
    }
    result.totalSeconds = enginebench::secondsSince(start);
    ::close(fd);
    return result;
}

struct Side {
    std::string name;
    uint16_t socksPort;
};

struct Pair {
    std::string title;
    DelayRelay* relay;
    Side engine;
    Side reference;
};

double medianFirstByteMs(const Side& side, uint16_t httpPort, int connections) {
    std::vector<double> times;
    for (int i = 0; i < connections; ++i) {
        times.push_back(fetchThrough(side.socksPort, httpPort).firstByteSeconds * 1e3);
    }
    return enginebench::median(times);
}

// Connections opened `width` at a time, as a page opens them: more than the engine keeps warm.
double medianBurstFirstByteMs(const Side& side, uint16_t httpPort, int rounds, int width) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> roundTimes(static_cast<std::size_t>(width));
        std::vector<std::thread> fetches;
        for (std::size_t i = 0; i < roundTimes.size(); ++i) {
            fetches.emplace_back(
                [&, i] { roundTimes[i] = fetchThrough(side.socksPort, httpPort).firstByteSeconds * 1e3; });
        }
        for (std::thread& fetch : fetches) {
            fetch.join();
        }
        times.insert(times.end(), roundTimes.begin(), roundTimes.end());
    }
    return enginebench::median(times);
}

double medianThroughput(const Side& side, uint16_t bulkPort, std::size_t bulkBytes) {
    std::vector<double> rates;
    for (int round = 0; round < 3; ++round) {
        Fetch fetch = fetchThrough(side.socksPort, bulkPort);
        if (fetch.bytes < bulkBytes) {
            enginebench::fail(side.name + " delivered " + std::to_string(fetch.bytes) + " bytes");
        }
        rates.push_back(static_cast<double>(fetch.bytes) / fetch.totalSeconds / 1e6);
    }
    return enginebench::median(rates);
}

void report(const Pair& pair, uint16_t smallPort, uint16_t bulkPort, std::size_t bulkBytes, int connections) {
    std::cout << pair.title << "\n" << std::fixed << std::setprecision(1);
    for (int roundTrip : {50, 200}) {
        pair.relay->setRoundTrip(std::chrono::milliseconds(roundTrip));
        fetchThrough(pair.engine.socksPort, smallPort); // warm: TLS sessions, a name cache
        fetchThrough(pair.reference.socksPort, smallPort);
        double engine = medianFirstByteMs(pair.engine, smallPort, connections);
        double reference = medianFirstByteMs(pair.reference, smallPort, connections);
        std::cout << "  first byte at " << roundTrip << " ms round trip (median of " << connections
                  << "): " << pair.engine.name << " " << engine << " ms, " << pair.reference.name << " " << reference
                  << " ms, ratio " << std::setprecision(2) << engine / reference << std::setprecision(1)
                  << " (target <= 0.5)\n";
    }
    pair.relay->setRoundTrip(std::chrono::milliseconds(50));
    constexpr int burstWidth = 4;
    double engineBurst = medianBurstFirstByteMs(pair.engine, smallPort, connections, burstWidth);
    double referenceBurst = medianBurstFirstByteMs(pair.reference, smallPort, connections, burstWidth);
    std::cout << "  first byte, " << burstWidth << " connections at once at 50 ms (median of " << connections << " x "
              << burstWidth << "): " << pair.engine.name << " " << engineBurst << " ms, " << pair.reference.name << " "
              << referenceBurst << " ms, ratio " << std::setprecision(2) << engineBurst / referenceBurst
              << std::setprecision(1) << "\n";
    double engine = medianThroughput(pair.engine, bulkPort, bulkBytes);
    double reference = medianThroughput(pair.reference, bulkPort, bulkBytes);
    std::cout << "  bulk throughput at 50 ms (median of 3 x " << bulkBytes / 1000000 << " MB): " << pair.engine.name
              << " " << engine << " MB/s, " << pair.reference.name << " " << reference << " MB/s, ratio "
              << std::setprecision(2) << engine / reference << " (target >= 1.0)\n";
}

std::string engineConfig(const std::string& proxyLine) {
    return "[General]\nloglevel = warning\nsocks-interface = 127.0.0.1\nsocks-port = 7890\n\n[Proxy]\nNode = " +
           proxyLine + "\n\n[Rule]\nFINAL, Node\n\n";
}

std::unique_ptr<ChildProcess> startTrojanClient(const fs::path& folder, const TestCertificates& certificates,
                                                uint16_t serverPort, uint16_t socksPort) {
    fs::path config = folder / "trojan-client.json";
    std::ofstream(config) << R"({"run_type": "client", "local_addr": "127.0.0.1", "local_port": )" << socksPort
                          << R"(, "remote_addr": "127.0.0.1", "remote_port": )" << serverPort << R"(, "password": [")"
                          << peerPassword << R"("], "log_level": 2, "ssl": {"verify": true,)"
                          << R"( "verify_hostname": true, "cert": ")" << certificates.caCertificate.string()
                          << R"(", "sni": ")" << peerServerName << R"(", "alpn": ["http/1.1"]}})";
    auto process = std::make_unique<ChildProcess>(std::vector<std::string>{"trojan", "-c", config.string()},
                                                  folder / "trojan-client.log");
    return process->waitUntilListening(socksPort) ? std::move(process) : nullptr;
}

// v2ray as a client: a SOCKS5 inbound and one outbound described by `outbound` (JSON).
std::unique_ptr<ChildProcess> startV2rayClient(const fs::path& folder, const std::string& name, uint16_t socksPort,
                                               const std::string& outbound) {
    fs::path config = folder / ("v2ray-client-" + name + ".json");
    std::ofstream(config) << R"({"log": {"loglevel": "warning"}, "inbounds": [{"listen": "127.0.0.1", "port": )"
                          << socksPort << R"(, "protocol": "socks", "settings": {"auth": "noauth", "udp": false}}],)"
                          << R"( "outbounds": [)" << outbound << "]}";
    auto process = std::make_unique<ChildProcess>(std::vector<std::string>{"v2ray", "-config", config.string()},
                                                  folder / ("v2ray-client-" + name + ".log"));
    return process->waitUntilListening(socksPort) ? std::move(process) : nullptr;
}

std::string v2rayVmessOutbound(uint16_t port) {
    return R"({"protocol": "vmess", "settings": {"vnext": [{"address": "127.0.0.1", "port": )" + std::to_string(port) +
           R"(, "users": [{"id": ")" + peerUserId + R"(", "alterId": 0, "security": "aes-128-gcm"}]}]},)" +
           R"( "streamSettings": {"network": "ws", "wsSettings": {"path": ")" + peerWsPath + R"("}}})";
}

std::string v2rayTrojanTlsWsOutbound(uint16_t port) {
    return R"({"protocol": "trojan", "settings": {"servers": [{"address": "127.0.0.1", "port": )" +
           std::to_string(port) + R"(, "password": ")" + peerPassword + R"("}]},)" +
           R"( "streamSettings": {"network": "ws", "security": "tls", "tlsSettings": {"serverName": ")" +
           peerServerName + R"(", "allowInsecure": true, "alpn": ["http/1.1"]}, "wsSettings": {"path": ")" +
           peerWsPath + R"("}}})";
}

} // namespace

int main(int argc, char** argv) {
    int connections = argc > 1 ? std::stoi(argv[1]) : 9;
    std::size_t megabytes = argc > 2 ? std::stoul(argv[2]) : 20;
    // First, while this is the only thread: the namespace is shared only by threads and processes started later.
    std::string noFastOpen = enterFastOpenNamespace();
    std::cout << "TCP Fast Open: "
              << (noFastOpen.empty() ? "on (a network namespace of the benchmark's own)" : "off: " + noFastOpen)
              << "\n";
    fs::path folder = peerScratchFolder("engine-first-byte");
    TestCertificates certificates = makeTestCertificates(folder);
    if (certificates.caCertificate.empty()) {
        enginebench::fail("openssl could not make the test certificates");
    }
    trustOnly(certificates.caCertificate);
    HttpServer bulk(megabytes * 1000000);
    HttpServer small(1024);
    TrojanGfwServer trojanServer = startTrojanGfwServer(folder, certificates, unusedPort());
    V2rayServer v2rayServer = startV2rayServer(folder, certificates);
    if (!trojanServer.process || !v2rayServer.process) {
        enginebench::fail("a server did not start; see " + folder.string());
    }
    DelayRelay trojanRelay(trojanServer.port);
    DelayRelay vmessRelay(v2rayServer.vmessWs);
    DelayRelay trojanWsRelay(v2rayServer.trojanTlsWs);
    std::vector<uint16_t> ports = unusedPorts(3);
    auto trojanClient = startTrojanClient(folder, certificates, trojanRelay.port(), ports[0]);
    auto v2rayVmess = startV2rayClient(folder, "vmess", ports[1], v2rayVmessOutbound(vmessRelay.port()));
    auto v2rayTrojan = startV2rayClient(folder, "trojan", ports[2], v2rayTrojanTlsWsOutbound(trojanWsRelay.port()));
    if (!trojanClient || !v2rayVmess || !v2rayTrojan) {
        enginebench::fail("a reference client did not start; see " + folder.string());
    }
    std::string server = "127.0.0.1, ";
    RunningEngine trojanEngine(engineConfig("trojan, " + server + std::to_string(trojanRelay.port()) +
                                            ", password = " + peerPassword + ", sni = " + peerServerName));
    RunningEngine vmessEngine(engineConfig("vmess, " + server + std::to_string(vmessRelay.port()) +
                                           ", ws = true, tls = false, ws-path = " + peerWsPath +
                                           ", username = " + peerUserId));
    RunningEngine trojanWsEngine(engineConfig("trojan, " + server + std::to_string(trojanWsRelay.port()) +
                                              ", password = " + peerPassword + ", sni = " + peerServerName +
                                              ", ws = true, ws-path = " + peerWsPath));
    if (!trojanEngine.ok() || !vmessEngine.ok() || !trojanWsEngine.ok()) {
        enginebench::fail("the engine did not start");
    }
    const Pair pairs[] = {
        {"Trojan over TLS to trojan-gfw", &trojanRelay, {"veskel", trojanEngine.port()}, {"trojan", ports[0]}},
        {"VMess over WebSocket to v2ray", &vmessRelay, {"veskel", vmessEngine.port()}, {"v2ray", ports[1]}},
        {"Trojan over TLS + WebSocket to v2ray",
         &trojanWsRelay,
         {"veskel", trojanWsEngine.port()},
         {"v2ray", ports[2]}},
    };
    for (const Pair& pair : pairs) {
        report(pair, small.port(), bulk.port(), megabytes * 1000000, connections);
    }
    return 0;
}
