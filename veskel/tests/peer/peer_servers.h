// Real proxy servers for peer tests, run as child processes on loopback: Debian's trojan (trojan-gfw) and v2ray,
// with a test certificate authority made by openssl in a scratch folder of the build tree.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loopback_servers.h"

namespace veskel::testing {

inline constexpr const char* peerPassword = "pc-trojan-pass";
inline constexpr const char* peerUserId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* peerWsPath = "/0f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline constexpr const char* peerServerName = "proxy.test";

// Moves the calling thread into a new network namespace with its loopback up, where the system takes data in a SYN
// (TCP Fast Open) for every listener and sends it from every client that asks; threads and processes started from
// this thread later share it, so call it before any other thread starts. Needs root. Empty when done, else why not.
std::string enterFastOpenNamespace();

// `count` distinct loopback ports that nothing listens on right now.
std::vector<uint16_t> unusedPorts(std::size_t count);

// A fresh folder under the build tree for one test program's files.
std::filesystem::path peerScratchFolder(const std::string& name);

// A CA and a server certificate for "proxy.test" and 127.0.0.1 signed by it.
struct TestCertificates {
    std::filesystem::path caCertificate;
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;
};
// Empty paths when openssl failed.
TestCertificates makeTestCertificates(const std::filesystem::path& folder);

// Makes OpenSSL's default verify paths (what the engine calls the system store) trust only `caCertificate`.
void trustOnly(const std::filesystem::path& caCertificate);

// A child process, stopped by its PID when destroyed; its output goes to `logFile`.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& logFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return _pid > 0; }
    pid_t pid() const { return _pid; }
    // Waits (bounded) until something accepts TCP connections on 127.0.0.1:port; false if it never did or the
    // process ended.
    bool waitUntilListening(uint16_t port);
    void stop();

private:
    pid_t _pid = -1;
};

// Runs a program to completion; true when it exited with status 0.
bool runToCompletion(const std::vector<std::string>& arguments, const std::filesystem::path& logFile);

// trojan-gfw as a server on `port`; requests that do not authenticate are spliced to `fallbackPort`. It accepts
// peerPassword and `otherPasswords`.
struct TrojanGfwServer {
    uint16_t port = 0;
    std::unique_ptr<ChildProcess> process;
};
TrojanGfwServer startTrojanGfwServer(const std::filesystem::path& folder, const TestCertificates& certificates,
                                     uint16_t fallbackPort, const std::vector<std::string>& otherPasswords = {});

// One v2ray process with the inbounds the engine speaks to, each on its own port.
struct V2rayServer {
    uint16_t vmessWs = 0;     // VMess over WebSocket, no TLS
    uint16_t vmessTcp = 0;    // VMess over plain TCP
    uint16_t vmessTlsWs = 0;  // VMess over TLS + WebSocket
    uint16_t trojanTlsWs = 0; // Trojan over TLS + WebSocket
    std::unique_ptr<ChildProcess> process;
};
V2rayServer startV2rayServer(const std::filesystem::path& folder, const TestCertificates& certificates);

// What a peer test program talks to, started once for all its tests: a test authority that OpenSSL's default
// store trusts alone, a page server, trojan-gfw (its unauthenticated streams go nowhere and just end) and v2ray.
struct PeerEnvironment {
    std::vector<std::string> otherTrojanPasswords; // set before start()
    std::filesystem::path folder;
    TestCertificates certificates;
    std::unique_ptr<HttpServer> http;
    TrojanGfwServer trojanGfw;
    V2rayServer v2ray;

    // Empty when everything runs, else what failed.
    std::string start(const std::string& name, std::size_t pageSize);
    bool running() const { return trojanGfw.process && v2ray.process; }
};

} // namespace veskel::testing
