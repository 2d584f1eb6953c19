/*
 * Tests the client WebSocket code: frame encoding, the accept key, and FrameReader fed the same
 * bytes at different cut points. It also drives WebSocketStream end to end. There, runClient runs
 * the client as a coroutine on its own io_context while a server thread plays the other side.
 * BeastServer is Boost.Beast, an independent implementation; RawServer writes canned upgrade
 * answers to probe the handshake checks. Each server accepts one connection and its destructor
 * joins the thread, so each test dials it once.
 */
#include "transport/websocket_stream.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "hex.h"
#include "transport/tcp_stream.h"

// GCC 12 reports a false mismatched new/delete on Boost.Asio coroutine frames created by lambdas.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veskel {
namespace {

namespace beast = boost::beast;
using asio::ip::tcp;
using testing::fromHex;
using testing::toHex;

// Raw bytes of a string, used as frame payloads.
std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(WebSocketFrames, ClientFramesAreMaskedWithTheShortestLength) {
    std::vector<uint8_t> out;
    // Client frames are masked. 0x82 is FIN plus binary, and 0x83 is the mask bit with length 3.
    // Then come the key and each payload byte XORed with the key byte at its position, e.g. 'a'
    // (0x61) ^ 0x11 = 0x70.
    websocket::appendFrame(out, websocket::binary, bytesOf("abc"), {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(toHex(out), "828311223344704050");

    struct Case {
        std::size_t size;
        std::string_view header;
    };
    // Lengths up to 125 fit the second byte. From 126 to 65535 the marker 126 (0xfe with the mask
    // bit) is followed by two length bytes. Larger sizes use 127 and eight bytes, so 70000 =
    // 0x11170 becomes 0000000000011170.
    const Case cases[] = {
        {0, "8280"},       {125, "82fd"},       {126, "82fe007e"},
        {200, "82fe00c8"}, {65535, "82feffff"}, {70000, "82ff0000000000011170"},
    };
    for (const Case& c : cases) {
        out.clear();
        websocket::appendFrame(out, websocket::binary, std::vector<uint8_t>(c.size, 0), {1, 2, 3, 4});
        std::size_t headerSize = c.header.size() / 2;
        // The output is the header, the 4-byte mask key, then the masked payload.
        ASSERT_EQ(out.size(), headerSize + 4 + c.size) << c.size;
        EXPECT_EQ(toHex(std::span(out).first(headerSize)), c.header) << c.size;
    }
}

TEST(WebSocketFrames, AcceptValueFollowsTheRfcSample) {
    // Sample key and expected accept value from RFC 6455.
    EXPECT_EQ(websocket::acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// One frame as the reader reported it, with the payload copied into a string.
struct ReadFrame {
    bool fin;
    uint8_t opcode;
    std::string payload;
};

// Feeds `wire` in pieces of `step` bytes; returns the frames read, and whether an error was reported.
std::vector<ReadFrame> readFrames(std::span<const uint8_t> wire, std::size_t step, bool& failed) {
    websocket::FrameReader reader;
    std::vector<ReadFrame> frames;
    failed = false;
    // Feeding stops after the first error; the last piece may be shorter than step.
    for (std::size_t offset = 0; offset < wire.size() && !failed; offset += step) {
        reader.append(wire.subspan(offset, std::min(step, wire.size() - offset)));
        websocket::Frame frame;
        websocket::FrameReader::Status status;
        // One append can complete several frames, so frames are drained until next returns
        // something else. Only Error counts as failure; any other status waits for more bytes.
        while ((status = reader.next(frame)) == websocket::FrameReader::Status::Frame) {
            frames.push_back({frame.fin, frame.opcode, std::string(frame.payload.begin(), frame.payload.end())});
        }
        failed = status == websocket::FrameReader::Status::Error;
    }
    return frames;
}

TEST(WebSocketFrames, ReaderSplitsServerFramesWhateverTheCuts) {
    // binary "ab" without FIN, ping "p", continuation "c" with FIN, text "t", 200-byte binary, close 1000
    std::string wire = "0202 6162"
                       "8901"
                       "70"
                       "8001"
                       "63"
                       "8101"
                       "74"
                       "827e00c8" +
                       std::string(400, '5') + "880203e8";
    std::vector<uint8_t> bytes = fromHex(wire);
    // Cuts after every byte, every three bytes and not at all, so headers and extended lengths are
    // split across appends.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
        bool failed = true;
        std::vector<ReadFrame> frames = readFrames(bytes, step, failed);
        EXPECT_FALSE(failed) << step;
        ASSERT_EQ(frames.size(), 6u) << step;
        EXPECT_EQ(frames[0].payload, "ab");
        EXPECT_FALSE(frames[0].fin);
        // A ping between the fragments of a message is reported on its own, and the fragmented
        // message continues after it.
        EXPECT_EQ(frames[1].opcode, websocket::ping);
        EXPECT_EQ(frames[2].opcode, websocket::continuation);
        EXPECT_TRUE(frames[2].fin);
        EXPECT_EQ(frames[3].opcode, websocket::text);
        EXPECT_EQ(frames[4].payload, std::string(200, 'U'));
        EXPECT_EQ(frames[5].opcode, websocket::close);
        EXPECT_EQ(frames[5].payload, "\x03\xe8");
    }
}

TEST(WebSocketFrames, ReaderRejectsWhatAServerMustNotSend) {
    struct Case {
        const char* name;
        std::string_view wire;
    };
    // Each case breaks a rule for frames sent from server to client. The two 64-bit length cases
    // ask for 2^32 bytes, and for a length with the most significant bit set.
    const Case cases[] = {
        {"masked server frame", "8281 01020304 60"},
        {"reserved bit", "c200"},
        {"reserved data opcode", "8300"},
        {"reserved control opcode", "8b00"},
        {"fragmented control frame", "0900"},
        {"control frame over 125 bytes", "897e007e"},
        {"continuation without a message", "8000"},
        {"new message inside a fragmented one", "0200 8200"},
        {"length above the limit", "827f0000000100000000"},
        {"length with the top bit set", "827f8000000000000001"},
    };
    for (const Case& c : cases) {
        bool failed = false;
        // 64-byte pieces hand each case over in a single append.
        readFrames(fromHex(c.wire), 64, failed);
        EXPECT_TRUE(failed) << c.name;
    }
}

// Runs a coroutine on a fresh io_context until it finishes; failures inside surface as test failures.
template <typename Body> void runClient(Body body) {
    asio::io_context io;
    bool finished = false;
    // finished is set only by the completion handler. A coroutine still waiting when io.run runs
    // out of work therefore shows as a failure.
    asio::co_spawn(io, body(io), [&](std::exception_ptr error) {
        finished = true;
        EXPECT_FALSE(error) << "client coroutine threw";
    });
    io.run();
    EXPECT_TRUE(finished);
}

// Connects to the loopback port and wraps the socket in a TcpStream inside a WebSocketStream,
// without a handshake yet. On a connect error it returns null with ec set.
asio::awaitable<std::unique_ptr<WebSocketStream>> dial(asio::io_context& io, uint16_t port, error_code& ec) {
    tcp::socket socket(io);
    tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    co_await socket.async_connect(server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return nullptr;
    }
    co_return std::make_unique<WebSocketStream>(std::make_unique<TcpStream>(std::move(socket)));
}

asio::awaitable<std::string> readToEnd(Stream& stream, error_code& ec) {
    std::string all;
    std::array<char, 1000> buffer{};
    for (;;) {
        // Reads until readSome sets ec, then returns everything gathered. End of stream arrives as
        // an error code, so eof is the expected way out.
        std::size_t count = co_await stream.readSome(asio::buffer(buffer), ec);
        if (ec) {
            co_return all;
        }
        all.append(buffer.data(), count);
    }
}

// A Boost.Beast server: an independent implementation of the server side.
class BeastServer {
public:
    // `serve` runs on the server thread with the accepted WebSocket.
    explicit BeastServer(std::function<void(beast::websocket::stream<tcp::socket>&)> serve)
        : _acceptor(_io, {asio::ip::make_address("127.0.0.1"), 0}) {
        // The acceptor was bound to port 0 on loopback, so the system picks a free port, which
        // port() reads back. It listens from construction, so the client may dial as soon as the
        // constructor returns.
        _thread = std::thread([this, serve = std::move(serve)] {
            // Blocks until one client connects, then runs the server handshake; serve runs only if
            // that succeeds.
            beast::websocket::stream<tcp::socket> ws(_acceptor.accept());
            error_code ec;
            ws.accept(ec);
            if (!ec) {
                serve(ws);
            }
        });
    }
    // Joins the server thread. That thread waits in accept until a client arrives, so a test that
    // never dials would hang here.
    ~BeastServer() { _thread.join(); }
    uint16_t port() const { return _acceptor.local_endpoint().port(); }

private:
    // Declared before _acceptor because the acceptor is built on it, and members are constructed
    // in declaration order.
    asio::io_context _io;
    tcp::acceptor _acceptor;
    std::thread _thread;
};

TEST(WebSocketStream, ExchangesDataWithBeastThroughFragmentsPingsAndClose) {
    std::string received;
    std::string pongPayload;
    BeastServer server([&](beast::websocket::stream<tcp::socket>& ws) {
        // Records the payload of the pong the client sends back for the ping below.
        ws.control_callback([&](beast::websocket::frame_type kind, beast::string_view payload) {
            if (kind == beast::websocket::frame_type::pong) {
                pongPayload = std::string(payload);
            }
        });
        beast::flat_buffer buffer;
        ws.read(buffer);
        received = beast::buffers_to_string(buffer.data());
        ws.binary(true);
        // Three fragments of one binary message, with a ping in between. The client must answer
        // the ping and pass on only the data.
        ws.write_some(false, asio::buffer(std::string("frag-1;")));
        ws.ping("are-you-there");
        ws.write_some(false, asio::buffer(std::string("frag-2;")));
        ws.write_some(true, asio::buffer(std::string("frag-3")));
        ws.read(buffer); // the pong is handled while this waits for the client's next message
        ws.text(true);
        // 70000 bytes force the 64-bit length form on the frame the client reads.
        ws.write(asio::buffer(std::string(70000, 'z')));
        // Closing after the text frame lets the client read all of it, then see end of stream.
        ws.close(beast::websocket::close_code::normal);
    });
    runClient([&](asio::io_context& io) -> asio::awaitable<void> {
        error_code ec;
        auto stream = co_await dial(io, server.port(), ec);
        EXPECT_FALSE(ec);
        std::string host = "127.0.0.1";
        std::string path = "/chat";
        co_await stream->handshake(host, path, ec);
        EXPECT_FALSE(ec) << ec.message();
        std::string hello = "hello";
        co_await stream->writeAll(asio::buffer(hello), ec);
        std::string fragments;
        std::array<char, 64> buffer{};
        // The three fragments total 7 + 7 + 6 = 20 bytes. The loop stops there because the server
        // sends nothing more until it receives "again".
        while (!ec && fragments.size() < 20) {
            std::size_t count = co_await stream->readSome(asio::buffer(buffer), ec);
            fragments.append(buffer.data(), count);
        }
        EXPECT_EQ(fragments, "frag-1;frag-2;frag-3");
        std::string again = "again";
        co_await stream->writeAll(asio::buffer(again), ec);
        std::string rest = co_await readToEnd(*stream, ec);
        // The server's close frame reaches the client as asio eof, after all the data.
        EXPECT_EQ(ec, asio::error::eof);
        EXPECT_EQ(rest, std::string(70000, 'z'));
        stream->close();
    });
    EXPECT_EQ(received, "hello");
    EXPECT_EQ(pongPayload, "are-you-there");
}

// A raw server that answers the upgrade request with whatever `answer` makes of the client's key.
class RawServer {
public:
    // Binds a free loopback port like BeastServer. answer receives the client's Sec-WebSocket-Key
    // value and returns the exact bytes to send back.
    explicit RawServer(std::function<std::string(const std::string& key)> answer)
        : _acceptor(_io, {asio::ip::make_address("127.0.0.1"), 0}) {
        // Handles one connection. It reads the upgrade request up to the blank line, takes out the
        // key, sends the canned answer, then shuts down its sending side.
        _thread = std::thread([this, answer = std::move(answer)] {
            tcp::socket socket = _acceptor.accept();
            asio::streambuf request;
            asio::read_until(socket, request, "\r\n\r\n");
            std::string text(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
            // 19 is the length of "Sec-WebSocket-Key: ", so keyStart points at the key value
            // itself.
            std::size_t keyStart = text.find("Sec-WebSocket-Key: ") + 19;
            std::string key = text.substr(keyStart, text.find("\r\n", keyStart) - keyStart);
            asio::write(socket, asio::buffer(answer(key)));
            error_code ec;
            socket.shutdown(tcp::socket::shutdown_send, ec);
            std::array<char, 256> drain{};
            // Keeps reading until the client closes or an error occurs, so the socket stays open
            // while the client is still using it.
            while (!ec) {
                socket.read_some(asio::buffer(drain), ec);
            }
        });
    }
    ~RawServer() { _thread.join(); }
    uint16_t port() const { return _acceptor.local_endpoint().port(); }

private:
    asio::io_context _io;
    tcp::acceptor _acceptor;
    std::thread _thread;
};

TEST(WebSocketStream, HandshakeAcceptsOnlyAProperUpgrade) {
    auto upgrade = [](const std::string& accept) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               accept + "\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> answer;
        bool accepted;
    };
    // Only the last case is a correct answer. The others send a non-101 status, a fixed accept
    // that cannot match the random key, the right accept with letters swapped in case, no Upgrade
    // header, and a truncated status line followed by end of stream.
    const Case cases[] = {
        {"not found", [](const std::string&) { return std::string("HTTP/1.1 404 Not Found\r\n\r\n"); }, false},
        {"wrong accept", [&](const std::string&) { return upgrade("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="); }, false},
        {"accept in other case",
         [&](const std::string& key) {
             std::string accept = websocket::acceptFor(key);
             for (char& c : accept) {
                 // Swaps each letter's case, so the value differs from the correct one only in
                 // letter case; the handshake compares it exactly.
                 c = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
             }
             return upgrade(accept);
         },
         false},
        {"no upgrade header",
         [](const std::string& key) {
             return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                    websocket::acceptFor(key) + "\r\n\r\n";
         },
         false},
        {"closed before answering", [](const std::string&) { return std::string("HTTP/1.1 101 Swi"); }, false},
        // The first frame arrives in the same segment as the answer and must not be lost.
        {"proper upgrade", [&](const std::string& key) { return upgrade(websocket::acceptFor(key)) + "\x82\x02hi"; },
         true},
    };
    for (const Case& c : cases) {
        RawServer server(c.answer);
        runClient([&](asio::io_context& io) -> asio::awaitable<void> {
            error_code ec;
            auto stream = co_await dial(io, server.port(), ec);
            std::string host = "127.0.0.1:1";
            std::string path = "/";
            co_await stream->handshake(host, path, ec);
            // A clear ec must coincide with the expected outcome.
            EXPECT_EQ(!ec, c.accepted) << c.name << ": " << ec.message();
            if (!ec) {
                std::array<char, 8> buffer{};
                // In the accepted case, the frame sent together with the answer must come out of
                // the first read.
                std::size_t count = co_await stream->readSome(asio::buffer(buffer), ec);
                EXPECT_EQ(std::string(buffer.data(), count), "hi") << c.name;
            }
            stream->close();
        });
    }
}

} // namespace
} // namespace veskel
