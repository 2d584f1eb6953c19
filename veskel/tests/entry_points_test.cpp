/*
 * Tests the C entry points, each keyed by an id. proxy_start blocks on its thread until the engine
 * stops, so StartedEngine calls it through std::async; the tests use the listener, then call
 * proxy_stop and collect the start's result. The codes checked are 0 after a stop, -2 for a second
 * start with a running id, -4 for a taken port, -1 for a null text and other negatives for
 * unusable texts. proxy_stop returns 1 when it stopped an engine and 0 when nothing ran. The log
 * goes under XDG_STATE_HOME, which points at a per-process temporary directory.
 */
#include "veskel/veskel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "loopback_servers.h"
#include "socks_client.h"

namespace veskel {
namespace {

using namespace veskel::testing;

constexpr uint16_t runtimeId = 666;

std::string configOnPort(uint16_t port, const std::string& extraProxies = "") {
    return "[General]\nloglevel = info\nrouting-domain-resolve = false\nsocks-interface = 127.0.0.1\nsocks-port = " +
           std::to_string(port) + "\n\n[Proxy]\nDirect = direct\n" + extraProxies + "\n[Rule]\nFINAL, Direct\n\n";
}

// proxy_start on its own thread; the test waits for the listener before going on.
class StartedEngine {
public:
    // _text is declared before _result, so it exists when the async call reads its c_str. The
    // std::async future waits in its destructor for proxy_start to return, so each test must stop
    // its engine before the object leaves scope.
    StartedEngine(uint16_t id, std::string text) : _text(std::move(text)) {
        _result = std::async(std::launch::async, [this, id] { return proxy_start(id, _text.c_str()); });
    }
    // True once a client can connect to `port`, or false when proxy_start returned first.
    bool waitListening(uint16_t port) {
        // 500 rounds of a 10 ms wait plus a connect attempt come to about five seconds at most.
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (_result.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
                return false;
            }
            if (connectTcp("127.0.0.1", port).valid()) {
                return true;
            }
        }
        return false;
    }
    // proxy_start's result, or nullopt when it did not return within 5 seconds.
    std::optional<int64_t> result() {
        if (_result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            return std::nullopt;
        }
        return _result.get();
    }

private:
    std::string _text;
    std::future<int64_t> _result;
};

class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        // A per-process state directory. setenv overwrites any existing XDG_STATE_HOME, so the log
        // lands where logText reads it.
        _stateHome = std::filesystem::temp_directory_path() / ("veskel-state-" + std::to_string(::getpid()));
        ::setenv("XDG_STATE_HOME", _stateHome.c_str(), 1);
    }
    void TearDown() override {
        proxy_stop(runtimeId);
        // A stop that finds no engine is kept for a moment for a start about to begin; the next test must not get it.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::filesystem::remove_all(_stateHome);
    }
    std::string logText() {
        std::ifstream file(_stateHome / "quorine" / "veskel.log");
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path _stateHome;
};

TEST_F(EntryPoints, servesUntilStoppedAndRefusesASecondStartWithTheSameId) {
    TcpEchoServer echo;
    uint16_t port = unusedPort();
    StartedEngine engine(runtimeId, configOnPort(port));
    ASSERT_TRUE(engine.waitListening(port));

    // While the first engine runs, a second start with the same id returns -2 at once, even on
    // another port.
    EXPECT_EQ(proxy_start(runtimeId, configOnPort(unusedPort()).c_str()), -2);
    TestSocket client = connectTcp("127.0.0.1", port);
    auto reply = socksConnect(client, "127.0.0.1", echo.port());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 0);

    // 1 means an engine was running and has been stopped, and its proxy_start then returns 0.
    EXPECT_EQ(proxy_stop(runtimeId), 1);
    EXPECT_EQ(engine.result(), std::optional<int64_t>(0));
    EXPECT_TRUE(client.closedByPeer(2000));
    EXPECT_EQ(proxy_stop(runtimeId), 0) << "nothing runs any more";
    // The log names the engine by its id, 666 here.
    EXPECT_NE(logText().find("engine 666 stopped"), std::string::npos) << logText();
}

TEST_F(EntryPoints, failsAtOnceWhenThePortIsTaken) {
    uint16_t port = unusedPort();
    StartedEngine first(runtimeId, configOnPort(port));
    ASSERT_TRUE(first.waitListening(port));
    // Another id on the same port: that start fails with -4 and leaves the first engine serving.
    StartedEngine second(runtimeId + 1, configOnPort(port));
    EXPECT_EQ(second.result(), std::optional<int64_t>(-4));
    proxy_stop(runtimeId);
    EXPECT_EQ(first.result(), std::optional<int64_t>(0));
}

struct UnusableCase {
    const char* what;
    std::string text;
};

TEST_F(EntryPoints, unusableTextsFailAtOnceWithTheReasonInTheLog) {
    // socks-port 123456 is beyond the 16-bit port range, and the trojan line's `ws = maybe` is the
    // bad setting, whose password must not reach the log. Each text must make proxy_start return a
    // negative code within result's five seconds.
    const UnusableCase cases[] = {
        {"garbage", "\x01\x02 not a configuration"},
        {"badPort", "[General]\nsocks-port = 123456\n"},
        {"ruleNamingNothing", "[Proxy]\nDirect = direct\n[Rule]\nFINAL, Missing\n"},
        {"badProxySetting",
         configOnPort(unusedPort(), "T = trojan, h.example, 443, password = pw-secret, ws = maybe\n")},
        {"noGeneral", "[Proxy]\nDirect = direct\n[Rule]\nFINAL, Direct\n"},
        {"noUsableProxy", "[General]\nsocks-port = " + std::to_string(unusedPort()) +
                              "\n[Proxy]\nV = vmess, h.example, 443, username = nope\n[Rule]\nFINAL, V\n"},
        {"unknownRuleKind", configOnPort(unusedPort()) + "[Rule]\nGEOIP, CN, Direct\n"},
    };
    for (const UnusableCase& c : cases) {
        StartedEngine engine(runtimeId, c.text);
        auto result = engine.result();
        ASSERT_TRUE(result) << c.what;
        EXPECT_LT(*result, 0) << c.what;
    }
    // A null text is refused with -1.
    EXPECT_EQ(proxy_start(runtimeId, nullptr), -1);
    std::string log = logText();
    EXPECT_NE(log.find("\"Missing\""), std::string::npos) << log;
    EXPECT_NE(log.find("no [General] section"), std::string::npos) << log;
    EXPECT_NE(log.find("no usable proxy"), std::string::npos) << log;
    EXPECT_NE(log.find("unknown rule kind \"GEOIP\""), std::string::npos) << log;
    EXPECT_EQ(log.find("pw-secret"), std::string::npos) << log;
}

TEST_F(EntryPoints, aStopDuringStartUpIsNotLost) {
    // Twenty rounds hit different points of the race between the start on its own thread and the
    // stop.
    for (int round = 0; round < 20; ++round) {
        StartedEngine engine(runtimeId, configOnPort(unusedPort()));
        proxy_stop(runtimeId); // before, during or after the engine's set-up: it is honoured either way
        ASSERT_EQ(engine.result(), std::optional<int64_t>(0)) << round;
    }
}

TEST_F(EntryPoints, aListWithJunkStartsAndTheLogSaysWhatWasSkipped) {
    uint16_t port = unusedPort();
    std::string text = "[General]\nsocks-interface = 127.0.0.1\nsocks-port = " + std::to_string(port) +
                       "\n[Proxy]\nDirect = direct\n[Rule]\nIP-CIDR, 10.0.0.0/8; junk ;\r;1.2.3.4/40, Direct\n"
                       "FINAL, Direct\n";
    StartedEngine engine(runtimeId, text);
    ASSERT_TRUE(engine.waitListening(port));
    proxy_stop(runtimeId);
    EXPECT_EQ(engine.result(), std::optional<int64_t>(0));
    EXPECT_NE(logText().find("IP-CIDR: 2 entries that are no address block skipped, the first \"junk\""),
              std::string::npos)
        << logText();
}

// The client may stop right after starting its worker thread, before that thread got into proxy_start.
// Sends `size` bytes through an open tunnel to the echo server and reads them back; true when they all came back.
bool echoThrough(TestSocket& tunnel, std::size_t size) {
    // Byte i is i*7+1 modulo 256, a pattern that exposes misplaced bytes.
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Writing from a second thread while this one reads matters for large sizes. A single thread
    // that wrote everything first would stall once both directions' buffers filled with unread
    // echo.
    std::thread sender([&] { tunnel.sendAll(data); });
    auto echoed = tunnel.receiveExactly(size, 30000);
    sender.join();
    return echoed && *echoed == data;
}

struct TrafficCase {
    const char* what;
    std::size_t size;
    bool httpConnect; // else SOCKS5
};

// The counters cover a transfer of known size in each direction: exactly, through the copying relay and through
// splice (a bulk direct transfer on Linux) alike, for SOCKS5 and HTTP CONNECT tunnels.
TEST_F(EntryPoints, trafficCountsWhatTheTunnelsCarriedEachWay) {
    TcpEchoServer echo;
    uint16_t port = unusedPort();
    // Non-zero, so a call that wrote to them would show.
    uint64_t received = 1;
    uint64_t sent = 1;
    // For an id with no engine, proxy_traffic reports VESKEL_NOT_RUNNING and leaves both outputs
    // untouched.
    EXPECT_EQ(proxy_traffic(runtimeId, &received, &sent), VESKEL_NOT_RUNNING) << "nothing runs yet";
    EXPECT_EQ(received + sent, 2u) << "left alone";
    StartedEngine engine(runtimeId, configOnPort(port));
    ASSERT_TRUE(engine.waitListening(port));

    const TrafficCase cases[] = {
        {"small, SOCKS5", 1000, false},
        {"bulk (spliced), SOCKS5", 8 * 1024 * 1024, false},
        {"64 KiB, HTTP CONNECT", 64 * 1024, true},
    };
    for (const TrafficCase& c : cases) {
        TestSocket tunnel = connectTcp("127.0.0.1", port);
        if (c.httpConnect) {
            std::string target = "127.0.0.1:" + std::to_string(echo.port());
            tunnel.sendAll("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
            std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            auto head = tunnel.receiveExactly(established.size());
            ASSERT_TRUE(head && toText(*head) == established) << c.what;
        } else {
            auto reply = socksConnect(tunnel, "127.0.0.1", echo.port());
            ASSERT_TRUE(reply && reply->code == 0) << c.what;
        }
        // Counters are cumulative per engine, so each case measures the difference around its own
        // transfer. The SOCKS reply or CONNECT head was read before this first snapshot, so it is
        // not in the difference.
        uint64_t receivedBefore = 0;
        uint64_t sentBefore = 0;
        ASSERT_EQ(proxy_traffic(runtimeId, &receivedBefore, &sentBefore), VESKEL_OK) << c.what;
        ASSERT_TRUE(echoThrough(tunnel, c.size)) << c.what;
        ASSERT_EQ(proxy_traffic(runtimeId, &received, &sent), VESKEL_OK) << c.what;
        // sent counts client to remote and received counts remote to client, each exactly the
        // payload.
        EXPECT_EQ(sent - sentBefore, c.size) << c.what << ": client to remote";
        EXPECT_EQ(received - receivedBefore, c.size) << c.what << ": remote to client";
    }

    // A forwarded HTTP request: its head goes out, the response's head and body come back.
    HttpServer page(100000);
    // A plain proxied GET with an absolute URL. The engine forwards it to the page server, and
    // Connection: close ends the response stream.
    uint64_t receivedBefore = received;
    uint64_t sentBefore = sent;
    TestSocket client = connectTcp("127.0.0.1", port);
    std::string host = "127.0.0.1:" + std::to_string(page.port());
    client.sendAll("GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    auto response = client.receiveAll(15000);
    ASSERT_TRUE(response);
    // Either output may be null, to read just the other counter.
    ASSERT_EQ(proxy_traffic(runtimeId, &received, nullptr), VESKEL_OK);
    ASSERT_EQ(proxy_traffic(runtimeId, nullptr, &sent), VESKEL_OK);
    // Everything the client got back counts as received. sent is bounded only from below, by the
    // origin-form head with path /.
    EXPECT_EQ(received - receivedBefore, response->size());
    EXPECT_GE(sent - sentBefore, std::string("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n").size());

    EXPECT_EQ(proxy_traffic(runtimeId + 1, &received, &sent), VESKEL_NOT_RUNNING) << "another id";
    EXPECT_EQ(proxy_stop(runtimeId), 1);
    EXPECT_EQ(engine.result(), std::optional<int64_t>(0));
    // After the stop, the id reports not running again.
    EXPECT_EQ(proxy_traffic(runtimeId, &received, &sent), VESKEL_NOT_RUNNING) << "stopped";
}

TEST_F(EntryPoints, aStopBeforeTheStartMakesItReturnPromptly) {
    // With nothing running, proxy_stop returns 0 but, as TearDown notes, the stop is kept briefly.
    // The start that follows sees it, returns 0 within a second and never listens.
    EXPECT_EQ(proxy_stop(runtimeId), 0) << "nothing runs yet";
    uint16_t port = unusedPort();
    auto start = std::chrono::steady_clock::now();
    StartedEngine engine(runtimeId, configOnPort(port));
    EXPECT_EQ(engine.result(), std::optional<int64_t>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(connectTcp("127.0.0.1", port).valid()) << "nothing listens";
}

} // namespace
} // namespace veskel
