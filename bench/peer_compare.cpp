// Our engine against the reference clients, side by side in one run, each pair through the same server:
//   Trojan over TLS: veskel vs Debian's trojan in client mode, both to one trojan-gfw server;
//   VMess over WebSocket: veskel vs v2ray as a client, both to one v2ray server.
// For each pair it prints bulk throughput and time to first byte and their ratios (engine / reference).
// Targets: throughput ratio >= 1.0, first-byte ratio <= 1.0. Usage: peer_compare [megabytes] [connections]
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine_bench_util.h"
#include "loopback_servers.h"
#include "peer_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace veskel::testing;
using enginebench::Clock;

// Greeting, then CONNECT to 127.0.0.1:port, one step at a time (trojan's client does not take them pipelined).
bool socksConnectStepwise(int fd, uint16_t port) {
    // Greeting: version 5, one method, method 0 (no authentication). The 2-byte reply must name
    // method 0 in its second byte.
    uint8_t greeting[] = {5, 1, 0};
    // Sized for the 10-byte CONNECT reply that carries an IPv4 bound address. Its first two bytes
    // also take the greeting reply.
    uint8_t answer[10];
    if (::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != 3 || !enginebench::readExactly(fd, answer, 2) ||
        answer[1] != 0) {
        return false;
    }
    uint8_t request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    // Expects exactly a 10-byte reply, that is, one with an IPv4 bound address. Byte 1 equal to
    // zero means the connect succeeded.
    return ::send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
           enginebench::readExactly(fd, answer, 10) && answer[1] == 0;
}

// Both times count from before the TCP connect, so they include the SOCKS handshake and the
// proxy's own outbound connection.
struct Fetch {
    double firstByteSeconds = 0;
    double totalSeconds = 0;
    std::size_t bytes = 0;
};

// One HTTP GET through a SOCKS5 port, timed from the TCP connect to the first byte and to the end.
Fetch fetchThrough(uint16_t socksPort, uint16_t httpPort) {
    Fetch result;
    auto start = Clock::now();
    int fd = enginebench::connectLoopback(socksPort);
    if (!socksConnectStepwise(fd, httpPort)) {
        enginebench::fail("SOCKS5 connect through port " + std::to_string(socksPort));
    }
    // Connection: close makes the server end the stream after the body, which is what ends the
    // receive loop.
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<uint8_t> buffer(256 * 1024);
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        // The first recv that returns data sets firstByteSeconds; if nothing arrives it stays 0.
        // bytes includes the HTTP headers.
        if (result.bytes == 0) {
            result.firstByteSeconds = enginebench::secondsSince(start);
        }
        result.bytes += static_cast<std::size_t>(got);
    }
    // A receive error ends the loop just like an orderly close, and the elapsed time is recorded
    // either way.
    result.totalSeconds = enginebench::secondsSince(start);
    ::close(fd);
    return result;
}

struct Side {
    std::string name;
    uint16_t socksPort;
};

// Runs a warm-up fetch per side, 5 alternating bulk rounds, then `connections` alternating small
// fetches. It prints medians and engine/reference ratios.
void comparePair(const std::string& title, const Side& engine, const Side& reference, uint16_t bulkPort,
                 std::size_t bulkBytes, uint16_t smallPort, int connections) {
    // Warm both paths once, then alternate so that neither side gets the quieter moments.
    fetchThrough(engine.socksPort, smallPort);
    // Warm-up results are discarded.
    fetchThrough(reference.socksPort, smallPort);
    std::vector<double> throughput[2];
    std::vector<double> firstByte[2];
    // Index 0 is always the engine and 1 the reference; the printed ratios divide index 0 by index
    // 1.
    const Side* sides[2] = {&engine, &reference};
    for (int round = 0; round < 5; ++round) {
        for (int side = 0; side < 2; ++side) {
            Fetch fetch = fetchThrough(sides[side]->socksPort, bulkPort);
            // Because bytes include the headers, a complete download slightly exceeds bulkBytes.
            // Only a shortfall counts as failure.
            if (fetch.bytes < bulkBytes) {
                enginebench::fail(sides[side]->name + " delivered " + std::to_string(fetch.bytes) + " bytes");
            }
            // Decimal MB/s: for example, 200,000,000 bytes in 0.5 s gives 400 MB/s. The time
            // includes the connect and handshake.
            throughput[side].push_back(static_cast<double>(fetch.bytes) / fetch.totalSeconds / 1e6);
        }
    }
    for (int i = 0; i < connections; ++i) {
        for (int side = 0; side < 2; ++side) {
            // Time to first byte in milliseconds, taken on the 1,024-byte server so the body size
            // barely matters.
            firstByte[side].push_back(fetchThrough(sides[side]->socksPort, smallPort).firstByteSeconds * 1e3);
        }
    }
    double mbps[2] = {enginebench::median(throughput[0]), enginebench::median(throughput[1])};
    double ms[2] = {enginebench::median(firstByte[0]), enginebench::median(firstByte[1])};
    std::cout << std::fixed << std::setprecision(2) << title << "\n"
              << "  bulk throughput (median of 5 x " << bulkBytes / 1000000 << " MB): " << engine.name << " " << mbps[0]
              << " MB/s, " << reference.name << " " << mbps[1] << " MB/s, ratio " << mbps[0] / mbps[1]
              << " (target >= 1.0)\n"
              << "  time to first byte (median of " << connections << " new connections): " << engine.name << " "
              << std::setprecision(3) << ms[0] << " ms, " << reference.name << " " << ms[1] << " ms, ratio "
              << std::setprecision(2) << ms[0] / ms[1] << " (target <= 1.0)\n";
}

// One proxy and a FINAL rule send every connection through the trojan server. main reads the port
// actually in use with port() instead of relying on the port written here.
std::string trojanEngineConfig(uint16_t serverPort) {
    return std::string("[General]\nloglevel = warning\nsocks-interface = 127.0.0.1\nsocks-port = 7890\n\n[Proxy]\n") +
           "TrojanWS = trojan, 127.0.0.1, " + std::to_string(serverPort) + ", password = " + peerPassword +
           ", sni = " + peerServerName + ", tls-insecure = false\n\n[Rule]\nFINAL, TrojanWS\n\n";
}

// VMess over WebSocket without TLS, using the same path and user id that the server is configured
// with.
std::string vmessEngineConfig(uint16_t serverPort) {
    return std::string("[General]\nloglevel = warning\nsocks-interface = 127.0.0.1\nsocks-port = 7890\n\n[Proxy]\n") +
           "VMessWS = vmess, 127.0.0.1, " + std::to_string(serverPort) +
           ", ws = true, tls = false, ws-path = " + peerWsPath + ", username = " + peerUserId +
           "\n\n[Rule]\nFINAL, VMessWS\n\n";
}

// Writes the reference client's JSON config, with certificate and hostname checks against the test
// CA and SNI, then starts it. Returns null if the client never listens on socksPort.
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

// SOCKS inbound without authentication or UDP; VMess outbound with aes-128-gcm and alterId 0 over
// WebSocket to the given port.
std::unique_ptr<ChildProcess> startV2rayClient(const fs::path& folder, uint16_t serverPort, uint16_t socksPort) {
    fs::path config = folder / "v2ray-client.json";
    std::ofstream(config) << R"({"log": {"loglevel": "warning"}, "inbounds": [{"listen": "127.0.0.1", "port": )"
                          << socksPort << R"(, "protocol": "socks", "settings": {"auth": "noauth", "udp": false}}],)"
                          << R"( "outbounds": [{"protocol": "vmess", "settings": {"vnext": [{"address": "127.0.0.1",)"
                          << R"( "port": )" << serverPort << R"(, "users": [{"id": ")" << peerUserId
                          << R"(", "alterId": 0, "security": "aes-128-gcm"}]}]}, "streamSettings": {"network": "ws",)"
                          << R"( "wsSettings": {"path": ")" << peerWsPath << R"("}}}]})";
    auto process = std::make_unique<ChildProcess>(std::vector<std::string>{"v2ray", "-config", config.string()},
                                                  folder / "v2ray-client.log");
    return process->waitUntilListening(socksPort) ? std::move(process) : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Defaults are 200 MB and 40 connections. stoul and stoi throw on non-numeric arguments.
    std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
    int connections = argc > 2 ? std::stoi(argv[2]) : 40;
    fs::path folder = peerScratchFolder("peer-compare");
    TestCertificates certificates = makeTestCertificates(folder);
    // An empty CA path signals that certificate generation failed.
    if (certificates.caCertificate.empty()) {
        enginebench::fail("openssl could not make the test certificates");
    }
    trustOnly(certificates.caCertificate);
    // Body sizes are in decimal megabytes (200 gives 200,000,000 bytes); the small server serves
    // 1,024 bytes.
    HttpServer bulk(megabytes * 1000000);
    HttpServer small(1024);
    TrojanGfwServer trojanServer = startTrojanGfwServer(folder, certificates, unusedPort());
    V2rayServer v2rayServer = startV2rayServer(folder, certificates);
    // Two free ports, used for the two reference clients' SOCKS inbounds.
    std::vector<uint16_t> ports = unusedPorts(2);
    auto trojanClient = startTrojanClient(folder, certificates, trojanServer.port, ports[0]);
    auto v2rayClient = startV2rayClient(folder, v2rayServer.vmessWs, ports[1]);
    // If any peer is missing, it fails and points at the folder, which holds the configs and logs.
    if (!trojanServer.process || !v2rayServer.process || !trojanClient || !v2rayClient) {
        enginebench::fail("a peer did not start; see " + folder.string());
    }
    RunningEngine trojanEngine(trojanEngineConfig(trojanServer.port));
    RunningEngine vmessEngine(vmessEngineConfig(v2rayServer.vmessWs));
    if (!trojanEngine.ok() || !vmessEngine.ok()) {
        enginebench::fail("the engine did not start");
    }
    // Both pairs share the same bulk and small HTTP servers, so only the proxy path differs
    // between the two sides.
    comparePair("Trojan over TLS to trojan-gfw", {"veskel", trojanEngine.port()}, {"trojan client", ports[0]},
                bulk.port(), megabytes * 1000000, small.port(), connections);
    comparePair("VMess over WebSocket to v2ray", {"veskel", vmessEngine.port()}, {"v2ray client", ports[1]},
                bulk.port(), megabytes * 1000000, small.port(), connections);
    return 0;
}
