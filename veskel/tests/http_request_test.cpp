/*
 * Exercises the proxy's HTTP/1 text handling: parseRequestHead and parseResponseHead on complete,
 * partial and refused heads, responseBody's choice of body framing by status, method and fields,
 * encodeUpstreamRequest and encodeClientResponse removing hop-by-hop fields, errorResponse, and
 * ChunkedScanner. Each test turns literal text into bytes with bytesOf and checks the returned
 * ParseStatus, the parsed fields or the encoded text. Refusal is always Malformed and never
 * NeedMore for text that can never become a valid head, so the proxy can answer at once instead of
 * waiting for more bytes.
 */
#include "proto/http_request.h"

#include <gtest/gtest.h>

namespace veskel::http {
namespace {

using namespace std::string_literals;

// Views the string's bytes in place; the span is valid only while the string lives.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Parses a whole string as one request head and reports how many bytes the head took through
// consumed.
ParseStatus parse(const std::string& text, RequestHead& head, std::size_t& consumed) {
    return parseRequestHead(bytesOf(text), head, consumed);
}

// Each case is a complete head; "rest" is appended when parsing so consumed shows the parser
// stopped at the blank line and took nothing after it.
TEST(HttpRequestTest, ReadsConnectAndAbsoluteUriRequests) {
    struct Case {
        std::string text;
        bool connect;
        std::string host;
        uint16_t port;
        std::string path;
        BodyKind body;
        bool keepAlive;
    };
    // A URI without a port gets 80, IPv6 brackets are removed, the scheme is matched without
    // regard to case, a fragment is dropped, and keepAlive is false when any Connection token is
    // close or the version is HTTP/1.0.
    const Case cases[] = {
        {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", true, "example.com", 443, "/",
         BodyKind::None, true},
        {"CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", true, "::1", 8443, "/", BodyKind::None, true},
        {"GET http://example.com/a/b?q=1 HTTP/1.1\r\nHost: example.com\r\n\r\n", false, "example.com", 80, "/a/b?q=1",
         BodyKind::None, true},
        {"GET HTTP://Example.com:8080 HTTP/1.1\r\n\r\n", false, "Example.com", 8080, "/", BodyKind::None, true},
        {"GET http://10.0.0.1?x=y#frag HTTP/1.1\r\n\r\n", false, "10.0.0.1", 80, "/?x=y", BodyKind::None, true},
        {"GET http://[2001:db8::1]:81/ HTTP/1.1\r\n\r\n", false, "2001:db8::1", 81, "/", BodyKind::None, true},
        {"POST http://a.test/up HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false, "a.test", 80, "/up", BodyKind::Length,
         true},
        {"POST http://a.test/up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false, "a.test", 80, "/up",
         BodyKind::Chunked, true},
        {"GET http://a.test/ HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", false, "a.test", 80, "/",
         BodyKind::None, false},
        {"GET http://a.test/ HTTP/1.0\r\n\r\n", false, "a.test", 80, "/", BodyKind::None, false},
    };
    for (const Case& c : cases) {
        RequestHead head;
        std::size_t consumed = 0;
        ASSERT_EQ(parse(c.text + "rest", head, consumed), ParseStatus::Complete) << c.text;
        EXPECT_EQ(consumed, c.text.size()) << c.text;
        EXPECT_EQ(head.connect, c.connect) << c.text;
        EXPECT_EQ(head.destination.host, c.host) << c.text;
        EXPECT_EQ(head.destination.port, c.port) << c.text;
        // For CONNECT only the destination is checked; path, body framing and keepAlive are left
        // unchecked.
        if (!c.connect) {
            EXPECT_EQ(head.path, c.path) << c.text;
            EXPECT_EQ(head.body.kind, c.body) << c.text;
            EXPECT_EQ(head.keepAlive, c.keepAlive) << c.text;
        }
    }
}

TEST(HttpRequestTest, RefusesWhatIsNotAProxyRequestOrIsAmbiguous) {
    // Every case must be Malformed, including short ones that do not yet end with a blank line,
    // such as those judged at their first bytes.
    const std::string cases[] = {
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:7890\r\n\r\n", // origin form: a page talking to the port directly
        "GET /index.html HTTP/1.1\r\nHost: rebound.example\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\n\r\n",
        "GET https://a.test/ HTTP/1.1\r\n\r\n",
        "GET ftp://a.test/ HTTP/1.1\r\n\r\n",
        "GET http://user:pw@a.test/ HTTP/1.1\r\n\r\n",
        "GET http:///path HTTP/1.1\r\n\r\n",
        "GET http://a.test:0/ HTTP/1.1\r\n\r\n",
        "GET http://a.test:70000/ HTTP/1.1\r\n\r\n",
        "GET http://a.test:/ HTTP/1.1\r\n\r\n",
        "GET http://a test/ HTTP/1.1\r\n\r\n",
        "GET  http://a.test/ HTTP/1.1\r\n\r\n",
        "GET http://a.test/ HTTP/2.0\r\n\r\n",
        "GET http://a.test/\r\n\r\n",
        "CONNECT a.test HTTP/1.1\r\n\r\n",
        "CONNECT a.test:99999 HTTP/1.1\r\n\r\n",
        "CONNECT [::1 HTTP/1.1\r\n\r\n",
        "GET http://a.test/ HTTP/1.1\r\nBad Name: x\r\n\r\n",
        "GET http://a.test/ HTTP/1.1\r\nName : x\r\n\r\n",
        "GET http://a.test/ HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",
        "GET http://a.test/ HTTP/1.1\r\nA: b\nC: d\r\n\r\n",
        "GET http://a.test/ HTTP/1.1\r\nA: b\0c\r\n\r\n"s,
        "GET http://a.test/ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        "POST http://a.test/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
        "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
        "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
        "POST http://a.test/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
        "POST http://a.test/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
        "POST http://a.test/ HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "POST http://a.test/ HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, // TLS to the plain port: judged at its first byte
        "\x04\x01\x00\x50"s,                             // SOCKS4
        " GET http://a.test/ HTTP/1.1"s,
    };
    for (const std::string& text : cases) {
        RequestHead head;
        std::size_t consumed = 0;
        EXPECT_EQ(parse(text, head, consumed), ParseStatus::Malformed) << text;
    }
}

// Framing the proxy and the next hop could read two ways, and heads that can never end with CRLF CRLF: refused at
// once instead of forwarded or waited for.
TEST(HttpRequestTest, RefusesFramingFieldsNamedInConnectionAndBareLineBreaks) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Both Connection cases name a framing field, which the next hop could remove, so the proxy
    // and the next hop could frame the body differently.
    const Case cases[] = {
        {"Connection names Content-Length",
         "POST http://a.test/ HTTP/1.1\r\nContent-Length: 5\r\nConnection: keep-alive, Content-Length\r\n\r\n"},
        {"Connection names Transfer-Encoding",
         "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: transfer-encoding\r\n\r\n"},
        {"bare LF head, complete", "GET http://a.test/ HTTP/1.1\nHost: a.test\n\n"},
        {"bare LF head, first line only", "GET http://a.test/ HTTP/1.1\n"},
        {"bare LF inside, waiting for more", "GET http://a.test/ HTTP/1.1\r\nA: b\nC: d\r\n"},
        {"bare CR", "GET http://a.test/ HTTP/1.1\rHost: a.test\r\n"},
    };
    for (const Case& c : cases) {
        RequestHead head;
        std::size_t consumed = 0;
        EXPECT_EQ(parse(c.text, head, consumed), ParseStatus::Malformed) << c.what;
    }
    // The response parser refuses a head broken by bare LF as well.
    ResponseHead response;
    std::size_t consumed = 0;
    EXPECT_EQ(parseResponseHead(bytesOf("HTTP/1.1 200 OK\nContent-Length: 0\n\n"), response, consumed),
              ParseStatus::Malformed);
    // A CR at the end of what came so far may still get its LF.
    RequestHead head;
    EXPECT_EQ(parse("GET http://a.test/ HTTP/1.1\r", head, consumed), ParseStatus::NeedMore);
}

TEST(HttpRequestTest, ResponseFramingReachesTheClientOneWay) {
    struct Case {
        const char* what;
        std::string head;
        std::string forwarded; // empty: the response is refused (502)
    };
    // When Content-Length appears beside Transfer-Encoding, the forwarded head keeps only
    // Transfer-Encoding; when Connection names a framing field, responseBody refuses the response.
    const Case cases[] = {
        {"Content-Length beside Transfer-Encoding",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\nX: y\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX: y\r\n\r\n"},
        {"Content-Length beside a coding read until close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"},
        {"Connection names Content-Length",
         "HTTP/1.1 200 OK\r\nConnection: Content-Length\r\nContent-Length: 3\r\n\r\n", ""},
        {"Connection names Transfer-Encoding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close, Transfer-Encoding\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        ResponseHead head;
        std::size_t consumed = 0;
        ASSERT_EQ(parseResponseHead(bytesOf(c.head), head, consumed), ParseStatus::Complete) << c.what;
        BodyFraming body;
        bool readable = responseBody(head, "GET", body);
        EXPECT_EQ(readable, !c.forwarded.empty()) << c.what;
        if (readable) {
            // Passing true leaves Connection: close out of the encoded head.
            EXPECT_EQ(encodeClientResponse(head, true), c.forwarded) << c.what;
        }
    }
}

TEST(HttpRequestTest, BoundsTheHead) {
    RequestHead head;
    std::size_t consumed = 0;
    std::string start = "GET http://a.test/ HTTP/1.1\r\n";
    EXPECT_EQ(parse(start, head, consumed), ParseStatus::NeedMore);
    // One field whose value alone has largestHead bytes is refused before any end of head arrives,
    // instead of being waited on.
    EXPECT_EQ(parse(start + "X: " + std::string(largestHead, 'x'), head, consumed), ParseStatus::Malformed);
    std::string many = start;
    // With i running from 0 through mostHeaderFields, the head has one field more than the bound.
    for (std::size_t i = 0; i <= mostHeaderFields; ++i) {
        many += "X-" + std::to_string(i) + ": y\r\n";
    }
    EXPECT_EQ(parse(many + "\r\n", head, consumed), ParseStatus::Malformed);
}

TEST(HttpRequestTest, UpstreamRequestDropsHopByHopFieldsAndTakesHostFromTheUri) {
    // The expected upstream head uses the origin-form path and Host from the URI with its port; it
    // drops the client's Host, the Connection field and X-Hop named in it, Keep-Alive, the Proxy-*
    // fields, TE, Upgrade and Expect; it keeps Transfer-Encoding and Accept and adds Connection:
    // close.
    std::string text = "POST http://a.test:8080/p?q HTTP/1.1\r\nHost: evil.test\r\nConnection: keep-alive, X-Hop\r\n"
                       "Keep-Alive: 5\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: Basic eA==\r\n"
                       "X-Hop: 1\r\nTE: trailers\r\nUpgrade: websocket\r\nExpect: 100-continue\r\n"
                       "Transfer-Encoding: chunked\r\nAccept: */*\r\n\r\n";
    RequestHead head;
    std::size_t consumed = 0;
    ASSERT_EQ(parse(text, head, consumed), ParseStatus::Complete);
    // Expect is removed from the forwarded head but its request is recorded, so the proxy can
    // still handle 100 Continue itself.
    EXPECT_TRUE(head.expectsContinue);
    EXPECT_EQ(encodeUpstreamRequest(head), "POST /p?q HTTP/1.1\r\nHost: a.test:8080\r\n"
                                           "Transfer-Encoding: chunked\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(HttpRequestTest, ResponseBodyLengthFollowsStatusMethodAndFields) {
    struct Case {
        std::string head;
        std::string method;
        BodyKind kind;
        uint64_t length;
    };
    // Cases: a HEAD request and the 1xx, 204 and 304 statuses carry no body, and neither does
    // Content-Length: 0; chunked as the last coding wins over Content-Length; any other coding, or
    // HTTP/1.0 without a length, reads until close.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", "GET", BodyKind::Length, 12},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", "HEAD", BodyKind::None, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "GET", BodyKind::None, 0},
        {"HTTP/1.1 204 No Content\r\n\r\n", "GET", BodyKind::None, 0},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", "GET", BodyKind::None, 0},
        {"HTTP/1.1 100 Continue\r\n\r\n", "POST", BodyKind::None, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n", "GET", BodyKind::Chunked,
         0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "GET", BodyKind::UntilClose, 0},
        {"HTTP/1.0 200\r\n\r\n", "GET", BodyKind::UntilClose, 0},
    };
    for (const Case& c : cases) {
        ResponseHead head;
        std::size_t consumed = 0;
        ASSERT_EQ(parseResponseHead(bytesOf(c.head), head, consumed), ParseStatus::Complete) << c.head;
        BodyFraming body;
        ASSERT_TRUE(responseBody(head, c.method, body)) << c.head;
        EXPECT_EQ(body.kind, c.kind) << c.head;
        EXPECT_EQ(body.length, c.length) << c.head;
    }
    ResponseHead head;
    std::size_t consumed = 0;
    // The value "1, 2" parses as a field, but responseBody refuses it because two lengths cannot
    // frame one body.
    ASSERT_EQ(parseResponseHead(bytesOf("HTTP/1.1 200 OK\r\nContent-Length: 1, 2\r\n\r\n"), head, consumed),
              ParseStatus::Complete);
    BodyFraming body;
    EXPECT_FALSE(responseBody(head, "GET", body));
    // A two-digit status, version HTTP/2, a status glued to its reason, and text that is not a
    // status line at all.
    for (const char* bad :
         {"HTTP/1.1 20 OK\r\n\r\n", "HTTP/2 200 OK\r\n\r\n", "HTTP/1.1 200OK\r\n\r\n", "hello\r\n\r\n"}) {
        EXPECT_EQ(parseResponseHead(bytesOf(bad), head, consumed), ParseStatus::Malformed) << bad;
    }
}

TEST(HttpRequestTest, ClientResponseDropsHopByHopFieldsAndSaysWhenItCloses) {
    ResponseHead head;
    std::size_t consumed = 0;
    std::string text = "HTTP/1.1 200 OK\r\nConnection: close\r\nKeep-Alive: 1\r\nContent-Length: 2\r\n\r\n";
    ASSERT_EQ(parseResponseHead(bytesOf(text), head, consumed), ParseStatus::Complete);
    EXPECT_EQ(encodeClientResponse(head, true), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(encodeClientResponse(head, false), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
    // For each status, the head plus its Content-Length body must cover errorResponse's text
    // exactly, so nothing is left over on the connection.
    for (int status : {400, 502, 504}) {
        std::string answer = errorResponse(status);
        ASSERT_EQ(parseResponseHead(bytesOf(answer), head, consumed), ParseStatus::Complete);
        EXPECT_EQ(head.status, status);
        BodyFraming body;
        ASSERT_TRUE(responseBody(head, "GET", body));
        EXPECT_EQ(consumed + body.length, answer.size()) << answer;
    }
}

TEST(HttpRequestTest, ChunkedScannerFindsTheEndWhateverTheSplit) {
    // A chunk extension, a hex size "1A" for 26 letters, and a trailer field, with a pipelined
    // request after the body that the scanner must not take.
    std::string body = "5;name=value\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: x\r\n\r\n";
    std::string pipelined = "GET http://a.test/ HTTP/1.1\r\n\r\n";
    std::string all = body + pipelined;
    // Feeds the text one byte at a time, three at a time and all at once; scan returns how many
    // bytes it used, and using fewer than offered marks the end of the body.
    for (std::size_t step : {std::size_t(1), std::size_t(3), all.size()}) {
        ChunkedScanner scanner;
        std::size_t taken = 0;
        for (std::size_t at = 0; at < all.size() && !scanner.done(); at += step) {
            std::size_t size = std::min(step, all.size() - at);
            std::size_t used = scanner.scan(bytesOf(all).subspan(at, size));
            taken += used;
            if (used < size) {
                break;
            }
        }
        EXPECT_TRUE(scanner.done()) << step;
        // Whatever the split, exactly the body's bytes are taken and the pipelined request is left
        // over.
        EXPECT_EQ(taken, body.size()) << step;
    }
    // A non-hex size, data not followed by CRLF, an empty size line, bare LF after the last chunk
    // or the size, and a size of seventeen hex digits, too large for 64 bits; each must set
    // failed.
    for (const char* bad : {"x\r\n", "5\r\nhelloXX", "\r\n", "0\r\n\n", "5\nhello\r\n", "10000000000000000\r\n"}) {
        ChunkedScanner scanner;
        scanner.scan(bytesOf(bad));
        EXPECT_TRUE(scanner.failed()) << bad;
    }
}

} // namespace
} // namespace veskel::http
