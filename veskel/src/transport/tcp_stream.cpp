#include "transport/tcp_stream.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <mstcpip.h>
#else
#include <netinet/tcp.h>
#endif

#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "deadline.h"
#include "transport/dns_resolver.h"

namespace veskel {

using asio::ip::tcp;

namespace {

constexpr std::chrono::seconds attemptLimit{5};
constexpr std::chrono::milliseconds nextAttemptDelay{250};
constexpr int keepAliveIdleSeconds = 45;
constexpr int keepAliveIntervalSeconds = 15;
constexpr int keepAliveProbes = 4;

} // namespace

asio::awaitable<std::size_t> TcpStream::readSome(asio::mutable_buffer buffer, error_code& ec) {
    co_return co_await _socket.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> TcpStream::writeAll(asio::const_buffer buffer, error_code& ec) {
    std::size_t written = co_await asio::async_write(_socket, buffer, asio::redirect_error(asio::use_awaitable, ec));
    // A Fast Open socket whose cookie the system dropped after the connect sends a plain SYN on its first write and
    // takes no data until the handshake is done.
    while (ec == asio::error::in_progress) {
        co_await _socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        buffer += written;
        written = co_await asio::async_write(_socket, buffer, asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<void> TcpStream::waitReadable(error_code& ec) {
    co_await _socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> TcpStream::shutdownWrite(error_code& ec) {
    _socket.shutdown(tcp::socket::shutdown_send, ec);
    co_return;
}

void TcpStream::close() noexcept {
    error_code ignored;
    _socket.close(ignored);
}

// Without keepalive the connection still works; it is only not probed, so failures are ignored.
void enableKeepAlive(tcp::socket& socket) {
#if defined(_WIN32)
    // mingw's headers lack TCP_KEEPIDLE and friends, and older Windows ignores them: this ioctl works on every
    // version and toolchain. The number of probes is the system's (10 since Vista).
    tcp_keepalive values{1, keepAliveIdleSeconds * 1000, keepAliveIntervalSeconds * 1000};
    DWORD returned = 0;
    WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
#else
    error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(keepAliveIdleSeconds), ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(keepAliveIntervalSeconds),
                      ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>(keepAliveProbes), ignored);
#endif
}

namespace {

// Connection attempts to several addresses of one target; the first to connect wins. `wake` is cancelled to
// rouse the waiting connectTcp when an attempt succeeds or the last pending one fails.
struct ConnectRace {
    explicit ConnectRace(asio::io_context& io) : wake(io) {}
    asio::steady_timer wake;
    std::optional<tcp::socket> winner;
    error_code lastError = asio::error::host_unreachable;
    int pending = 0;
};

// Asks the system to hold the SYN until the first write and send that write's bytes with it, when it has a Fast
// Open cookie from this server (else the connect is an ordinary one that asks the server for a cookie). Linux only:
// Windows offers Fast Open only through ConnectEx.
void allowFastOpen(tcp::socket& socket, const tcp::endpoint& endpoint) {
#if defined(TCP_FASTOPEN_CONNECT)
    error_code ignored; // without it the connection is only one round trip slower
    socket.open(endpoint.protocol(), ignored);
    socket.set_option(asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_FASTOPEN_CONNECT>(true), ignored);
#else
    (void)socket;
    (void)endpoint;
#endif
}

asio::awaitable<void> attempt(std::shared_ptr<ConnectRace> race, tcp::endpoint endpoint, bool fastOpen) {
    tcp::socket socket(race->wake.get_executor());
    if (fastOpen) {
        allowFastOpen(socket, endpoint);
    }
    error_code ec;
    {
        Deadline deadline(socket.get_executor(), attemptLimit, [&socket]() noexcept {
            error_code ignored;
            socket.close(ignored);
        });
        co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    }
    --race->pending;
    if (!ec && socket.is_open() && !race->winner) {
        race->winner.emplace(std::move(socket));
        race->wake.cancel();
        co_return;
    }
    if (ec) {
        race->lastError = ec == asio::error::operation_aborted ? asio::error::timed_out : ec;
    }
    if (race->pending == 0) {
        race->wake.cancel();
    }
}

} // namespace

asio::awaitable<std::unique_ptr<TcpStream>> connectTcp(asio::io_context& io, DnsResolver& resolver,
                                                       const Target& target, error_code& ec, FastOpen fastOpen) {
    auto addresses = co_await resolver.resolve(target.host, ec);
    if (ec) {
        co_return nullptr;
    }
    const bool useFastOpen = fastOpen == FastOpen::whenSingleAddress && addresses.size() == 1;
    // A light "happy eyeballs": the next address gets its own attempt when the previous ones have not connected
    // within a short delay, so an address family that silently drops packets costs a moment, not a time-out.
    auto race = std::make_shared<ConnectRace>(io);
    for (std::size_t i = 0; i < addresses.size() && !race->winner; ++i) {
        ++race->pending;
        asio::co_spawn(io, attempt(race, tcp::endpoint(addresses[i], target.port), useFastOpen), asio::detached);
        bool last = i + 1 == addresses.size();
        race->wake.expires_after(last ? attemptLimit + std::chrono::seconds(1) : nextAttemptDelay);
        error_code ignored;
        co_await race->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    while (!race->winner && race->pending > 0) {
        race->wake.expires_after(attemptLimit + std::chrono::seconds(1));
        error_code ignored;
        co_await race->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!race->winner) {
        ec = race->lastError;
        co_return nullptr;
    }
    ec = {};
    error_code ignored;
    race->winner->set_option(tcp::no_delay(true), ignored);
    enableKeepAlive(*race->winner);
    co_return std::make_unique<TcpStream>(std::move(*race->winner));
}

} // namespace veskel
