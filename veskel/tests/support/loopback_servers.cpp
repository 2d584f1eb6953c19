/*
 * Loopback servers and an engine runner that the engine tests connect through. Each server owns an
 * io_context, binds port 0 so the system picks a free port, and reads that port back. It then
 * spawns a detached accept or receive coroutine and runs the context on a thread of its own. Its
 * destructor stops the context and joins that thread before the sockets are destroyed.
 * RunningEngine does the same for an Engine parsed from configuration text, with its port forced
 * to a system-chosen one.
 */
#include "loopback_servers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace veskel::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// Echoes each chunk until a read or write fails. On a clean end of stream it closes only its
// sending side, so the client reads every echoed byte and then an end of stream.
asio::awaitable<void> echoConnection(tcp::socket socket) {
    std::vector<uint8_t> buffer(64 * 1024);
    error_code ec;
    while (!ec) {
        std::size_t size =
            co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            co_await asio::async_write(socket, asio::buffer(buffer.data(), size),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    if (ec == asio::error::eof) {
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }
}

// Stops at the first accept error. Each connection is spawned detached on the same executor, so
// all connections interleave on the server's one thread.
asio::awaitable<void> acceptEcho(tcp::acceptor& acceptor) {
    while (true) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        asio::co_spawn(acceptor.get_executor(), echoConnection(std::move(socket)), asio::detached);
    }
}

// The response is shared by every connection through the shared_ptr, which each coroutine frame
// keeps alive. The request is read only up to the blank line ending its headers, and any body is
// ignored.
asio::awaitable<void> serveHttp(tcp::socket socket, std::shared_ptr<const std::string> response) {
    asio::streambuf request;
    error_code ec;
    co_await asio::async_read_until(socket, request, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
        co_await asio::async_write(socket, asio::buffer(*response), asio::redirect_error(asio::use_awaitable, ec));
    }
    // Both directions are shut even after an error, matching the "Connection: close" header so the
    // client sees the body end.
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> acceptHttp(tcp::acceptor& acceptor, std::shared_ptr<const std::string> response) {
    while (true) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        asio::co_spawn(acceptor.get_executor(), serveHttp(std::move(socket), response), asio::detached);
    }
}

// One socket serves every sender. The reply string lives in the coroutine frame, so it outlives
// the send that uses it.
asio::awaitable<void> echoDatagrams(udp::socket& socket) {
    std::vector<uint8_t> buffer(64 * 1024);
    while (true) {
        error_code ec;
        udp::endpoint sender;
        std::size_t size = co_await socket.async_receive_from(asio::buffer(buffer), sender,
                                                              asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        // The size is cast to a signed type for iterator arithmetic; only the received bytes are
        // echoed, not the whole 64 KiB buffer.
        std::string reply = "echo:" + std::string(buffer.begin(), buffer.begin() + static_cast<long>(size));
        co_await socket.async_send_to(asio::buffer(reply), sender, asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace

TcpEchoServer::TcpEchoServer(const std::string& address)
    : _acceptor(_io, tcp::endpoint(asio::ip::make_address(address), 0)) {
    _port = _acceptor.local_endpoint().port();
    asio::co_spawn(_io, acceptEcho(_acceptor), asio::detached);
    _thread = std::thread([this] { _io.run(); });
}

TcpEchoServer::~TcpEchoServer() {
    // stop makes run return so the join finishes. Joining in the body matters because the acceptor
    // and context are destroyed after the body, when the thread must no longer use them.
    _io.stop();
    _thread.join();
}

UdpEchoServer::UdpEchoServer() : _socket(_io, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    _port = _socket.local_endpoint().port();
    asio::co_spawn(_io, echoDatagrams(_socket), asio::detached);
    _thread = std::thread([this] { _io.run(); });
}

UdpEchoServer::~UdpEchoServer() {
    _io.stop();
    _thread.join();
}

HttpServer::HttpServer(std::size_t bodySize) : _acceptor(_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    std::string body = bodyStart();
    // The body is never shorter than the marker: bodySize 1024 gives "quorine-test-page" plus 1007
    // 'x' bytes, while bodySize 5 gives the 17-byte marker alone.
    body.resize(std::max(bodySize, body.size()), 'x');
    _response = std::make_shared<const std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body);
    _port = _acceptor.local_endpoint().port();
    asio::co_spawn(_io, acceptHttp(_acceptor, _response), asio::detached);
    _thread = std::thread([this] { _io.run(); });
}

HttpServer::~HttpServer() {
    _io.stop();
    _thread.join();
}

RunningEngine::RunningEngine(const std::string& configText, const std::string& logPath, const SessionLimits& limits,
                             std::unique_ptr<ProcessLookup> programs)
    : _logger(logPath, LogLevel::Debug) {
    ConfigParseResult parsed = parseConfig(configText);
    // Returning before the thread starts leaves it unjoinable, which is what ok() reports.
    if (!parsed.config) {
        ADD_FAILURE() << "configuration rejected: " << parsed.errors.front().message;
        return;
    }
    // Port 0 replaces the 7890 from generalSection, so parallel tests do not collide; the real
    // port is read from listenEndpoint after start.
    parsed.config->general.socksPort = 0;
    _engine = std::make_unique<Engine>(std::move(*parsed.config), _logger);
    _engine->setSessionLimits(limits);
    if (programs) {
        _engine->setProgramLookup(std::move(programs));
    }
    std::string message;
    if (_engine->start(message) != StartResult::Started) {
        ADD_FAILURE() << "engine did not start: " << message;
        return;
    }
    _port = _engine->listenEndpoint().port();
    _thread = std::thread([this] { _engine->run(); });
}

RunningEngine::~RunningEngine() {
    stop();
}

// Can be called more than once: after the first call the thread is no longer joinable and only the
// reset runs again.
std::chrono::milliseconds RunningEngine::stop() {
    auto begin = std::chrono::steady_clock::now();
    if (_thread.joinable()) {
        _engine->stop();
        _thread.join();
    }
    _engine.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

// The listener port here is overridden by RunningEngine; only the interface and the resolve flag
// take effect.
std::string generalSection(bool resolveDomains) {
    return std::string("[General]\nloglevel = debug\nrouting-domain-resolve = ") + (resolveDomains ? "true" : "false") +
           "\nsocks-interface = 127.0.0.1\nsocks-port = 7890\n\n";
}

// The acceptor closes on return, so the port is free at that moment, though nothing keeps it
// reserved afterwards.
uint16_t unusedPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

} // namespace veskel::testing
