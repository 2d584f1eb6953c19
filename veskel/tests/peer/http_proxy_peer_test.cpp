// The engine's listener as an HTTP proxy for curl, through Debian's trojan and through direct: http:// pages as
// absolute URIs (two on one kept-alive connection, routed to different outbounds), https:// pages through CONNECT,
// and the answers the proxy gives itself.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "loopback_servers.h"
#include "peer_servers.h"
#include "socks_client.h"

namespace veskel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t pageSize = 64 * 1024;

// Trojan to trojan-gfw for everything but names under localhost, which go direct; or one outbound for all.
std::string configuration(uint16_t trojanPort, const std::string& final = "Trojan") {
    // Builds the engine's configuration text. The Trojan entry points at the local trojan peer
    // with the shared password and server name, and the Direct entry has no server. The rules send
    // any name ending in localhost to Direct and everything else to `final`. The pages test sets
    // `final` to "Trojan" or "Direct" so that one outbound carries all its traffic.
    std::ostringstream text;
    text << "[General]\nloglevel = debug\nrouting-domain-resolve = false\n"
         << "socks-interface = 127.0.0.1\nsocks-port = 7890\n\n[Proxy]\n"
         << "Trojan = trojan, 127.0.0.1, " << trojanPort << ", password = " << peerPassword
         << ", sni = " << peerServerName << ", tls-insecure = false\nDirect = direct\n\n"
         << "[Rule]\nDOMAIN-SUFFIX, localhost, Direct\nFINAL, " << final << "\n\n";
    return text.str();
}

// Runs curl with these arguments; what it printed on standard output.
std::string curl(const std::string& arguments) {
    // --silent keeps the progress meter out of the captured text, so only bodies and --write-out
    // output come back. --max-time makes a stalled proxy fail the check after 15 seconds instead
    // of hanging the test.
    std::string command = "curl --silent --max-time 15 " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char chunk[16384];
    std::size_t count = 0;
    // Reads until fread returns 0 at the end of the pipe. The exit status from pclose is not
    // looked at, so callers judge each run only by the text curl printed.
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, count);
    }
    ::pclose(pipe);
    return output;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The client address of the log line that names `route`, e.g. "127.0.0.1:41234"; empty when there is none.
std::string clientOf(const std::string& log, const std::string& route) {
    std::size_t at = log.find(" -> " + route);
    if (at == std::string::npos) {
        return {};
    }
    std::size_t start = log.rfind("http ", at);
    std::size_t end = log.find(' ', start + 5);
    return start == std::string::npos ? std::string() : log.substr(start + 5, end - start - 5);
}

class HttpProxyPeerTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. If the peers fail to start, the assertion returns before the
    // HTTPS server is made, and SetUp then skips every test because `https` is null.
    static void SetUpTestSuite() {
        peers = std::make_unique<PeerEnvironment>();
        std::string failure = peers->start("http-proxy-peer", pageSize);
        ASSERT_TRUE(failure.empty()) << failure;
        // An HTTPS page server with the test authority's certificate for 127.0.0.1.
        httpsPort = unusedPort();
        const TestCertificates& certificates = peers->certificates;
        // openssl s_server with -www answers each request with a status page about the TLS
        // session. The pages test recognises that page by the text "s_server", and the server's
        // own output goes to s_server.log.
        https = std::make_unique<ChildProcess>(
            std::vector<std::string>{"openssl", "s_server", "-quiet", "-www", "-accept",
                                     "127.0.0.1:" + std::to_string(httpsPort), "-cert",
                                     certificates.serverCertificate.string(), "-key", certificates.serverKey.string()},
            peers->folder / "s_server.log");
        ASSERT_TRUE(https->waitUntilListening(httpsPort)) << "openssl s_server did not start";
    }
    static void TearDownTestSuite() {
        https.reset();
        peers.reset();
    }
    void SetUp() override {
        // Both checks are needed: the peers can be running while the HTTPS server was never
        // created.
        if (!peers->running() || !https) {
            GTEST_SKIP() << "peers not running";
        }
    }

    static std::string page(const std::string& host) {
        return "http://" + host + ":" + std::to_string(peers->http->port()) + "/index.html";
    }
    // The trailing space lets callers append further curl arguments directly.
    static std::string proxy(const RunningEngine& engine) {
        return "--proxy http://127.0.0.1:" + std::to_string(engine.port()) + " ";
    }

    static std::unique_ptr<PeerEnvironment> peers;
    static std::unique_ptr<ChildProcess> https;
    static uint16_t httpsPort;
};

std::unique_ptr<PeerEnvironment> HttpProxyPeerTest::peers;
std::unique_ptr<ChildProcess> HttpProxyPeerTest::https;
uint16_t HttpProxyPeerTest::httpsPort = 0;

TEST_F(HttpProxyPeerTest, TwoPagesOnOneKeptAliveConnectionGoThroughTrojanAndDirect) {
    fs::path log = peers->folder / "keep-alive.log";
    // Removes any log left by an earlier run, so that lines from it cannot satisfy the checks
    // below.
    fs::remove(log);
    RunningEngine engine(configuration(peers->trojanGfw.port), log.string());
    ASSERT_TRUE(engine.ok());
    // After each page: its status and how many new connections curl opened for it.
    std::string output = curl(proxy(engine) + "--write-out '\\n%{http_code} %{num_connects}\\n' " + page("127.0.0.1") +
                              " " + page("localhost"));
    // curl prints each body followed by its --write-out line. num_connects 1 and then 0 shows that
    // the second URL reused the first connection. Each body is bodyStart() padded with 'x' up to
    // pageSize bytes.
    std::string first =
        std::string(HttpServer::bodyStart()) + std::string(pageSize - HttpServer::bodyStart().size(), 'x');
    EXPECT_EQ(output, first + "\n200 1\n" + first + "\n200 0\n");
    engine.stop();

    std::string logText = readFile(log);
    std::string port = std::to_string(peers->http->port());
    // Both routes must report the same client address and port. That happens only when both
    // requests arrived on one accepted TCP connection. The non-empty check keeps two missing lines
    // from counting as equal.
    std::string viaTrojan = clientOf(logText, "127.0.0.1:" + port + " via Trojan");
    std::string viaDirect = clientOf(logText, "localhost:" + port + " via Direct");
    EXPECT_FALSE(viaTrojan.empty()) << logText;
    EXPECT_EQ(viaTrojan, viaDirect) << "not one client connection:\n" << logText;
    // The log runs at debug level, yet the Trojan password must still never appear in it.
    EXPECT_EQ(logText.find(peerPassword), std::string::npos) << "the log holds the password";
}

TEST_F(HttpProxyPeerTest, HttpAndHttpsPagesThroughEachOutbound) {
    for (const std::string outbound : {"Trojan", "Direct"}) {
        fs::path log = peers->folder / ("pages-" + outbound + ".log");
        fs::remove(log);
        RunningEngine engine(configuration(peers->trojanGfw.port, outbound), log.string());
        ASSERT_TRUE(engine.ok());
        std::string plain = curl(proxy(engine) + page("127.0.0.1"));
        EXPECT_EQ(plain.size(), pageSize) << outbound;
        EXPECT_TRUE(plain.starts_with(HttpServer::bodyStart())) << outbound;
        std::string secure = curl(proxy(engine) + "--cacert " + peers->certificates.caCertificate.string() +
                                  " https://127.0.0.1:" + std::to_string(httpsPort) + "/");
        EXPECT_NE(secure.find("s_server"), std::string::npos) << outbound << ": " << secure;
        engine.stop();
        std::string logText = readFile(log);
        std::string tunnel = "127.0.0.1:" + std::to_string(httpsPort) + " via " + outbound;
        EXPECT_NE(logText.find(tunnel), std::string::npos) << outbound << ": no \"" << tunnel << "\" in\n" << logText;
    }
}

// After each refused request, the same engine must still serve an ordinary proxied page. This
// shows that a refusal does not disturb the listener.
TEST_F(HttpProxyPeerTest, RefusedRequestsAreAnsweredAndTheNextOneIsServed) {
    RunningEngine engine(configuration(peers->trojanGfw.port));
    ASSERT_TRUE(engine.ok());
    std::string status = "--output /dev/null --write-out '%{http_code}' ";
    // Without --proxy, curl sends this URL to the engine in origin form ("GET / HTTP/1.1"), which
    // the proxy must answer with 400.
    std::string direct = "http://127.0.0.1:" + std::to_string(engine.port()) + "/";
    // Nothing listens on unusedPort(), so the Direct connection to it is refused and the proxy
    // must answer 502.
    std::string closed = "http://localhost:" + std::to_string(unusedPort()) + "/";
    struct Case {
        const char* what;
        std::string arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"a page talking to the port directly (origin form)", status + direct, "400"},
        {"a closed port", status + proxy(engine) + closed, "502"},
        {"a closed port through CONNECT",
         "--output /dev/null --write-out '%{http_connect}' --proxytunnel " + proxy(engine) + closed, "502"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(curl(c.arguments), c.expected) << c.what;
        EXPECT_EQ(curl(status + proxy(engine) + page("127.0.0.1")), "200") << "after " << c.what;
    }
    // A raw socket sends an absolute URI whose IPv6 bracket is never closed, a request curl itself
    // would not build. The answer must start with the 400 status line.
    TestSocket client = connectTcp("127.0.0.1", engine.port());
    ASSERT_TRUE(client.sendAll("GET http://[::1/ HTTP/1.1\r\n\r\n"));
    auto answer = client.receiveAll();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(toText(*answer).starts_with("HTTP/1.1 400 Bad Request\r\n")) << toText(*answer);
    // A Direct request afterwards shows the listener still serves after the malformed one.
    EXPECT_EQ(curl(status + proxy(engine) + page("localhost")), "200");
}

} // namespace
} // namespace veskel::testing
