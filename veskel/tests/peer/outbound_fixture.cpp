/*
 * A shared fixture for the peer tests. A suite calls startPeers once to fill the static `peers`;
 * each test's SetUp then either skips or narrows trust to the peers' test authority, and `run`
 * drives a coroutine body on a fresh io_context until nothing is left to do. The config builders
 * describe the loopback peers as ProxyConfig entries, outboundOf turns an entry into a Trojan or
 * VMess outbound that uses one process-wide SystemTrust, and fetch with isWholePage sends a GET
 * through an outbound and judges the reply. startPeers must run before any test's SetUp, which
 * otherwise skips it.
 */
#include "outbound_fixture.h"

#include <array>

#include <boost/asio/co_spawn.hpp>

#include "outbound/fallback_group.h"
#include "outbound/trojan_outbound.h"
#include "outbound/vmess_outbound.h"
#include "system/logger.h"

// GCC 12 reports a false mismatched new/delete on Boost.Asio coroutine frames created by lambdas.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veskel::testing {

std::unique_ptr<PeerEnvironment> PeerOutboundTest::peers;

void PeerOutboundTest::startPeers(const std::string& name) {
    peers = std::make_unique<PeerEnvironment>();
    // ASSERT_TRUE in a void function only returns early, so `peers` stays allocated even after a
    // failed start. SetUp therefore also checks running().
    std::string failure = peers->start(name, peerPageSize);
    ASSERT_TRUE(failure.empty()) << failure;
}

void PeerOutboundTest::SetUp() {
    if (!peers || !peers->running()) {
        GTEST_SKIP() << "peers not running";
    }
    // Some tests change trust per case, so resetting it here keeps each test from inheriting the
    // authority the previous one left.
    trustOnly(peers->certificates.caCertificate);
}

void PeerOutboundTest::run(std::function<asio::awaitable<void>(asio::io_context&, DnsResolver&)> body) {
    asio::io_context io;
    Logger logger("");
    DnsResolver resolver(io, {}, logger);
    bool finished = false;
    // The completion handler records that body finished and whether it threw. io.run() returns
    // once no work is left, so `finished` still false means the body was left suspended with
    // nothing pending.
    asio::co_spawn(io, body(io, resolver), [&](std::exception_ptr error) {
        finished = true;
        EXPECT_FALSE(error) << "coroutine threw";
    });
    io.run();
    EXPECT_TRUE(finished);
}

ProxyConfig PeerOutboundTest::peerProxy(const char* name, ProxyProtocol protocol, uint16_t port, bool ws) {
    ProxyConfig proxy;
    proxy.name = name;
    proxy.protocol = protocol;
    proxy.server = "127.0.0.1";
    proxy.port = port;
    proxy.ws = ws;
    proxy.wsPath = peerWsPath;
    proxy.sni = peerServerName;
    return proxy;
}

ProxyConfig PeerOutboundTest::trojanConfig(uint16_t port, bool ws) {
    ProxyConfig proxy = peerProxy("TrojanWS", ProxyProtocol::Trojan, port, ws);
    proxy.password = peerPassword;
    return proxy;
}

ProxyConfig PeerOutboundTest::vmessConfig(uint16_t port, bool ws, bool tls) {
    // The VMess user id travels in `username`. `tls` chooses whether the WebSocket runs inside
    // TLS.
    ProxyConfig proxy = peerProxy("VMessWS", ProxyProtocol::Vmess, port, ws);
    proxy.tls = tls;
    proxy.username = peerUserId;
    return proxy;
}

// One entry per handshaking tunnel kind: Trojan over TLS, Trojan over TLS and WebSocket, and VMess
// over a plain WebSocket, each on its own peer port.
std::vector<std::pair<const char*, ProxyConfig>> PeerOutboundTest::handshakingProxies() {
    return {
        {"trojan TLS to trojan-gfw", trojanConfig(peers->trojanGfw.port, false)},
        {"trojan TLS+WS to v2ray", trojanConfig(peers->v2ray.trojanTlsWs, true)},
        {"vmess WS to v2ray", vmessConfig(peers->v2ray.vmessWs, true, false)},
    };
}

void PeerOutboundTest::expectGroupCarriesConnectionsPastARefusingMember(int connections) {
    run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
        Logger logger("");
        // Member 0 points at an unused port, so every attempt through it is refused. No health
        // check is run here, so its Failed state must come from the connections themselves, and
        // each iteration checks that the two states hold.
        std::vector<std::shared_ptr<Outbound>> members{
            outboundOf(trojanConfig(unusedPort(), false), io, resolver),
            outboundOf(trojanConfig(peers->trojanGfw.port, false), io, resolver)};
        auto group = std::make_shared<FallbackGroup>("Fallback", members, std::chrono::seconds(600), io, logger);
        for (int connection = 0; connection < connections; ++connection) {
            error_code ec;
            std::string answer = co_await fetch(*group, peers->http->port(), ec);
            EXPECT_TRUE(isWholePage(answer)) << connection << ": " << ec.message();
            EXPECT_EQ(group->health(0), FallbackGroup::Health::Failed) << connection;
            EXPECT_EQ(group->health(1), FallbackGroup::Health::Healthy) << connection;
        }
    });
}

SystemTrust& systemTrust() {
    // Function-local statics build one SystemTrust and its logger on first use. Every outbound
    // made through outboundOf then shares that one trust.
    static Logger logger("");
    static SystemTrust trust(logger);
    return trust;
}

std::shared_ptr<Outbound> outboundOf(const ProxyConfig& proxy, asio::io_context& io, DnsResolver& resolver) {
    std::string error;
    // Any protocol other than Trojan is built as VMess.
    auto outbound = proxy.protocol == ProxyProtocol::Trojan
                        ? makeTrojanOutbound(proxy, io, resolver, systemTrust(), error)
                        : makeVmessOutbound(proxy, io, resolver, systemTrust(), error);
    EXPECT_TRUE(outbound) << error;
    return outbound;
}

asio::awaitable<std::string> fetch(Outbound& outbound, uint16_t httpPort, error_code& ec) {
    Target target{"127.0.0.1", httpPort};
    std::unique_ptr<Stream> stream = co_await outbound.connect(target, ec);
    if (ec) {
        co_return "";
    }
    // "Connection: close" makes the server end the stream after the page, so a complete fetch
    // normally ends with eof in `ec`.
    std::string request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    co_await stream->writeAll(asio::buffer(request), ec);
    std::string answer;
    std::array<char, 16 * 1024> buffer{};
    // Loops until an error ends the stream. Bytes returned together with the final error are still
    // appended.
    while (!ec) {
        std::size_t count = co_await stream->readSome(asio::buffer(buffer), ec);
        answer.append(buffer.data(), count);
    }
    stream->close();
    co_return answer;
}

bool isWholePage(const std::string& answer) {
    // Greater than peerPageSize because the answer carries the status line and headers ahead of a
    // body of that size.
    return answer.starts_with("HTTP/1.1 200") && answer.find(HttpServer::bodyStart()) != std::string::npos &&
           answer.size() > peerPageSize;
}

} // namespace veskel::testing
