// veskel.dll built with mingw-w64, run by runner.exe under Wine in a prefix made here, against Debian's trojan and
// v2ray on Linux loopback: the Windows socket layer (IOCP under Asio, no splice), the CryptoAPI trust path, the
// WinINet system proxy read back from the prefix's registry, keepalive as the system sees it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_servers.h"
#include "peer_servers.h"
#include "socks_client.h"

namespace veskel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t pageSize = 256 * 1024;
constexpr const char* internetSettings = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

const fs::path wine = WINE_PATH;
const fs::path windowsBin = WINDOWS_BIN_DIR;

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a shell command (bounded by `timeout`); returns its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    FILE* pipe = ::popen(("timeout 120 " + command + " 2>&1").c_str(), "r");
    std::string output;
    char chunk[4096];
    std::size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, count);
    }
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string runner() {
    return wine.string() + " " + (windowsBin / "veskel_windows_runner.exe").string();
}

// One value of the WinINet settings in the prefix's registry, as `reg query` prints it ("0x1", "host:port"); empty
// when the value is absent.
std::string registryValue(const std::string& name) {
    auto [status, output] = run(wine.string() + " reg query \"" + internetSettings + "\" /v " + name);
    std::smatch match;
    std::regex line(name + R"(\s+REG_\w+\s+(\S*))");
    return status == 0 && std::regex_search(output, match, line) ? match[1].str() : std::string();
}

void setRegistryValue(const std::string& name, const std::string& type, const std::string& value) {
    auto [status, output] = run(wine.string() + " reg add \"" + internetSettings + "\" /v " + name + " /t " + type +
                                " /d " + value + " /f");
    ASSERT_EQ(status, 0) << output;
}

// Whether the user's RunOnce key holds the engine's repair for the next logon.
bool logonRepairLeft() {
    auto [status, output] =
        run(wine.string() + R"( reg query "HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce")");
    return status == 0 && output.find("proxy_repair_at_logon") != std::string::npos;
}

void deleteRegistryValue(const std::string& name) {
    run(wine.string() + " reg delete \"" + internetSettings + "\" /v " + name + " /f");
}

// The engine's log and state file inside the prefix (%LOCALAPPDATA%\Quorine).
fs::path quorineFolder(const fs::path& prefix) {
    for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users")) {
        fs::path folder = user.path() / "AppData" / "Local" / "Quorine";
        if (fs::exists(folder)) {
            return folder;
        }
    }
    return {};
}

// runner.exe running one engine; its standard input is a pipe for the stop request.
class WindowsEngine {
public:
    WindowsEngine(const fs::path& folder, const std::string& configText, uint16_t port) : _port(port) {
        static int serial = 0;
        std::string name = "engine-" + std::to_string(++serial);
        writeFile(folder / (name + ".conf"), configText);
        _output = folder / (name + ".out");
        int input[2];
        if (::pipe(input) != 0) {
            return;
        }
        std::string runnerPath = (windowsBin / "veskel_windows_runner.exe").string();
        std::string config = (folder / (name + ".conf")).string();
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(input[0], 0);
            int out = ::open(_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(input[1]);
            ::execl(wine.c_str(), wine.c_str(), runnerPath.c_str(), "run", config.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(input[0]);
        _input = input[1];
    }

    ~WindowsEngine() {
        if (_pid > 0) {
            kill();
        }
        if (_input >= 0) {
            ::close(_input);
        }
    }

    // Waits (bounded) until the listener accepts; false when the engine ended or never listened.
    bool waitUntilListening() {
        for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
            if (connectTcp("127.0.0.1", _port).valid()) {
                return true;
            }
            if (_pid <= 0 || ::waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Asks for a stop; returns proxy_start's result and how long proxy_stop took to make it return, or nullopt when
    // runner.exe did not report a stop within the time limit.
    std::optional<std::pair<int, int>> stop() {
        if (_pid <= 0 || ::write(_input, "stop\n", 5) != 5 || !waitForExit(20s)) {
            return std::nullopt;
        }
        std::smatch match;
        std::string text = output();
        std::regex stopped(R"(stopped (-?\d+) (\d+))");
        if (!std::regex_search(text, match, stopped)) {
            return std::nullopt;
        }
        return std::make_pair(std::stoi(match[1].str()), std::stoi(match[2].str()));
    }

    // SIGKILL, as a crash or the task manager would end it.
    void kill() {
        ::kill(_pid, SIGKILL);
        waitForExit(10s);
        _pid = -1;
    }

    std::string output() const { return readFile(_output); }

private:
    bool waitForExit(std::chrono::seconds limit) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    uint16_t _port;
    pid_t _pid = -1;
    int _input = -1;
    fs::path _output;
};

std::string general(uint16_t port) {
    return "[General]\nloglevel = info\nrouting-domain-resolve = false\nsocks-interface = 127.0.0.1\nsocks-port = " +
           std::to_string(port) + "\n\n";
}

// An engine whose every connection goes through the one entry `proxy`, named P.
std::string configWith(uint16_t port, const std::string& proxy) {
    return general(port) + "[Proxy]\nP = " + proxy + "\n\n[Rule]\nFINAL, P\n\n";
}

// Fetches the page server's page through the engine as a SOCKS5 client, an HTTP proxy client (absolute URI) or an
// HTTP CONNECT client; returns the body, empty on failure.
enum class Client { Socks5, HttpProxy, HttpConnect };

std::string fetchPage(Client client, uint16_t enginePort, uint16_t pagePort) {
    TestSocket socket = connectTcp("127.0.0.1", enginePort);
    std::string host = "127.0.0.1:" + std::to_string(pagePort);
    std::string get = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (client == Client::Socks5) {
        auto reply = socksConnect(socket, "127.0.0.1", pagePort);
        if (!reply || reply->code != 0) {
            return {};
        }
    } else if (client == Client::HttpConnect) {
        socket.sendAll("CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            auto byte = socket.receiveExactly(1, 15000);
            if (!byte) {
                return {};
            }
            head += static_cast<char>((*byte)[0]);
        }
        if (head.rfind("HTTP/1.1 200", 0) != 0) {
            return {};
        }
    } else {
        get = "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    }
    socket.sendAll(get);
    auto response = socket.receiveAll(15000);
    if (!response) {
        return {};
    }
    std::string text = toText(*response);
    std::size_t body = text.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : text.substr(body + 4);
}

class WindowsEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(wine)) {
            return;
        }
        peers = std::make_unique<PeerEnvironment>();
        std::string failure = peers->start("windows", pageSize);
        ASSERT_TRUE(failure.empty()) << failure;
        // A prefix of the test's own, without the Mono and Gecko installers a fresh prefix would ask for.
        prefix = peers->folder / "prefix";
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        auto [status, output] = run(wine.string() + " wineboot -i");
        ASSERT_EQ(status, 0) << output;
        std::tie(status, output) = run(runner() + " trust " + peers->certificates.caCertificate.string());
        ASSERT_EQ(status, 0) << output;
        // A server whose authority the prefix does not know.
        fs::path stranger = peers->folder / "stranger";
        fs::create_directories(stranger);
        TestCertificates strangerCertificates = makeTestCertificates(stranger);
        ASSERT_FALSE(strangerCertificates.caCertificate.empty());
        strangerTrojan = startTrojanGfwServer(stranger, strangerCertificates, unusedPort());
        ASSERT_TRUE(strangerTrojan.process) << "trojan did not start";
    }

    static void TearDownTestSuite() {
        if (fs::exists(wine)) {
            run((wine.parent_path() / "wineserver").string() + " -k");
        }
        strangerTrojan = {};
        peers.reset();
    }

    void SetUp() override {
        if (!fs::exists(wine)) {
            GTEST_SKIP() << "Wine is missing (no " << wine << "; scripts/install-deps installs wine64)";
        }
        ASSERT_TRUE(peers && peers->running());
        port = unusedPorts(1)[0];
    }

    std::unique_ptr<WindowsEngine> start(const std::string& configText) {
        auto engine = std::make_unique<WindowsEngine>(peers->folder, configText, port);
        EXPECT_TRUE(engine->waitUntilListening()) << engine->output();
        return engine;
    }

    std::string log() const { return readFile(quorineFolder(prefix) / "veskel.log"); }

    static std::string trojanTls(uint16_t serverPort) {
        return "trojan, 127.0.0.1, " + std::to_string(serverPort) + ", password = " + peerPassword +
               ", sni = " + peerServerName + ", tls-insecure = false";
    }

    static inline std::unique_ptr<PeerEnvironment> peers;
    static inline fs::path prefix;
    static inline TrojanGfwServer strangerTrojan;
    uint16_t port = 0;
};

struct Route {
    const char* name;
    std::string (*proxy)(const PeerEnvironment&);
};

const Route routes[] = {
    {"trojan over TLS, verified through the ROOT store",
     [](const PeerEnvironment& peers) {
         return "trojan, 127.0.0.1, " + std::to_string(peers.trojanGfw.port) + ", password = " + peerPassword +
                ", sni = " + peerServerName + ", tls-insecure = false";
     }},
    {"vmess over WebSocket",
     [](const PeerEnvironment& peers) {
         return "vmess, 127.0.0.1, " + std::to_string(peers.v2ray.vmessWs) +
                ", ws = true, tls = false, ws-path = " + peerWsPath + ", username = " + peerUserId;
     }},
    {"direct",
     [](const PeerEnvironment&) {
         return std::string("direct");
     }},
};

TEST_F(WindowsEngineTest, FetchesThePageThroughEveryRouteAsSocks5AndHttpProxy) {
    for (const Route& route : routes) {
        auto engine = start(configWith(port, route.proxy(*peers)));
        for (Client client : {Client::Socks5, Client::HttpProxy, Client::HttpConnect}) {
            std::string body = fetchPage(client, port, peers->http->port());
            EXPECT_EQ(body.size(), pageSize) << route.name << ", client " << static_cast<int>(client);
            EXPECT_EQ(body.rfind(HttpServer::bodyStart(), 0), 0u) << route.name;
        }
        auto stopped = engine->stop();
        ASSERT_TRUE(stopped) << engine->output();
        EXPECT_EQ(stopped->first, 0);
    }
}

TEST_F(WindowsEngineTest, RefusesAServerWhoseAuthorityTheSystemDoesNotTrust) {
    auto engine = start(configWith(port, trojanTls(strangerTrojan.port)));
    std::size_t logStart = log().size();
    EXPECT_EQ(fetchPage(Client::Socks5, port, peers->http->port()), "");
    ASSERT_TRUE(engine->stop());
    EXPECT_NE(log().substr(logStart).find("certificate verify failed"), std::string::npos) << log().substr(logStart);
}

TEST_F(WindowsEngineTest, ReadsTheSystemTrustStoreOncePerEngine) {
    // Two verified TLS entries and a group checking both at start.
    std::string text = general(port) + "[Proxy]\nA = " + trojanTls(peers->trojanGfw.port) +
                       "\nB = trojan, 127.0.0.1, " + std::to_string(peers->v2ray.trojanTlsWs) +
                       ", password = " + peerPassword + ", ws = true, ws-path = " + peerWsPath +
                       ", sni = " + peerServerName +
                       ", tls-insecure = false\n\n[Proxy Group]\nF = fallback, A, B, check-interval = 600\n\n" +
                       "[Rule]\nFINAL, F\n\n";
    std::size_t logStart = log().size();
    auto engine = start(text);
    EXPECT_EQ(fetchPage(Client::Socks5, port, peers->http->port()).size(), pageSize);
    ASSERT_TRUE(engine->stop());
    std::string written = log().substr(logStart);
    std::regex reads(R"(trust store: (\d+) certificates)");
    auto first = std::sregex_iterator(written.begin(), written.end(), reads);
    ASSERT_EQ(std::distance(first, std::sregex_iterator()), 1) << written;
    EXPECT_GT(std::stoi((*first)[1].str()), 0);
}

TEST_F(WindowsEngineTest, RelaysBulkDataBothWaysWithoutSplice) {
    TcpEchoServer echo;
    auto engine = start(configWith(port, "direct"));
    TestSocket socket = connectTcp("127.0.0.1", port);
    ASSERT_EQ(socksConnect(socket, "127.0.0.1", echo.port())->code, 0);
    Bytes data(8 * 1024 * 1024);
    std::mt19937 random(7);
    for (uint8_t& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    std::thread sender([&] { socket.sendAll(data); });
    auto echoed = socket.receiveExactly(data.size(), 60000);
    sender.join();
    ASSERT_TRUE(echoed);
    EXPECT_TRUE(*echoed == data);
    EXPECT_TRUE(engine->stop());
}

// The engine's sockets as the system sees them: ss prints the keepalive timer of each connection.
TEST_F(WindowsEngineTest, ProbesIdleConnectionsAfter45Seconds) {
    TcpEchoServer echo;
    auto engine = start(configWith(port, "direct"));
    TestSocket socket = connectTcp("127.0.0.1", port);
    ASSERT_EQ(socksConnect(socket, "127.0.0.1", echo.port())->code, 0);
    socket.sendAll(std::string("ping"));
    ASSERT_TRUE(socket.receiveExactly(4));
    // The leg to the client (local port = listener) and the leg to the target (remote port = echo server).
    // Until the last segments are acknowledged ss shows the retransmission timer instead.
    std::regex keepalive(R"(timer:\(keepalive,(\d+)(\w+),)");
    for (const std::string& filter : {"sport = :" + std::to_string(port), "dport = :" + std::to_string(echo.port())}) {
        std::string output;
        std::smatch match;
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            output = run("ss -tnoH state established '( " + filter + " )'").second;
            if (std::regex_search(output, match, keepalive)) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(std::regex_search(output, match, keepalive)) << output;
        EXPECT_EQ(match[2].str(), "sec") << output;
        EXPECT_LE(std::stoi(match[1].str()), 45) << output;
    }
    EXPECT_TRUE(engine->stop());
}

TEST_F(WindowsEngineTest, StopsPromptlyWithConnectionsOpen) {
    TcpEchoServer echo;
    std::string text = general(port) + "[Proxy]\nT = " + trojanTls(peers->trojanGfw.port) +
                       "\nD = direct\n\n[Rule]\nIP-CIDR, 127.0.0.1/32, D\nFINAL, T\n\n";
    auto engine = start(text);
    std::vector<TestSocket> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(connectTcp("127.0.0.1", port));
        ASSERT_EQ(socksConnect(open.back(), "127.0.0.1", echo.port())->code, 0);
    }
    open.push_back(connectTcp("127.0.0.1", port));
    ASSERT_EQ(socksConnect(open.back(), "peer.test", 80)->code, 0); // a tunnel through trojan, waiting
    auto stopped = engine->stop();
    ASSERT_TRUE(stopped) << engine->output();
    EXPECT_EQ(stopped->first, 0);
    EXPECT_LT(stopped->second, 2000);
    for (TestSocket& socket : open) {
        EXPECT_TRUE(socket.closedByPeer(2000));
    }
}

// A connection the runner makes itself: a rule naming the runner's program (in another case, as Windows compares
// names) sends it straight to the page server; without the rule it goes through trojan, whose log shows the page
// server it was asked for. The traffic counters cover the page.
TEST_F(WindowsEngineTest, AProgramRuleForTheRunnerSendsItsConnectionDirect) {
    struct Case {
        const char* what;
        std::string rule;
        bool throughTrojan;
    };
    const Case cases[] = {
        {"named by a rule", "PROCESS-NAME, VESKEL_Windows_Runner.EXE, D\n", false},
        {"no rule", "", true},
    };
    fs::path trojanLog = peers->folder / "trojan-server.log";
    for (const Case& c : cases) {
        HttpServer page(pageSize);
        std::string text = general(port) + "[Proxy]\nT = " + trojanTls(peers->trojanGfw.port) +
                           "\nD = direct\n\n[Rule]\n" + c.rule + "FINAL, T\n\n";
        fs::path config = peers->folder / "program-rule.conf";
        writeFile(config, text);
        std::size_t logStart = readFile(trojanLog).size();
        auto [status, output] = run(runner() + " fetch " + config.string() + " " + std::to_string(port) + " " +
                                    std::to_string(page.port()));
        EXPECT_NE(output.find("fetched " + std::to_string(pageSize)), std::string::npos) << c.what << ": " << output;
        std::smatch counted;
        std::regex traffic(R"(traffic 0 (\d+) (\d+))");
        ASSERT_TRUE(std::regex_search(output, counted, traffic)) << c.what << ": " << output;
        EXPECT_GE(std::stoull(counted[1].str()), pageSize) << c.what;
        EXPECT_GT(std::stoull(counted[2].str()), 0u) << c.what;
        EXPECT_NE(output.find("stopped 0"), std::string::npos) << c.what << ": " << output;
        std::string asked = "requested connection to 127.0.0.1:" + std::to_string(page.port());
        bool carried = readFile(trojanLog).find(asked, logStart) != std::string::npos;
        EXPECT_EQ(carried, c.throughTrojan) << c.what;
    }
}

// The user's own settings before the engine runs: a proxy of their own, or none.
struct UserSettings {
    const char* enable;
    const char* server; // empty: no ProxyServer value
};

class WindowsSystemProxyTest : public WindowsEngineTest, public ::testing::WithParamInterface<UserSettings> {
protected:
    void SetUp() override {
        WindowsEngineTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        setRegistryValue("ProxyEnable", "REG_DWORD", GetParam().enable);
        if (*GetParam().server != '\0') {
            setRegistryValue("ProxyServer", "REG_SZ", GetParam().server);
        } else {
            deleteRegistryValue("ProxyServer");
        }
    }

    void expectUserSettings(const char* when) {
        EXPECT_EQ(registryValue("ProxyEnable"), GetParam().enable) << when;
        EXPECT_EQ(registryValue("ProxyServer"), GetParam().server) << when;
    }

    void expectEngineSettings() {
        EXPECT_EQ(registryValue("ProxyEnable"), "0x1");
        EXPECT_EQ(registryValue("ProxyServer"), "127.0.0.1:" + std::to_string(port));
    }

    std::string repair() { return run(runner() + " repair").second; }
};

TEST_P(WindowsSystemProxyTest, PointsAtTheListenerWhileRunningAndPutsTheUsersSettingsBack) {
    auto engine = start(configWith(port, "direct"));
    expectEngineSettings();
    EXPECT_TRUE(logonRepairLeft());
    ASSERT_TRUE(engine->stop());
    expectUserSettings("after stop");
    EXPECT_FALSE(fs::exists(quorineFolder(prefix) / "system-proxy.state"));
    EXPECT_FALSE(logonRepairLeft());
}

// After a kill the settings come back through proxy_repair (the client's next start) or through the entry the
// engine left for the next logon (rundll32 running proxy_repair_at_logon).
TEST_P(WindowsSystemProxyTest, RepairPutsTheUsersSettingsBackAfterAKill) {
    const std::pair<const char*, const char*> repairs[] = {{"repair", "repair 0"}, {"logon", "ran 1"}};
    for (const auto& [command, answer] : repairs) {
        auto engine = start(configWith(port, "direct"));
        expectEngineSettings();
        engine->kill();
        expectEngineSettings(); // nothing put them back
        EXPECT_TRUE(fs::exists(quorineFolder(prefix) / "system-proxy.state")) << command;
        EXPECT_TRUE(logonRepairLeft()) << command;
        EXPECT_NE(run(runner() + " " + command).second.find(answer), std::string::npos) << command;
        expectUserSettings(command);
        EXPECT_FALSE(fs::exists(quorineFolder(prefix) / "system-proxy.state")) << command;
        EXPECT_FALSE(logonRepairLeft()) << command;
        // A second repair finds nothing to do and changes nothing.
        EXPECT_NE(repair().find("repair 0"), std::string::npos) << command;
        expectUserSettings(command);
    }
}

INSTANTIATE_TEST_SUITE_P(UserSettings, WindowsSystemProxyTest,
                         ::testing::Values(UserSettings{"0x1", "user-proxy.example:3128"}, UserSettings{"0x0", ""}),
                         [](const ::testing::TestParamInfo<UserSettings>& info) {
                             return std::string(*info.param.server != '\0' ? "OwnProxy" : "NoProxy");
                         });

} // namespace
} // namespace veskel::testing
