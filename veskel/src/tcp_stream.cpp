/*
 * TcpStream wraps one connected TCP socket and reports every failure through an error_code rather
 * than an exception. connectTcp resolves the target's host, then tries the returned addresses one
 * at a time, giving each attempt a fixed time limit. It returns the first connection that
 * succeeds, with no-delay set.
 */
#include "tcp_stream.h"

#include <chrono>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "deadline.h"
#include "dns_resolver.h"

namespace veskel {

using asio::ip::tcp;

namespace {

// This limit applies to each address, not to the whole connect. For example, three unresponsive
// addresses can take up to 15 s after resolution.
constexpr std::chrono::seconds attemptLimit{5};

} // namespace

asio::awaitable<std::size_t> TcpStream::readSome(asio::mutable_buffer buffer, error_code& ec) {
    // This returns the number of bytes read; the end of the stream arrives as an error in `ec`.
    co_return co_await _socket.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> TcpStream::writeAll(asio::const_buffer buffer, error_code& ec) {
    // async_write keeps writing until the whole buffer has gone out or an error occurs.
    co_await asio::async_write(_socket, buffer, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> TcpStream::shutdownWrite(error_code& ec) {
    // This half-closes the connection: the peer sees the end of the stream, while this side can
    // still read. It completes without suspending.
    _socket.shutdown(tcp::socket::shutdown_send, ec);
    co_return;
}

void TcpStream::close() {
    error_code ignored;
    _socket.close(ignored);
}

asio::awaitable<std::unique_ptr<TcpStream>> connectTcp(asio::io_context& io, DnsResolver& resolver,
                                                       const Target& target, error_code& ec) {
    // The resolver returns the addresses already interleaved, IPv6 first.
    auto addresses = co_await resolver.resolve(target.host, ec);
    if (ec) {
        co_return nullptr;
    }
    for (const auto& address : addresses) {
        tcp::socket socket(io);
        {
            // When the deadline fires, it closes the socket, which aborts the pending connect. The
            // inner block ends the deadline's lifetime before the socket is checked or moved.
            Deadline deadline(io.get_executor(), attemptLimit, [&socket] {
                error_code ignored;
                socket.close(ignored);
            });
            co_await socket.async_connect(tcp::endpoint(address, target.port),
                                          asio::redirect_error(asio::use_awaitable, ec));
        }
        // The is_open check rejects a connect that reported success just as the deadline closed
        // the socket.
        if (!ec && socket.is_open()) {
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            co_return std::make_unique<TcpStream>(std::move(socket));
        }
        // A success on a socket that was closed, and an aborted connect, both mean the deadline
        // fired. Other errors, such as a refused connection, are kept.
        if (!ec) {
            ec = asio::error::timed_out;
        } else if (ec == asio::error::operation_aborted) {
            ec = asio::error::timed_out;
        }
    }
    // After the loop, `ec` holds the failure of the last address that was tried.
    co_return nullptr;
}

} // namespace veskel
