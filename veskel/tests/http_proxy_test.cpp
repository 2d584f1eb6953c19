// The engine's listener as an HTTP proxy, over loopback: requests forwarded as the origin server sees them, kept-alive
// client connections, CONNECT tunnels, and the answers the proxy gives itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "loopback_servers.h"
#include "proto/http_request.h"
#include "socks_client.h"

namespace veskel {
namespace {

using namespace veskel::testing;
using boost::asio::ip::tcp;

// Views the string's bytes in place, so the span is only valid while the string lives and stays
// unchanged.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// An origin server that answers every request with the request itself, as it arrived, in a chunked body, and
// counts its connections. A request for "/silent" gets no answer; one for "/interim" gets only interim heads, one
// every 50 ms; one for "/two-lengths" gets a Content-Length beside the chunked coding.
class RecordingServer {
public:
    // Sent 50 ms apart, the forty heads take about two seconds, far longer than the 300 ms time
    // limit the interim-head test sets, so a limit restarted by each head would let all of them
    // through.
    static constexpr int interimHeads = 40;

    // Port 0 on loopback lets the system pick a free port, which is read back before the thread
    // starts so port() is ready as soon as the constructor returns.
    RecordingServer() : _acceptor(_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
        _port = _acceptor.local_endpoint().port();
        _thread = std::thread([this] { serve(); });
    }
    // _stopping is set before the waking connection, so serve sees it once accept returns and
    // leaves without counting or answering that connection.
    ~RecordingServer() {
        _stopping = true;
        connectTcp("127.0.0.1", _port); // wakes the blocking accept
        _thread.join();
    }
    uint16_t port() const { return _port; }
    // Incremented on the serve thread and read on the test thread, hence atomic; only connections
    // accepted before stopping are counted.
    int connections() const { return _connections; }

private:
    // Serves one connection at a time, so a "/silent" or "/interim" request holds the loop until
    // the proxy closes it, and later connections wait unaccepted until then.
    void serve() {
        while (true) {
            tcp::socket socket(_io);
            error_code ec;
            _acceptor.accept(socket, ec);
            if (ec || _stopping) {
                return;
            }
            ++_connections;
            answer(socket);
        }
    }

    // Reads the head byte by byte so no byte past the blank line is taken, then the body by
    // whichever framing the head names, so the echo holds exactly one request.
    static void answer(tcp::socket& socket) {
        std::string request;
        char c = 0;
        error_code ec;
        while (!request.ends_with("\r\n\r\n") && boost::asio::read(socket, boost::asio::buffer(&c, 1), ec) == 1) {
            request += c;
        }
        // The search is for that exact spelling; a chunked body is read until its last chunk and
        // empty trailer, so the echo shows the framing as the proxy forwarded it.
        if (request.find("Transfer-Encoding: chunked") != std::string::npos) {
            while (!request.ends_with("\r\n0\r\n\r\n") && boost::asio::read(socket, boost::asio::buffer(&c, 1), ec)) {
                request += c;
            }
        } else if (auto at = request.find("Content-Length: "); at != std::string::npos) {
            // 16 is the length of "Content-Length: ", and stoul stops at the CR, so
            // "Content-Length: 5\r\n" gives a five-byte body.
            std::string body(std::stoul(request.substr(at + 16)), '\0');
            boost::asio::read(socket, boost::asio::buffer(body), ec);
            request += body;
        }
        if (request.find(" /interim ") != std::string::npos) {
            constexpr std::string_view processing = "HTTP/1.1 102 Processing\r\n\r\n";
            // The loop ends early once a write fails, which happens after the proxy has given up
            // and closed the connection.
            for (int i = 0; i < interimHeads && !ec; ++i) {
                boost::asio::write(socket, boost::asio::buffer(processing), ec);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        // Both paths then wait until the peer closes without sending a final answer, so only the
        // proxy's time limit can end the exchange.
        if (request.find(" /silent ") != std::string::npos || request.find(" /interim ") != std::string::npos) {
            while (boost::asio::read(socket, boost::asio::buffer(&c, 1), ec) == 1) {
            }
            return;
        }
        std::ostringstream size;
        // The chunk size is written in hex: a 300-byte request gives "12c".
        size << std::hex << request.size();
        // The extra Content-Length disagrees with the chunked body, so the proxy has to choose one
        // framing.
        std::string length = request.find(" /two-lengths ") != std::string::npos ? "Content-Length: 3\r\n" : "";
        // Every answer closes its connection, so each forwarded request needs its own upstream
        // connection, which the connection count makes visible.
        std::string response = "HTTP/1.1 200 OK\r\nConnection: close\r\n" + length +
                               "Transfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + request + "\r\n0\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(response), ec);
    }

    boost::asio::io_context _io;
    tcp::acceptor _acceptor;
    uint16_t _port = 0;
    std::atomic<int> _connections = 0;
    std::atomic<bool> _stopping = false;
    std::thread _thread;
};

struct Response {
    int status = 0;
    std::string head;
    // readResponse uses the chunked body's framing to find where it ends.
    std::string body; // chunked bodies as they came, framing included
};

// Reads one response; status 0 when the connection ended first.
Response readResponse(TestSocket& socket, const std::string& method = "GET") {
    Response response;
    // One byte at a time, so nothing of the body or of a following response is taken with the
    // head.
    while (!response.head.ends_with("\r\n\r\n")) {
        auto byte = socket.receiveExactly(1);
        if (!byte) {
            return {};
        }
        response.head += static_cast<char>((*byte)[0]);
    }
    http::ResponseHead head;
    std::size_t consumed = 0;
    http::BodyFraming body;
    // The head is judged by the same parser the proxy uses; a head it refuses, or framing
    // responseBody refuses, also gives status 0.
    if (http::parseResponseHead(bytesOf(response.head), head, consumed) != http::ParseStatus::Complete ||
        !http::responseBody(head, method, body)) {
        return {};
    }
    response.status = head.status;
    // A 1xx head such as 100 Continue gets no body here, so the caller can read the final response
    // next on the same socket.
    if (body.kind == http::BodyKind::Length) {
        auto bytes = socket.receiveExactly(body.length);
        response.body = bytes ? toText(*bytes) : "";
    } else if (body.kind == http::BodyKind::Chunked) {
        // Each byte goes to the scanner before the next is read, so reading stops right after the
        // last chunk and trailer and leaves any later response on the socket.
        http::ChunkedScanner scanner;
        while (!scanner.done() && !scanner.failed()) {
            auto byte = socket.receiveExactly(1);
            if (!byte) {
                break;
            }
            scanner.scan(*byte);
            response.body += static_cast<char>((*byte)[0]);
        }
    } else if (body.kind == http::BodyKind::UntilClose) {
        // Reads until the proxy closes the connection.
        auto bytes = socket.receiveAll();
        response.body = bytes ? toText(*bytes) : "";
    }
    return response;
}

std::string proxyConfig() {
    // Two outbounds and two rules: hosts ending in rejected.test go to the rejecting one,
    // everything else goes direct.
    return generalSection() + "[Proxy]\nDirect = direct\nBlock = reject\n\n"
                              "[Rule]\nDOMAIN-SUFFIX, rejected.test, Block\nFINAL, Direct\n\n";
}

// origin is declared before engine, so the engine is destroyed first and the origin server
// outlives every proxied connection.
class HttpProxyTest : public ::testing::Test {
protected:
    RecordingServer origin;
    RunningEngine engine{proxyConfig()};

    TestSocket connectToEngine() { return connectTcp("127.0.0.1", engine.port()); }
    std::string originUrl(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(origin.port()) + path;
    }
    // A plain GET through a fresh connection; its status.
    int fetch() {
        // A new client connection each time, so a refused earlier request cannot spoil it.
        TestSocket client = connectToEngine();
        client.sendAll("GET " + originUrl() + " HTTP/1.1\r\nHost: x\r\n\r\n");
        return readResponse(client).status;
    }
};

TEST_F(HttpProxyTest, KeptAliveConnectionForwardsEachRequestOnItsOwnUpstreamConnection) {
    TestSocket client = connectToEngine();
    std::string hostPort = "127.0.0.1:" + std::to_string(origin.port());
    // The origin sees this as "Host:" in the forwarded head, taken from the URI and not from the
    // client's Host field.
    ASSERT_TRUE(client.sendAll("GET " + originUrl("/first?q=1") +
                               " HTTP/1.1\r\nHost: ignored.test\r\nProxy-Connection: keep-alive\r\n"
                               "Proxy-Authorization: Basic eDp5\r\nConnection: X-Private\r\nX-Private: 1\r\n"
                               "Accept: */*\r\n\r\n"));
    // The request carries Proxy-* fields and a Connection field naming X-Private; the expected
    // forwarded head keeps only Accept and adds Connection: close.
    Response first = readResponse(client);
    ASSERT_EQ(first.status, 200);
    // The origin answered with Connection: close, yet the client connection stays open for the
    // next two requests, so that field must not be passed on.
    EXPECT_EQ(first.head.find("Connection"), std::string::npos) << "the origin's Connection: close was passed on";
    EXPECT_NE(first.body.find("GET /first?q=1 HTTP/1.1\r\nHost: " + hostPort +
                              "\r\nAccept: */*\r\nConnection: close\r\n\r\n"),
              std::string::npos)
        << first.body;

    // A chunked upload, then one that waits for 100 Continue, both on the same client connection.
    ASSERT_TRUE(
        client.sendAll("POST " + originUrl("/second") +
                       " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n3;x=y\r\npe!\r\n0\r\n\r\n"));
    Response second = readResponse(client);
    ASSERT_EQ(second.status, 200);
    // The chunk extension ";x=y" reaches the origin unchanged, framing included.
    EXPECT_NE(second.body.find("4\r\nWiki\r\n3;x=y\r\npe!\r\n0\r\n\r\n"), std::string::npos) << second.body;

    ASSERT_TRUE(client.sendAll("PUT " + originUrl("/third") +
                               " HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    // The 100 Continue comes back as its own head with no body, and only then is the five-byte
    // body sent.
    Response interim = readResponse(client);
    ASSERT_EQ(interim.status, 100);
    ASSERT_TRUE(client.sendAll("hello"));
    Response third = readResponse(client);
    ASSERT_EQ(third.status, 200);
    EXPECT_NE(third.body.find("PUT /third HTTP/1.1\r\nHost: " + hostPort + "\r\nContent-Length: 5\r\n"),
              std::string::npos)
        << third.body;
    EXPECT_NE(third.body.find("\r\n\r\nhello"), std::string::npos) << third.body;
    // One upstream connection for each of the three requests, since every answer closes its
    // connection.
    EXPECT_EQ(origin.connections(), 3);
}

TEST_F(HttpProxyTest, ConnectTunnelsBytesBothWaysIncludingThoseSentBehindTheRequest) {
    TcpEchoServer echo;
    TestSocket client = connectToEngine();
    std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
    // "early" goes in the same write as the CONNECT head, so the proxy must pass on bytes it
    // received beyond the head.
    ASSERT_TRUE(client.sendAll("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\nearly"));
    // The 200 line followed by the five echoed bytes of "early", in that order.
    auto answer = client.receiveExactly(reply.size() + 5);
    ASSERT_TRUE(answer);
    EXPECT_EQ(toText(*answer), reply + "early");
    // 50000 bytes, enough that the tunnel has to copy across several reads and writes each way.
    std::string payload(50000, 'z');
    ASSERT_TRUE(client.sendAll(payload));
    auto echoed = client.receiveExactly(payload.size());
    ASSERT_TRUE(echoed);
    EXPECT_EQ(toText(*echoed), payload);
}

TEST_F(HttpProxyTest, FailuresAreAnsweredWithAStatusAndTheListenerServesOn) {
    // Connections to this port get no server, so forwarding there should fail with 502.
    std::string closed = "127.0.0.1:" + std::to_string(unusedPort());
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Each case names what is wrong, the request, and the status the proxy must answer with.
    const Case cases[] = {
        {"origin form", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) + "\r\n\r\n", 400},
        {"rebinding page", "GET /admin HTTP/1.1\r\nHost: rebound.example:7890\r\n\r\n", 400},
        {"malformed", "GET http://a b/ HTTP/1.1\r\n\r\n", 400},
        {"not HTTP", "hello there\r\n", 400},
        {"closed port", "GET http://" + closed + "/ HTTP/1.1\r\n\r\n", 502},
        {"CONNECT to a closed port", "CONNECT " + closed + " HTTP/1.1\r\n\r\n", 502},
        {"rejected by the rules", "GET http://www.rejected.test/ HTTP/1.1\r\n\r\n", 403},
        {"bare LF head", "GET " + originUrl() + " HTTP/1.1\nHost: x\n\n", 400},
        {"framing field named in Connection",
         "POST " + originUrl() + " HTTP/1.1\r\nContent-Length: 2\r\nConnection: Content-Length\r\n\r\nhi", 400},
    };
    // Each case gets its own connection, which must get a status with a body, Connection: close
    // and a closed connection, and a plain fetch afterwards shows the listener still serves.
    for (const Case& c : cases) {
        TestSocket client = connectToEngine();
        ASSERT_TRUE(client.sendAll(c.request)) << c.what;
        Response response = readResponse(client);
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_FALSE(response.body.empty()) << c.what;
        EXPECT_NE(response.head.find("Connection: close"), std::string::npos) << c.what;
        EXPECT_TRUE(client.closedByPeer()) << c.what;
        EXPECT_EQ(fetch(), 200) << "after " << c.what;
    }
    // Only the fetches reached the origin server; the origin-form requests never did.
    EXPECT_EQ(origin.connections(), static_cast<int>(std::size(cases)));
}

// The first chunk is valid and the second size line "zz" is not hex, so the request fails after
// forwarding has begun.
TEST_F(HttpProxyTest, MalformedChunkSizeGets400) {
    TestSocket client = connectToEngine();
    ASSERT_TRUE(client.sendAll("POST " + originUrl("/upload") +
                               " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\nzz\r\nmore\r\n"));
    Response response = readResponse(client);
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(client.closedByPeer());
}

// The origin sends Content-Length: 3 beside chunked coding, and the client must receive the
// chunked coding alone.
TEST_F(HttpProxyTest, ResponseWithTwoLengthsReachesTheClientWithItsCodingAlone) {
    TestSocket client = connectToEngine();
    for (int i = 0; i < 2; ++i) { // the same connection carries the next exchange: the body ended where it should
        ASSERT_TRUE(client.sendAll("GET " + originUrl("/two-lengths") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        Response response = readResponse(client);
        ASSERT_EQ(response.status, 200) << i;
        EXPECT_EQ(response.head.find("Content-Length"), std::string::npos) << response.head;
        EXPECT_NE(response.head.find("Transfer-Encoding: chunked"), std::string::npos) << response.head;
        EXPECT_TRUE(response.body.ends_with("\r\n0\r\n\r\n")) << response.body;
    }
}

TEST_F(HttpProxyTest, EveryHeadOnAKeptAliveConnectionHasTheHeadTimeLimit) {
    SessionLimits limits;
    limits.handshake = std::chrono::milliseconds(300);
    RunningEngine strict(proxyConfig(), "", limits);
    // limits.handshake is set to 300 ms for the head, and the test shows it does not apply to idle
    // time between requests.
    TestSocket client = connectTcp("127.0.0.1", strict.port());
    const std::string request = "GET " + originUrl() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(client.sendAll(request));
    ASSERT_EQ(readResponse(client).status, 200);
    // Silence between requests is allowed for longer than the limit...
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(client.sendAll(request));
    ASSERT_EQ(readResponse(client).status, 200);
    // ...a head that has begun and does not end is not.
    ASSERT_TRUE(client.sendAll(request.substr(0, request.size() - 2)));
    auto started = std::chrono::steady_clock::now();
    // Waits up to three seconds for the close, but the next check requires it within two, so the
    // 300 ms limit must be what ended the connection.
    EXPECT_TRUE(client.closedByPeer(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
}

TEST_F(HttpProxyTest, OpenConnectionsAreBoundedAndTheBoundIsLogged) {
    std::string log = ::testing::TempDir() + "session-bound.log";
    // Removes the log of an earlier run so a line written then cannot satisfy the checks below.
    std::remove(log.c_str());
    SessionLimits limits;
    // Allows two open sessions at once.
    limits.sessions = 2;
    {
        RunningEngine bounded(proxyConfig(), log, limits);
        TestSocket first = connectTcp("127.0.0.1", bounded.port());
        TestSocket second = connectTcp("127.0.0.1", bounded.port());
        ASSERT_TRUE(first.sendAll("GET ")); // a head begun, so the engine holds it as a session
        TestSocket third = connectTcp("127.0.0.1", bounded.port());
        ASSERT_TRUE(third.valid());
        ASSERT_TRUE(third.sendAll("GET " + originUrl() + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        // Waits 400 ms for a first byte; getting none shows the third connection is held back
        // while first and second occupy both slots.
        EXPECT_FALSE(third.receiveExactly(1, 400)) << "a third connection was served beyond the bound of two";
        // Assigning an empty socket closes first, which frees a slot for the waiting connection.
        first = TestSocket();
        EXPECT_EQ(readResponse(third).status, 200) << "the waiting connection was not served once one ended";
    }
    // The engine is destroyed at the end of the scope above, before its log file is read.
    std::ifstream file(log);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t at = text.find("session limit reached: 2");
    EXPECT_NE(at, std::string::npos) << text;
    // A second match after the first one would mean the bound was logged again.
    EXPECT_EQ(text.find("session limit reached", at + 1), std::string::npos) << "logged more than once: " << text;
}

TEST_F(HttpProxyTest, DestinationThatDoesNotAnswerInTimeGets504) {
    SessionLimits limits;
    // The 300 ms connect limit applies while waiting for the destination's answer.
    limits.connect = std::chrono::milliseconds(300);
    RunningEngine impatient(proxyConfig(), "", limits);
    TestSocket client = connectTcp("127.0.0.1", impatient.port());
    ASSERT_TRUE(client.sendAll("GET " + originUrl("/silent") + " HTTP/1.1\r\n\r\n"));
    Response response = readResponse(client);
    EXPECT_EQ(response.status, 504);
    EXPECT_TRUE(client.closedByPeer());
}

// Interim heads pass to the client but do not restart the wait for the response: 504 comes after the time limit,
// long before the destination has sent all its interim heads.
TEST_F(HttpProxyTest, InterimHeadsWithoutEndStillGet504) {
    SessionLimits limits;
    limits.connect = std::chrono::milliseconds(300);
    RunningEngine impatient(proxyConfig(), "", limits);
    TestSocket client = connectTcp("127.0.0.1", impatient.port());
    ASSERT_TRUE(client.sendAll("GET " + originUrl("/interim") + " HTTP/1.1\r\n\r\n"));
    int interim = 0;
    Response response = readResponse(client);
    // Reads 102 heads one after another until some other status arrives.
    for (; response.status == 102; response = readResponse(client)) {
        ++interim;
    }
    EXPECT_EQ(response.status, 504);
    EXPECT_GT(interim, 0) << "no interim head reached the client";
    // At 50 ms per interim head and a 300 ms limit, roughly six heads arrive before 504; all forty
    // would mean each head restarted the wait.
    EXPECT_LT(interim, RecordingServer::interimHeads) << "every interim head restarted the time limit";
}

} // namespace
} // namespace veskel
