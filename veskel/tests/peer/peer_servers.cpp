/*
 * Builds and runs the loopback proxy servers that peer tests talk to. PeerEnvironment::start runs
 * the steps in order: a fresh scratch folder, then a CA and server certificate made by three
 * openssl runs, then the CA set as OpenSSL's only default trust, then a page server, then
 * trojan-gfw and v2ray, each given a JSON config written into that folder. Every external program
 * goes through spawn, which gives it /dev/null as stdin and appends its stdout and stderr to a log
 * file in the folder. A server counts as started only once its ports accept loopback connections;
 * otherwise its ChildProcess is destroyed, which sends SIGTERM and reaps it. Later steps read the
 * folder and certificates that earlier steps fill in, so the order in start matters.
 */
#include "peer_servers.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

// Declared so spawn can hand children this process's current environment, including the
// SSL_CERT_FILE and SSL_CERT_DIR that trustOnly sets.
extern char** environ;

namespace veskel::testing {

namespace fs = std::filesystem;

namespace {

// Together with listenPoll this bounds waitUntilListening to about 200 × 25 ms = 5 seconds, plus
// the time the connect attempts take.
constexpr int listenAttempts = 200;
constexpr std::chrono::milliseconds listenPoll{25};

// Returns the child's PID, or -1 when posix_spawnp reports failure; posix_spawnp searches PATH for
// argv[0], so bare names such as "openssl" work.
pid_t spawn(const std::vector<std::string>& arguments, const fs::path& logFile) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Runs after the open above, so stderr shares stdout's append-mode descriptor and both streams
    // go to the same log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A JSON string holding `text`; control characters as \u escapes.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool accepting(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string tlsSettings(const TestCertificates& certificates) {
    return R"("tlsSettings": {"serverName": "proxy.test", "alpn": ["http/1.1"], "certificates": [{"certificateFile": ")" +
           certificates.serverCertificate.string() + R"(", "keyFile": ")" + certificates.serverKey.string() + R"("}]})";
}

std::string inbound(uint16_t port, const std::string& protocol, const std::string& settings, bool tls, bool ws,
                    const TestCertificates& certificates) {
    std::string stream =
        std::string(R"("network": ")") + (ws ? "ws" : "tcp") + R"(", "security": ")" + (tls ? "tls" : "none") + "\"";
    if (tls) {
        stream += ", " + tlsSettings(certificates);
    }
    if (ws) {
        stream += std::string(R"(, "wsSettings": {"path": ")") + peerWsPath + "\"}";
    }
    return R"({"listen": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "protocol": ")" + protocol +
           R"(", "settings": )" + settings + R"(, "streamSettings": {)" + stream + "}}";
}

} // namespace

std::string enterFastOpenNamespace() {
    if (unshare(CLONE_NEWNET) != 0) {
        return std::string("no network namespace of its own: ") + std::strerror(errno);
    }
    // The datagram socket serves only as a handle for the interface ioctls.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    // The comma operator sets IFF_UP on the flags just read and then writes them back, so the
    // write runs only after a successful read.
    bool up = probe >= 0 && ioctl(probe, SIOCGIFFLAGS, &loopback) == 0 &&
              (loopback.ifr_flags |= IFF_UP, ioctl(probe, SIOCSIFFLAGS, &loopback) == 0);
    if (probe >= 0) {
        close(probe);
    }
    if (!up) {
        return "loopback not up";
    }
    // 1 client, 2 server, 0x400 server on every listener without a socket option of its own
    std::ofstream setting("/proc/sys/net/ipv4/tcp_fastopen");
    setting << 0x403;
    setting.close();
    // The stream tests false if opening or writing failed; an empty string means success.
    return setting ? "" : "the Fast Open setting is not writable";
}

// Discards any port unusedPort returns a second time and keeps asking until `count` distinct ports
// are collected; a count of 0 gives an empty vector.
std::vector<uint16_t> unusedPorts(std::size_t count) {
    std::vector<uint16_t> ports;
    while (ports.size() < count) {
        uint16_t port = unusedPort();
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}

fs::path peerScratchFolder(const std::string& name) {
    fs::path folder = fs::path(VESKEL_PEER_WORK_DIR) / name;
    // Removes whatever an earlier run left, so each run starts from an empty folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TestCertificates makeTestCertificates(const fs::path& folder) {
    TestCertificates out{folder / "ca.pem", folder / "cert.pem", folder / "key.pem"};
    fs::path caKey = folder / "ca-key.pem";
    fs::path request = folder / "server.csr";
    fs::path extensions = folder / "server.ext";
    fs::path log = folder / "openssl.log";
    writeFile(extensions, "subjectAltName=DNS:proxy.test,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                          "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    // The && chain stops at the first failing step: a self-signed CA valid for 2 days, then an EC
    // P-256 key and request for proxy.test, then that request signed by the CA with server.ext,
    // which adds the DNS and IP names. Output from all three is appended to openssl.log.
    bool ok = runToCompletion({"openssl",
                               "req",
                               "-x509",
                               "-newkey",
                               "ec",
                               "-pkeyopt",
                               "ec_paramgen_curve:prime256v1",
                               "-nodes",
                               "-keyout",
                               caKey,
                               "-out",
                               out.caCertificate,
                               "-days",
                               "2",
                               "-subj",
                               "/CN=Quorine Test CA",
                               "-addext",
                               "basicConstraints=critical,CA:TRUE",
                               "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"},
                              log) &&
              runToCompletion({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-keyout", out.serverKey, "-out", request, "-subj", "/CN=proxy.test"},
                              log) &&
              runToCompletion({"openssl", "x509", "-req", "-in", request, "-CA", out.caCertificate, "-CAkey", caKey,
                               "-CAcreateserial", "-out", out.serverCertificate, "-days", "2", "-extfile", extensions},
                              log);
    // Any failure yields empty paths, which PeerEnvironment::start detects through caCertificate
    // being empty.
    return ok ? out : TestCertificates{};
}

// Overwrites both variables; the directory is the CA file's own folder. The setting reaches this
// process and any child spawned after it.
void trustOnly(const fs::path& caCertificate) {
    ::setenv("SSL_CERT_FILE", caCertificate.c_str(), 1);
    ::setenv("SSL_CERT_DIR", caCertificate.parent_path().c_str(), 1);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const fs::path& logFile)
    : _pid(spawn(arguments, logFile)) {}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::waitUntilListening(uint16_t port) {
    for (int attempt = 0; attempt < listenAttempts && _pid > 0; ++attempt) {
        int status = 0;
        // If the child has already exited, this call reaps it; clearing _pid keeps stop from
        // signalling or waiting on that PID again.
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            return false;
        }
        if (accepting(port)) {
            return true;
        }
        std::this_thread::sleep_for(listenPoll);
    }
    return false;
}

// Blocks until the child is reaped; because _pid is cleared, a second call or the destructor does
// nothing.
void ChildProcess::stop() {
    if (_pid > 0) {
        ::kill(_pid, SIGTERM);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
    }
}

bool runToCompletion(const std::vector<std::string>& arguments, const fs::path& logFile) {
    pid_t pid = spawn(arguments, logFile);
    int status = 0;
    // A spawn failure, a failed wait, a death by signal or a non-zero exit status all give false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TrojanGfwServer startTrojanGfwServer(const fs::path& folder, const TestCertificates& certificates,
                                     uint16_t fallbackPort, const std::vector<std::string>& otherPasswords) {
    TrojanGfwServer server;
    server.port = unusedPort();
    fs::path config = folder / "trojan-server.json";
    // peerPassword always comes first; with otherPasswords {"x"} the array becomes [peerPassword,
    // "x"].
    std::string passwords = jsonString(peerPassword);
    for (const std::string& password : otherPasswords) {
        passwords += ", " + jsonString(password);
    }
    writeFile(config, R"({"run_type": "server", "local_addr": "127.0.0.1", "local_port": )" +
                          std::to_string(server.port) + R"(, "remote_addr": "127.0.0.1", "remote_port": )" +
                          std::to_string(fallbackPort) + R"(, "password": [)" + passwords +
                          R"(], "log_level": 1, "ssl": {"cert": ")" + certificates.serverCertificate.string() +
                          R"(", "key": ")" + certificates.serverKey.string() + R"(", "alpn": ["http/1.1"]}})");
    server.process = std::make_unique<ChildProcess>(std::vector<std::string>{"trojan", "-c", config.string()},
                                                    folder / "trojan-server.log");
    if (!server.process->waitUntilListening(server.port)) {
        // Destroying the process stops and reaps the child; callers test `process` for null to see
        // the failure.
        server.process.reset();
    }
    return server;
}

V2rayServer startV2rayServer(const fs::path& folder, const TestCertificates& certificates) {
    V2rayServer server;
    // Four distinct ports, assigned in the order the inbounds are written below.
    std::vector<uint16_t> ports = unusedPorts(4);
    server.vmessWs = ports[0];
    server.vmessTcp = ports[1];
    server.vmessTlsWs = ports[2];
    server.trojanTlsWs = ports[3];
    std::string vmessClients = std::string(R"({"clients": [{"id": ")") + peerUserId + R"(", "alterId": 0}]})";
    std::string trojanClients = std::string(R"({"clients": [{"password": ")") + peerPassword + R"("}]})";
    fs::path config = folder / "v2ray.json";
    writeFile(config, R"({"log": {"loglevel": "warning"}, "inbounds": [)" +
                          inbound(server.vmessWs, "vmess", vmessClients, false, true, certificates) + ", " +
                          inbound(server.vmessTcp, "vmess", vmessClients, false, false, certificates) + ", " +
                          inbound(server.vmessTlsWs, "vmess", vmessClients, true, true, certificates) + ", " +
                          inbound(server.trojanTlsWs, "trojan", trojanClients, true, true, certificates) +
                          R"(], "outbounds": [{"protocol": "freedom", "settings": {}}]})");
    server.process = std::make_unique<ChildProcess>(std::vector<std::string>{"v2ray", "-config", config.string()},
                                                    folder / "v2ray.log");
    for (uint16_t port : {server.vmessWs, server.vmessTcp, server.vmessTlsWs, server.trojanTlsWs}) {
        // After one port fails, process is null and the remaining ports are skipped without
        // waiting.
        if (server.process && !server.process->waitUntilListening(port)) {
            server.process.reset();
        }
    }
    return server;
}

// Returns at the first failure and leaves the members already started in place; running() reports
// whether both proxies came up.
std::string PeerEnvironment::start(const std::string& name, std::size_t pageSize) {
    folder = peerScratchFolder(name);
    certificates = makeTestCertificates(folder);
    if (certificates.caCertificate.empty()) {
        return "openssl could not make the test certificates";
    }
    trustOnly(certificates.caCertificate);
    http = std::make_unique<HttpServer>(pageSize);
    // The fallback is a fresh port that nothing listens on, so streams that fail to authenticate
    // are spliced nowhere and end.
    trojanGfw = startTrojanGfwServer(folder, certificates, unusedPort(), otherTrojanPasswords);
    if (!trojanGfw.process) {
        return "trojan did not start; see " + folder.string();
    }
    v2ray = startV2rayServer(folder, certificates);
    if (!v2ray.process) {
        return "v2ray did not start; see " + folder.string();
    }
    return {};
}

} // namespace veskel::testing
