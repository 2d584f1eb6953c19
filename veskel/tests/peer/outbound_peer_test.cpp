// The Trojan and VMess outbounds against Debian's trojan and v2ray on loopback, without the rest of the engine.
#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "loopback_servers.h"
#include "outbound/fallback_group.h"
#include "outbound/proxy_outbounds.h"
#include "outbound/spare_pool.h"
#include "outbound/trojan_outbound.h"
#include "outbound/vmess_outbound.h"
#include "outbound_fixture.h"
#include "peer_servers.h"
#include "system/logger.h"
#include "transport/dns_resolver.h"
#include "transport/tls_stream.h"

// GCC 12 reports a false mismatched new/delete on Boost.Asio coroutine frames created by lambdas.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veskel::testing {
namespace {

namespace fs = std::filesystem;

class OutboundPeerTest : public PeerOutboundTest {
protected:
    // The UDP echo server lives, like the peers, for the whole suite and is released in
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        startPeers("outbound-peer");
        udpEcho = std::make_unique<UdpEchoServer>();
    }
    static void TearDownTestSuite() {
        stopPeers();
        udpEcho.reset();
    }

    static std::unique_ptr<UdpEchoServer> udpEcho;
};

std::unique_ptr<UdpEchoServer> OutboundPeerTest::udpEcho;

TEST_F(OutboundPeerTest, EveryTransportFetchesAWholePage) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Outbound>(asio::io_context&, DnsResolver&)> make;
    };
    // Captures the ProxyConfig by value, so each case builds its outbound later, inside the
    // io_context that `run` creates for it.
    auto fromConfig = [](ProxyConfig proxy) {
        return [proxy](asio::io_context& io, DnsResolver& resolver) {
            return outboundOf(proxy, io, resolver);
        };
    };
    // Builds the VMess outbound by hand so that the cipher can be chosen. It reuses the WebSocket
    // transport of vmessConfig and passes nullptr where TrojanOutbound takes its TLS context.
    auto vmessWith = [](vmess::Security security) {
        return [security](asio::io_context& io, DnsResolver& resolver) -> std::shared_ptr<Outbound> {
            VmessSettings settings;
            settings.userId = *vmess::parseUuid(peerUserId);
            settings.security = security;
            ProxyTransport transport = transportOf(vmessConfig(peers->v2ray.vmessWs, true, false), false);
            return std::make_shared<VmessOutbound>("VMessWS", transport, nullptr, settings, io, resolver);
        };
    };
    const Case cases[] = {
        {"trojan TLS to trojan-gfw", fromConfig(trojanConfig(peers->trojanGfw.port, false))},
        {"trojan TLS+WS to v2ray", fromConfig(trojanConfig(peers->v2ray.trojanTlsWs, true))},
        {"vmess WS aes-128-gcm", fromConfig(vmessConfig(peers->v2ray.vmessWs, true, false))},
        {"vmess WS chacha20-poly1305", vmessWith(vmess::Security::Chacha20Poly1305)},
        {"vmess WS none", vmessWith(vmess::Security::None)},
        {"vmess plain TCP", fromConfig(vmessConfig(peers->v2ray.vmessTcp, false, false))},
        {"vmess TLS+WS", fromConfig(vmessConfig(peers->v2ray.vmessTlsWs, true, true))},
    };
    for (const Case& c : cases) {
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            auto outbound = c.make(io, resolver);
            error_code ec;
            std::string answer = co_await fetch(*outbound, peers->http->port(), ec);
            // eof is the expected end, because the request asks the page server to close after
            // answering.
            EXPECT_EQ(ec, asio::error::eof) << c.name << ": " << ec.message();
            EXPECT_TRUE(isWholePage(answer)) << c.name << ": " << answer.size() << " bytes";
        });
    }
}

TEST_F(OutboundPeerTest, CertificatesAreVerifiedUnlessInsecure) {
    // A second authority whose certificate the peers do not use. Trusting only it leaves the
    // peer's certificate unverifiable.
    TestCertificates otherAuthority = makeTestCertificates(peers->folder / "other-ca");
    struct Case {
        const char* name;
        std::string sni;
        bool insecure;
        bool trustTestAuthority;
        bool works;
    };
    // An empty sni makes the address the name to check, which passes only if the peer's
    // certificate names 127.0.0.1. The two insecure cases must fetch the page whatever the
    // authority or name.
    const Case cases[] = {
        {"trusted authority, matching name", peerServerName, false, true, true},
        {"address as the name", "", false, true, true},
        {"name not in the certificate", "other.test", false, true, false},
        {"unknown authority", peerServerName, false, false, false},
        {"unknown authority, insecure", peerServerName, true, false, true},
        {"name not in the certificate, insecure", "other.test", true, true, true},
    };
    fs::create_directories(peers->folder / "other-ca");
    for (const Case& c : cases) {
        // Overrides SetUp's trust for this case only; the next test's SetUp restores the test
        // authority.
        trustOnly(c.trustTestAuthority ? peers->certificates.caCertificate : otherAuthority.caCertificate);
        ProxyConfig proxy = trojanConfig(peers->trojanGfw.port, false);
        proxy.sni = c.sni;
        proxy.tlsInsecure = c.insecure;
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            std::string error;
            auto outbound = makeTrojanOutbound(proxy, io, resolver, systemTrust(), error);
            error_code ec;
            std::string answer = co_await fetch(*outbound, peers->http->port(), ec);
            EXPECT_EQ(isWholePage(answer), c.works) << c.name << ": " << ec.message();
        });
    }
}

// The second connection to a server resumes a session the first one received. (trojan-gfw keeps sessions in a
// server-side cache and issues only one-use tickets, so which later connections resume depends on the server.)
TEST_F(OutboundPeerTest, LaterConnectionsResumeTheTlsSession) {
    // One transport and one TLS context serve both connections. Sharing the context is what lets
    // the second connection offer the session the first one received.
    ProxyTransport transport = transportOf(trojanConfig(peers->trojanGfw.port, false), true);
    auto context = makeTlsContext(transport, systemTrust());
    Target page{"127.0.0.1", peers->http->port()};
    // The Trojan header for a CONNECT to the page server, with the GET appended, is written in one
    // piece. The peer then relays the page and closes.
    std::vector<uint8_t> request =
        trojan::encodeRequest(trojan::passwordDigest(peerPassword), trojan::Command::Connect, page);
    std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    request.insert(request.end(), get.begin(), get.end());
    run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
        std::vector<bool> resumed;
        for (int connection = 0; connection < 2; ++connection) {
            error_code ec;
            auto stream = co_await openProxyTransport(io, resolver, transport, context, ec);
            EXPECT_FALSE(ec) << ec.message();
            if (ec) {
                co_return;
            }
            // Read right after the handshake. The expectation below is false for the first
            // connection and true for the second.
            resumed.push_back(dynamic_cast<TlsStream&>(*stream).sessionResumed());
            co_await stream->writeAll(asio::buffer(request), ec);
            std::array<char, 4096> buffer{};
            while (!ec) { // reading also takes in the tickets the server sends after the handshake
                co_await stream->readSome(asio::buffer(buffer), ec);
            }
            stream->close();
        }
        EXPECT_EQ(resumed, (std::vector<bool>{false, true}));
    });
}

// Each case opens a UDP channel through Trojan and exchanges two datagrams with the echo server,
// which answers with "echo:" prefixed to the payload.
TEST_F(OutboundPeerTest, TrojanCarriesUdpDatagrams) {
    const std::pair<const char*, ProxyConfig> cases[] = {
        {"trojan-gfw", trojanConfig(peers->trojanGfw.port, false)},
        {"v2ray TLS+WS", trojanConfig(peers->v2ray.trojanTlsWs, true)},
    };
    for (const auto& [name, proxy] : cases) {
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            std::string error;
            auto outbound = makeTrojanOutbound(proxy, io, resolver, systemTrust(), error);
            error_code ec;
            auto channel = co_await outbound->openUdp(ec);
            EXPECT_FALSE(ec) << name << ": " << ec.message();
            if (ec) {
                co_return;
            }
            Target echo{"127.0.0.1", udpEcho->port()};
            std::array<char, 2048> buffer{};
            // Two payloads of different lengths on one channel check that each datagram comes back
            // whole and on its own.
            for (std::string payload : {"first", "second datagram"}) {
                co_await channel->send(echo, asio::buffer(payload), ec);
                Target from;
                std::size_t count = co_await channel->receive(asio::buffer(buffer), from, ec);
                EXPECT_FALSE(ec) << name;
                EXPECT_EQ(std::string(buffer.data(), count), "echo:" + payload) << name;
                // The sender reported for the reply must be the echo server's port.
                EXPECT_EQ(from.port, echo.port) << name;
            }
            channel->close();
        });
    }
}

// A refused login must yield no bytes at all. The Trojan peers end the stream (eof), while the
// VMess outbound stops waiting and reports timed_out.
TEST_F(OutboundPeerTest, WrongCredentialsEndTheConnectionWithoutData) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Outbound>(asio::io_context&, DnsResolver&)> make;
        error_code expected;
    };
    const Case cases[] = {
        {"trojan-gfw, wrong password",
         [](asio::io_context& io, DnsResolver& resolver) {
             auto transport = transportOf(trojanConfig(peers->trojanGfw.port, false), true);
             return std::make_shared<TrojanOutbound>("Bad", transport, makeTlsContext(transport, systemTrust()),
                                                     "wrong", io, resolver);
         },
         asio::error::eof},
        {"v2ray trojan, wrong password",
         [](asio::io_context& io, DnsResolver& resolver) {
             auto transport = transportOf(trojanConfig(peers->v2ray.trojanTlsWs, true), true);
             return std::make_shared<TrojanOutbound>("Bad", transport, makeTlsContext(transport, systemTrust()),
                                                     "wrong", io, resolver);
         },
         asio::error::eof},
        // v2ray never answers an unknown user, so the response time limit ends the connection.
        {"v2ray vmess, unknown user",
         [](asio::io_context& io, DnsResolver& resolver) {
             VmessSettings settings;
             // An id the v2ray peer does not know.
             settings.userId = *vmess::parseUuid("00000000-1111-2222-3333-444444444444");
             // Bounds how long the outbound waits for v2ray's reply, so the timed_out error comes
             // after 1.5 seconds.
             settings.responseLimit = std::chrono::milliseconds(1500);
             return std::make_shared<VmessOutbound>("Bad",
                                                    transportOf(vmessConfig(peers->v2ray.vmessWs, true, false), false),
                                                    nullptr, settings, io, resolver);
         },
         asio::error::timed_out},
    };
    for (const Case& c : cases) {
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            auto outbound = c.make(io, resolver);
            error_code ec;
            std::string answer = co_await fetch(*outbound, peers->http->port(), ec);
            EXPECT_EQ(answer, "") << c.name;
            EXPECT_EQ(ec, c.expected) << c.name << ": " << ec.message();
        });
    }
}

// Reads `size` bytes.
asio::awaitable<std::string> readExactly(Stream& stream, std::size_t size, error_code& ec) {
    // Calls readSome until `size` bytes arrive or an error is set. On an error the string keeps
    // its full length, with '\0' bytes in the part never filled.
    std::string text(size, '\0');
    std::size_t done = 0;
    while (!ec && done < size) {
        done += co_await stream.readSome(asio::buffer(text.data() + done, size - done), ec);
    }
    co_return text;
}

// The relay takes a receive buffer only once waitReadable says the server sent something, so each tunnel must wait
// there while the server is silent instead of answering at once.
TEST_F(OutboundPeerTest, AnIdleTunnelWaitsForTheServerBeforeTheRelayTakesABuffer) {
    // Echoes each byte back, so the test decides exactly when the target speaks.
    TcpEchoServer echo;
    const std::pair<const char*, ProxyConfig> cases[] = {
        {"trojan TLS to trojan-gfw", trojanConfig(peers->trojanGfw.port, false)},
        {"trojan TLS+WS to v2ray", trojanConfig(peers->v2ray.trojanTlsWs, true)},
        {"vmess WS", vmessConfig(peers->v2ray.vmessWs, true, false)},
        {"vmess TLS+WS", vmessConfig(peers->v2ray.vmessTlsWs, true, true)},
    };
    for (const auto& [name, proxy] : cases) {
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            auto outbound = outboundOf(proxy, io, resolver);
            error_code ec;
            Target target{"127.0.0.1", echo.port()}; // GCC 12: no braced temporary inside co_await
            std::unique_ptr<Stream> stream = co_await outbound->connect(target, ec);
            if (stream) {
                co_await stream->writeAll(asio::buffer(std::string_view("ping")), ec);
            }
            // The "ping" round trip first proves the tunnel is open and leaves nothing unread
            // before the wait.
            std::string echoed = co_await readExactly(*stream, 4, ec);
            EXPECT_EQ(echoed, "ping") << name << ": " << ec.message();
            if (ec) {
                co_return;
            }
            bool readable = false;
            // A separate coroutine blocks in waitReadable and sets `readable` when it returns,
            // while this one sleeps on a timer.
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    error_code waitError;
                    co_await stream->waitReadable(waitError);
                    readable = true;
                },
                asio::detached);
            // During 300 ms of silence from the server, `readable` must stay false.
            asio::steady_timer pause(io, std::chrono::milliseconds(300));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            EXPECT_FALSE(readable) << name << ": an idle tunnel said it had data";
            // Writing "more" makes the echo server answer. The loop then polls for up to 500 × 10
            // ms = 5 seconds until the waiter wakes.
            co_await stream->writeAll(asio::buffer(std::string_view("more")), ec);
            for (int i = 0; i < 500 && !readable; ++i) {
                pause.expires_after(std::chrono::milliseconds(10));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            EXPECT_TRUE(readable) << name << ": the echo did not wake the waiting relay";
            // The same four bytes must still be readable here, so waitReadable must have left the
            // data in the stream.
            echoed = co_await readExactly(*stream, 4, ec);
            EXPECT_EQ(echoed, "more") << name << ": " << ec.message();
            stream->close();
        });
    }
}

// Greets every connection before reading anything, as SMTP or SSH servers do; keeps it open until the peer closes.
class GreetingServer {
public:
    // Binds loopback port 0, so the system picks a free port that port() reports. The server runs
    // its own io_context on a thread of its own.
    explicit GreetingServer(std::string greeting)
        : _acceptor(_io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)), _greeting(std::move(greeting)) {
        asio::co_spawn(_io, serve(), asio::detached);
        _thread = std::thread([this] { _io.run(); });
    }
    ~GreetingServer() {
        // Stopping the io_context ends both the accept loop and every greet coroutine, so the
        // thread can be joined.
        _io.stop();
        _thread.join();
    }
    uint16_t port() const { return _acceptor.local_endpoint().port(); }

private:
    // Each accepted socket gets its own greet coroutine. An accept error, such as the one after
    // the io_context stops, ends the loop.
    asio::awaitable<void> serve() {
        for (;;) {
            error_code ec;
            auto socket = std::make_shared<asio::ip::tcp::socket>(
                co_await _acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec)));
            if (ec) {
                co_return;
            }
            asio::co_spawn(_io, greet(socket), asio::detached);
        }
    }
    // Writes the greeting without waiting for data, then reads and discards until the peer closes.
    // The shared_ptr keeps the socket alive meanwhile.
    asio::awaitable<void> greet(std::shared_ptr<asio::ip::tcp::socket> socket) {
        error_code ec;
        co_await asio::async_write(*socket, asio::buffer(_greeting), asio::redirect_error(asio::use_awaitable, ec));
        std::array<char, 256> ignored{};
        while (!ec) {
            co_await socket->async_read_some(asio::buffer(ignored), asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    asio::io_context _io;
    asio::ip::tcp::acceptor _acceptor;
    std::string _greeting;
    std::thread _thread;
};

// The opening of a tunnel waits briefly for the client's first data; a client that waits for the server's greeting
// must still get it.
TEST_F(OutboundPeerTest, ATargetThatSpeaksFirstIsHeardBeforeTheClientWrites) {
    // "220 ready\r\n" is 11 bytes, the count passed to readExactly below.
    GreetingServer greeter("220 ready\r\n");
    for (const auto& [name, proxy] : handshakingProxies()) {
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            auto outbound = outboundOf(proxy, io, resolver);
            error_code ec;
            Target target{"127.0.0.1", greeter.port()}; // GCC 12: no braced temporary inside co_await
            std::unique_ptr<Stream> stream = co_await outbound->connect(target, ec);
            if (!stream) {
                ADD_FAILURE() << name << ": " << ec.message();
                co_return;
            }
            // The client writes nothing before this read. The greeting must therefore arrive
            // through the tunnel on its own.
            std::string greeting = co_await readExactly(*stream, 11, ec);
            EXPECT_EQ(greeting, "220 ready\r\n") << name << ": " << ec.message();
            stream->close();
        });
    }
}

// Passes connections on to a server; dropAll() closes the ones open now, as a server closing them would.
class Forwarder {
public:
    // Like GreetingServer, it listens on a system-chosen loopback port and runs its own io_context
    // on a thread of its own.
    explicit Forwarder(uint16_t targetPort)
        : _acceptor(_io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)), _targetPort(targetPort) {
        asio::co_spawn(_io, serve(), asio::detached);
        _thread = std::thread([this] { _io.run(); });
    }
    ~Forwarder() {
        _io.stop();
        _thread.join();
    }
    uint16_t port() const { return _acceptor.local_endpoint().port(); }
    void dropAll() {
        // Posted to the forwarder's thread, so `_open` is only ever touched there, just as serve
        // touches it.
        asio::post(_io, [this] {
            // Weak pointers let sockets whose pumps have already ended be freed; lock() skips
            // those.
            for (auto& weak : _open) {
                if (auto socket = weak.lock()) {
                    error_code ignored;
                    socket->close(ignored);
                }
            }
            _open.clear();
        });
    }

private:
    using Socket = std::shared_ptr<asio::ip::tcp::socket>;
    asio::awaitable<void> serve() {
        for (;;) {
            error_code ec;
            auto client = std::make_shared<asio::ip::tcp::socket>(
                co_await _acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec)));
            if (ec) {
                co_return;
            }
            // Opens a matching connection to the target for each accepted client. Both ends are
            // recorded for dropAll, and one pump runs in each direction.
            auto server = std::make_shared<asio::ip::tcp::socket>(_io);
            co_await server->async_connect({asio::ip::address_v4::loopback(), _targetPort},
                                           asio::redirect_error(asio::use_awaitable, ec));
            _open.push_back(client);
            _open.push_back(server);
            asio::co_spawn(_io, pump(client, server), asio::detached);
            asio::co_spawn(_io, pump(server, client), asio::detached);
        }
    }
    // Copies until a read or a write fails, then closes both sockets. The pump running the other
    // way then sees its own read fail and stops too.
    static asio::awaitable<void> pump(Socket from, Socket to) {
        std::array<char, 16 * 1024> buffer{};
        error_code ec;
        while (!ec) {
            std::size_t size =
                co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) {
                co_await asio::async_write(*to, asio::buffer(buffer.data(), size),
                                           asio::redirect_error(asio::use_awaitable, ec));
            }
        }
        to->close(ec);
        from->close(ec);
    }

    asio::io_context _io;
    asio::ip::tcp::acceptor _acceptor;
    uint16_t _targetPort;
    std::vector<std::weak_ptr<asio::ip::tcp::socket>> _open;
    std::thread _thread;
};

// Picks the spare pool of either outbound kind. A reference dynamic_cast throws std::bad_cast for
// any other type.
SparePool& sparesOf(Outbound& outbound) {
    if (auto* trojan = dynamic_cast<TrojanOutbound*>(&outbound)) {
        return trojan->spares();
    }
    return dynamic_cast<VmessOutbound&>(outbound).spares();
}

// Waits (bounded) until `done` holds, letting the loop run meanwhile.
asio::awaitable<void> waitUntil(std::function<bool()> done) {
    // Checks `done` up to 500 times, 10 ms apart, which bounds the wait at about 5 seconds. It
    // returns early once `done` holds and never fails by itself, so callers check again
    // afterwards.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; i < 500 && !done(); ++i) {
        pause.expires_after(std::chrono::milliseconds(10));
        error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// Sends a GET on an open tunnel and returns everything that comes back.
asio::awaitable<std::string> getPage(Stream& stream, error_code& ec) {
    // Like fetch, but on a tunnel that is already open.
    std::string request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    co_await stream.writeAll(asio::buffer(request), ec);
    std::string answer;
    std::array<char, 16 * 1024> buffer{};
    while (!ec) {
        std::size_t count = co_await stream.readSome(asio::buffer(buffer), ec);
        answer.append(buffer.data(), count);
    }
    stream.close();
    co_return answer;
}

// Nothing is opened before the first connection; after it, one spare waits, the next connection takes it, and the
// connection right behind (before a new spare is ready) opens its own: a spare is never handed out twice.
TEST_F(OutboundPeerTest, AWarmSpareCarriesTheNextConnectionOnce) {
    for (const auto& [name, proxy] : handshakingProxies()) {
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            auto outbound = outboundOf(proxy, io, resolver);
            SparePool& spares = sparesOf(*outbound);
            // No spare may exist before the outbound has carried any connection.
            EXPECT_EQ(spares.opened(), 0u) << name;
            error_code ec;
            EXPECT_TRUE(isWholePage(co_await fetch(*outbound, peers->http->port(), ec))) << name;
            // The first connection makes the outbound prepare one spare, which this waits for.
            co_await waitUntil([&] { return spares.ready() == 1; });
            EXPECT_EQ(spares.ready(), 1u) << name;
            if (spares.ready() != 1) {
                co_return;
            }
            Target page{"127.0.0.1", peers->http->port()}; // GCC 12: no braced temporary inside co_await
            // This connection must take the spare: taken becomes 1 and ready falls to 0.
            std::unique_ptr<Stream> warm = co_await outbound->connect(page, ec);
            EXPECT_EQ(spares.taken(), 1u) << name;
            EXPECT_EQ(spares.ready(), 0u) << name;
            // Opened at once, before any new spare is ready, so it must open its own tunnel and
            // leave taken at 1.
            std::unique_ptr<Stream> fresh = co_await outbound->connect(page, ec);
            EXPECT_EQ(spares.taken(), 1u) << name << ": a spare was handed out twice";
            EXPECT_TRUE(warm && fresh) << name << ": " << ec.message();
            if (!warm || !fresh) {
                co_return;
            }
            // Both tunnels must carry a whole page, showing that the spare was a working, unused
            // tunnel.
            EXPECT_TRUE(isWholePage(co_await getPage(*warm, ec))) << name << ": through the spare";
            EXPECT_TRUE(isWholePage(co_await getPage(*fresh, ec))) << name << ": beside it";
        });
    }
}

// No traffic, no spare; an unused spare closes when its time is up and is not replaced until the next connection.
TEST_F(OutboundPeerTest, SparesFollowTrafficAndExpire) {
    run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
        auto outbound = outboundOf(trojanConfig(peers->trojanGfw.port, false), io, resolver);
        SparePool& spares = sparesOf(*outbound);
        // A 100 ms lifetime makes the spare expire within the 300 ms pauses below.
        spares.setLifetime(std::chrono::milliseconds(100));
        asio::steady_timer pause(io, std::chrono::milliseconds(300));
        error_code ec;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // After 300 ms with no traffic, still no spare may have been opened.
        EXPECT_EQ(spares.opened(), 0u) << "a spare was opened while nothing was used";
        EXPECT_TRUE(isWholePage(co_await fetch(*outbound, peers->http->port(), ec)));
        co_await waitUntil([&] { return spares.ready() == 1; });
        pause.expires_after(std::chrono::milliseconds(300));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // opened stays 1: the expired spare is not replaced while nothing is used.
        EXPECT_EQ(spares.opened(), 1u) << "an expired spare was replaced without traffic";
        EXPECT_TRUE(isWholePage(co_await fetch(*outbound, peers->http->port(), ec)));
        // The second fetch must open a fresh tunnel instead of taking the expired one.
        EXPECT_EQ(spares.taken(), 0u) << "an expired spare was used";
    });
}

// The server closes the waiting spare; the next connection notices, opens a fresh one and gets its page.
TEST_F(OutboundPeerTest, ASpareTheServerClosedIsReplacedWithoutAFailedConnection) {
    // Sits between the outbound and the trojan peer, so the test can cut the spare's TCP
    // connection as the server would.
    Forwarder forwarder(peers->trojanGfw.port);
    run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
        auto outbound = outboundOf(trojanConfig(forwarder.port(), false), io, resolver);
        SparePool& spares = sparesOf(*outbound);
        error_code ec;
        EXPECT_TRUE(isWholePage(co_await fetch(*outbound, peers->http->port(), ec)));
        co_await waitUntil([&] { return spares.ready() == 1; });
        EXPECT_EQ(spares.ready(), 1u);
        // The first fetch already ended its own connection, so what is dropped here is the waiting
        // spare.
        forwarder.dropAll();
        asio::steady_timer pause(io, std::chrono::milliseconds(100)); // the FIN crosses loopback
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        std::string answer = co_await fetch(*outbound, peers->http->port(), ec);
        EXPECT_TRUE(isWholePage(answer)) << ec.message();
        // taken 0 shows the pool saw the closed spare and opened a fresh tunnel instead.
        EXPECT_EQ(spares.taken(), 0u) << "the closed spare was used";
    });
}

// No health check has run: the first connection itself finds the first member's server refusing, marks it down and
// is carried by the next member.
TEST_F(OutboundPeerTest, FallbackGroupCarriesTheFirstConnectionPastARefusingMember) {
    // Two connections check that the refusing member stays Failed and the working one stays
    // Healthy across more than one connection.
    expectGroupCarriesConnectionsPastARefusingMember(2);
}

// The check asks only each member's own server for its handshakes (TCP, TLS, WebSocket), so it works offline.
TEST_F(OutboundPeerTest, HealthChecksAreHandshakesWithEachMembersServer) {
    // TCP and TLS-free WebSocket reach v2ray, but the upgrade on this path must fail.
    ProxyConfig wrongPath = vmessConfig(peers->v2ray.vmessWs, true, false);
    wrongPath.wsPath = "/not-the-path";
    // Members are added in this same order, so cases[i] gives the health expected for member i.
    const std::pair<ProxyConfig, FallbackGroup::Health> cases[] = {
        {trojanConfig(peers->trojanGfw.port, false), FallbackGroup::Health::Healthy},
        {trojanConfig(peers->v2ray.trojanTlsWs, true), FallbackGroup::Health::Healthy},
        {vmessConfig(peers->v2ray.vmessWs, true, false), FallbackGroup::Health::Healthy},
        {trojanConfig(unusedPort(), false), FallbackGroup::Health::Failed},
        {trojanConfig(peers->http->port(), false), FallbackGroup::Health::Failed}, // no TLS there
        {wrongPath, FallbackGroup::Health::Failed},
    };
    run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
        Logger logger("");
        std::vector<std::shared_ptr<Outbound>> members;
        for (const auto& [proxy, health] : cases) {
            members.push_back(outboundOf(proxy, io, resolver));
        }
        auto group = std::make_shared<FallbackGroup>("Fallback", members, std::chrono::seconds(600), io, logger);
        // Waits until every member has been checked, so the states read below are final.
        co_await group->checkAll();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(group->health(i), cases[i].second) << "member " << i;
        }
    });
}

} // namespace
} // namespace veskel::testing
