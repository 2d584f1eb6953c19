// The whole engine against Debian's trojan and v2ray: configuration text as the client writes it, pages fetched by
// curl through the SOCKS5 port, the fallback group's choice in the debug log, and failed logins kept to their
// own connections.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_servers.h"
#include "peer_servers.h"
#include "socks_client.h"

namespace veskel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t pageSize = 64 * 1024;

struct TrojanEntry {
    uint16_t port;
    bool ws;
    std::string password = peerPassword;
    std::string sni = peerServerName;
};

struct VmessEntry {
    uint16_t port;
    bool ws;
    std::string userId = peerUserId;
};

// The text the client writes for a node, with the ports of the local peers. The log level is debug so that the
// fallback group's choices are logged.
std::string clientConfiguration(const TrojanEntry& trojan, const VmessEntry& vmess) {
    std::string wsPath = std::string(", ws-path = ") + peerWsPath;
    std::ostringstream text;
    text << "[General]\nloglevel = debug\ndns-server = 192.0.2.1, 192.0.2.2\nrouting-domain-resolve = true\n"
         << "socks-interface = 127.0.0.1\nsocks-port = 7890\n\n"
         << "[Proxy]\n"
         << "TrojanWS = trojan, 127.0.0.1, " << trojan.port << ", password = " << trojan.password
         << (trojan.ws ? ", ws = true" + wsPath : "") << ", sni = " << trojan.sni << ", tls-insecure = false\n"
         << "VMessWS = vmess, 127.0.0.1, " << vmess.port << (vmess.ws ? ", ws = true" : "") << ", tls = false"
         << (vmess.ws ? wsPath : "") << ", username = " << vmess.userId << "\n"
         << "Direct = direct\n\n"
         << "[Proxy Group]\nFallback = fallback, TrojanWS, VMessWS, check-interval = 600\n\n"
         << "[Rule]\nIP-CIDR, 192.0.2.2/32;192.0.2.1/32, Fallback\nDOMAIN-SUFFIX, a.example, Fallback\n"
         << "DOMAIN-KEYWORD, kw1, Fallback\nDOMAIN-SUFFIX, ip-one.example, Direct\n"
         << "DOMAIN-SUFFIX, ip-two.example, Direct\nFINAL, Fallback\n\n";
    return text.str();
}

// Runs curl through the SOCKS5 port; returns what it printed and its exit status.
std::pair<std::string, int> curlThrough(uint16_t socksPort, const std::string& url) {
    std::string command = "curl --silent --max-time 15 --socks5 127.0.0.1:" + std::to_string(socksPort) + " " + url;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char chunk[16384];
    std::size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, count);
    }
    int status = ::pclose(pipe);
    return {output, status};
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Passwords holding the separators of the configuration text, as the client writes them escaped.
struct SeparatorPassword {
    const char* what;
    std::string password;
    std::string written;
};
const SeparatorPassword separatorPasswords[] = {
    {"carriage return", "pc\rtrojan", "pc\\rtrojan"},
    {"line feed", "pc\ntrojan", "pc\\ntrojan"},
    {"comma", "pc,trojan", "pc\\,trojan"},
    {"equals sign", "pc=trojan==", "pc\\=trojan\\=\\="},
    {"all of them and a backslash", "a\\b,c=d\r\n[General]\nsocks-interface = 0.0.0.0 ",
     "a\\\\b\\,c\\=d\\r\\n[General]\\nsocks-interface \\= 0.0.0.0\\x20"},
};

class EnginePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers = std::make_unique<PeerEnvironment>();
        for (const SeparatorPassword& c : separatorPasswords) {
            peers->otherTrojanPasswords.push_back(c.password);
        }
        std::string failure = peers->start("engine-peer", pageSize);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    static void TearDownTestSuite() { peers.reset(); }
    void SetUp() override {
        if (!peers->running()) {
            GTEST_SKIP() << "peers not running";
        }
    }

    std::string pageUrl() const { return "http://127.0.0.1:" + std::to_string(peers->http->port()) + "/index.html"; }

    static std::unique_ptr<PeerEnvironment> peers;
};

std::unique_ptr<PeerEnvironment> EnginePeerTest::peers;

TEST_F(EnginePeerTest, ClientConfigurationsFetchAPageThroughTheirNode) {
    struct Case {
        const char* name;
        TrojanEntry trojan;
        VmessEntry vmess;
        const char* carrier;
    };
    // As the client writes them, both entries name the same node; where the node speaks only VMess, the Trojan
    // entry fails its TLS handshake and the group moves on.
    const Case cases[] = {
        {"trojan TLS", {peers->trojanGfw.port, false}, {peers->trojanGfw.port, false}, "TrojanWS"},
        {"trojan TLS+WS", {peers->v2ray.trojanTlsWs, true}, {peers->v2ray.trojanTlsWs, true}, "TrojanWS"},
        {"vmess WS", {peers->v2ray.vmessWs, true}, {peers->v2ray.vmessWs, true}, "VMessWS"},
        {"first member's server down", {unusedPort(), true}, {peers->v2ray.vmessWs, true}, "VMessWS"},
        {"empty sni", {peers->trojanGfw.port, false, peerPassword, ""}, {peers->trojanGfw.port, false}, "TrojanWS"},
    };
    for (const Case& c : cases) {
        fs::path log = peers->folder / (std::string(c.name) + ".log");
        fs::remove(log);
        RunningEngine engine(clientConfiguration(c.trojan, c.vmess), log.string());
        ASSERT_TRUE(engine.ok()) << c.name;
        auto [page, status] = curlThrough(engine.port(), pageUrl());
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(page.size(), pageSize) << c.name;
        EXPECT_TRUE(page.starts_with(HttpServer::bodyStart())) << c.name;
        engine.stop();
        std::string logText = readFile(log);
        std::string carried = "127.0.0.1:" + std::to_string(peers->http->port()) + " carried by " + c.carrier;
        EXPECT_NE(logText.find(carried), std::string::npos) << c.name << ": log does not say \"" << carried << "\"";
        EXPECT_EQ(logText.find(peerPassword), std::string::npos) << c.name << ": the log holds the password";
        EXPECT_EQ(logText.find(peerUserId), std::string::npos) << c.name << ": the log holds the user id";
    }
}

TEST_F(EnginePeerTest, PasswordsHoldingTheTextsSeparatorsAuthenticateWhenEscaped) {
    for (const SeparatorPassword& c : separatorPasswords) {
        fs::path log = peers->folder / (std::string("password with ") + c.what + ".log");
        fs::remove(log);
        TrojanEntry trojan{peers->trojanGfw.port, false, c.written};
        RunningEngine engine(clientConfiguration(trojan, {peers->trojanGfw.port, false}), log.string());
        ASSERT_TRUE(engine.ok()) << c.what;
        auto [page, status] = curlThrough(engine.port(), pageUrl());
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(page.size(), pageSize) << c.what;
        engine.stop();
        std::string logText = readFile(log);
        std::string carried = "127.0.0.1:" + std::to_string(peers->http->port()) + " carried by TrojanWS";
        EXPECT_NE(logText.find(carried), std::string::npos) << c.what;
        EXPECT_EQ(logText.find("unknown key"), std::string::npos)
            << c.what << ": part of the password was read as a key";
    }
}

// Established TCP connections of this machine to `port` on 127.0.0.1 (as `ss` lists them).
int connectionsTo(uint16_t port) {
    const std::string command = "ss -Htn state established '( dport = :" + std::to_string(port) + " )'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    int lines = 0;
    for (int c = 0; (c = std::fgetc(pipe)) != EOF;) {
        lines += c == '\n' ? 1 : 0;
    }
    ::pclose(pipe);
    return lines;
}

TEST_F(EnginePeerTest, StopClosesTheWarmSpares) {
    RunningEngine engine(clientConfiguration({peers->trojanGfw.port, false}, {peers->trojanGfw.port, false}));
    ASSERT_TRUE(engine.ok());
    auto [page, status] = curlThrough(engine.port(), pageUrl());
    ASSERT_EQ(status, 0);
    // The fetch's own tunnel has ended; what stays open to the server is the spare readied after it.
    int open = 0;
    for (int wait = 0; wait < 100 && (open = connectionsTo(peers->trojanGfw.port)) < 1; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(open, 1) << "no spare was readied";
    engine.stop();
    for (int wait = 0; wait < 100 && (open = connectionsTo(peers->trojanGfw.port)) > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(open, 0) << "a spare outlived the engine";
}

TEST_F(EnginePeerTest, UdpAssociationGoesThroughTrojan) {
    UdpEchoServer echo;
    RunningEngine engine(clientConfiguration({peers->trojanGfw.port, false}, {peers->trojanGfw.port, false}));
    ASSERT_TRUE(engine.ok());
    TestSocket control = connectTcp("127.0.0.1", engine.port());
    ASSERT_TRUE(greet(control));
    ASSERT_TRUE(control.sendAll(requestBytes(0x03, "0.0.0.0", 0)));
    auto reply = readReply(control);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->code, 0);
    TestUdpSocket client;
    ASSERT_TRUE(client.sendTo(udpDatagram("127.0.0.1", echo.port(), "ping-through-trojan"), reply->boundAddress,
                              reply->boundPort));
    auto answer = client.receive(10000);
    ASSERT_TRUE(answer);
    std::string text = toText(*answer);
    EXPECT_NE(text.find("echo:ping-through-trojan"), std::string::npos);
}

// Each failing proxy gets its own target address; the HTTP server is only reached through the good one.
TEST_F(EnginePeerTest, WrongCredentialsFailOnlyTheirOwnConnections) {
    std::ostringstream text;
    text << "[General]\nloglevel = debug\nsocks-interface = 127.0.0.1\nsocks-port = 7890\n\n[Proxy]\n"
         << "BadTrojanGfw = trojan, 127.0.0.1, " << peers->trojanGfw.port << ", password = wrong, sni = proxy.test\n"
         << "BadTrojanWs = trojan, 127.0.0.1, " << peers->v2ray.trojanTlsWs
         << ", password = wrong, ws = true, ws-path = " << peerWsPath << ", sni = proxy.test\n"
         << "BadVmess = vmess, 127.0.0.1, " << peers->v2ray.vmessWs
         << ", ws = true, tls = false, ws-path = " << peerWsPath
         << ", username = 00000000-1111-2222-3333-444444444444\n"
         << "Good = vmess, 127.0.0.1, " << peers->v2ray.vmessWs << ", ws = true, tls = false, ws-path = " << peerWsPath
         << ", username = " << peerUserId << "\n\n[Rule]\nIP-CIDR, 127.0.0.2/32, BadTrojanGfw\n"
         << "IP-CIDR, 127.0.0.3/32, BadTrojanWs\nIP-CIDR, 127.0.0.4/32, BadVmess\nFINAL, Good\n\n";
    RunningEngine engine(text.str());
    ASSERT_TRUE(engine.ok());
    std::string request = "GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n";

    // v2ray never answers an unknown VMess user; this connection stays open while the others are served.
    TestSocket waiting = connectTcp("127.0.0.1", engine.port());
    auto waitingReply = socksConnect(waiting, "127.0.0.4", peers->http->port());
    ASSERT_TRUE(waitingReply);
    ASSERT_TRUE(waiting.sendAll(request));

    for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
        TestSocket socket = connectTcp("127.0.0.1", engine.port());
        auto reply = socksConnect(socket, address, peers->http->port());
        ASSERT_TRUE(reply) << address;
        if (reply->code == 0) {
            socket.sendAll(request);
            auto answer = socket.receiveAll(10000);
            ASSERT_TRUE(answer) << address << ": the connection was not ended";
            EXPECT_TRUE(answer->empty()) << address << ": got " << toText(*answer);
        }
    }
    auto [page, status] = curlThrough(engine.port(), pageUrl());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(page.size(), pageSize);
    auto nothing = waiting.receiveExactly(1, 200);
    EXPECT_FALSE(nothing) << "an unknown VMess user got an answer";
}

// trojan-gfw ends a finished response with close_notify, often in the same packet as the last bytes; a client that
// reads until the end of the stream must get that end.
TEST_F(EnginePeerTest, TheEndOfAProxiedResponseReachesTheClient) {
    RunningEngine engine(clientConfiguration({peers->trojanGfw.port, false}, {peers->trojanGfw.port, false}));
    ASSERT_TRUE(engine.ok());
    for (int round = 0; round < 20; ++round) {
        TestSocket client = connectTcp("127.0.0.1", engine.port());
        auto reply = socksConnect(client, "127.0.0.1", peers->http->port());
        ASSERT_TRUE(reply && reply->code == 0) << round;
        ASSERT_TRUE(client.sendAll(std::string("GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n")));
        auto answer = client.receiveAll(5000);
        ASSERT_TRUE(answer) << round << ": the end of the response never came";
        EXPECT_GT(answer->size(), pageSize) << round;
    }
}

// The address list as a download may deliver it: 19,000 blocks padded with spaces and CRs, empty entries and three
// that are junk. 127.0.0.1 is in it; 127.0.0.2 is not.
std::string downloadedList() {
    std::string list;
    const char* padding[] = {"", " ", "\r", "  \r", "\t"};
    for (int i = 0; i < 18999; ++i) {
        list += std::string(padding[i % 5]) + std::to_string(11 + i / 256) + "." + std::to_string(i % 256) + ".0.0/16" +
                padding[(i + 3) % 5] + ";";
        if (i % 500 == 0) {
            list += "; ;\r;";
        }
        if (i == 5 || i == 7000 || i == 15000) {
            list += i == 5 ? "300.1.2.0/24;" : i == 7000 ? "1.2.3.0/99;" : "<html>;";
        }
    }
    return list + " 127.0.0.1/32 \r";
}

// The list starts the engine and routes by its good entries; a name that DNS never answers still goes through the
// proxy, by name, once the lookup budget is spent.
TEST_F(EnginePeerTest, ADownloadedListWithJunkRoutesByItsGoodEntries) {
    TcpEchoServer inside("127.0.0.1");
    TcpEchoServer outside("127.0.0.2");
    TestUdpSocket silentDns;
    fs::path log = peers->folder / "downloaded-list.log";
    fs::remove(log);
    std::ostringstream text;
    text << "[General]\nloglevel = debug\ndns-server = 127.0.0.1:" << silentDns.port()
         << "\nrouting-domain-resolve = true\nsocks-interface = 127.0.0.1\nsocks-port = 7890\n\n[Proxy]\n"
         << "TrojanWS = trojan, 127.0.0.1, " << peers->trojanGfw.port << ", password = " << peerPassword
         << ", sni = " << peerServerName << ", tls-insecure = false\nDirect = direct\n\n[Rule]\nIP-CIDR, "
         << downloadedList() << ", Direct\r\nFINAL, TrojanWS\n\n";
    RunningEngine engine(text.str(), log.string());
    ASSERT_TRUE(engine.ok());
    struct Case {
        std::string host;
        uint16_t port;
        std::string route;
    };
    const Case cases[] = {
        {"127.0.0.1", inside.port(), "via Direct"},
        {"127.0.0.2", outside.port(), "via TrojanWS"},
        {"localhost", inside.port(), "via TrojanWS"}, // only the trojan server can resolve it here
    };
    for (const Case& c : cases) {
        TestSocket client = connectTcp("127.0.0.1", engine.port());
        auto reply = socksConnect(client, c.host, c.port);
        ASSERT_TRUE(reply && reply->code == 0) << c.host;
        ASSERT_TRUE(client.sendAll(std::string("hello ") + c.host));
        auto echoed = client.receiveExactly(6 + c.host.size(), 10000);
        ASSERT_TRUE(echoed) << c.host;
        EXPECT_EQ(toText(*echoed), "hello " + c.host);
    }
    engine.stop();
    std::string logText = readFile(log);
    for (const Case& c : cases) {
        std::string line = c.host + ":" + std::to_string(c.port) + " " + c.route;
        EXPECT_NE(logText.find(line), std::string::npos) << "log does not say \"" << line << "\"";
    }
}

} // namespace
} // namespace veskel::testing
