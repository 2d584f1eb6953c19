// A Stream over a connected TCP socket: the client side of a SOCKS5 session and the bottom layer of every outbound.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "stream.h"

namespace veskel {

class TcpStream : public Stream {
public:
    explicit TcpStream(asio::ip::tcp::socket socket) : _socket(std::move(socket)) {}

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> writeAll(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<void> waitReadable(error_code& ec) override;
    asio::awaitable<void> shutdownWrite(error_code& ec) override;
    void close() noexcept override;

    asio::ip::tcp::socket& socket() { return _socket; }

private:
    asio::ip::tcp::socket _socket;
};

class DnsResolver;

// Lets the system probe a silent connection instead of the engine cutting it: an idle SSH or chat session stays up
// as long as both ends are alive, and a vanished peer is noticed within about two minutes.
void enableKeepAlive(asio::ip::tcp::socket& socket);

// Whether a connection may carry its first bytes in its SYN (TCP Fast Open, where the system offers it). Only for a
// caller whose first exchange is a handshake of its own: such a socket "connects" at once and a refusing or silent
// server shows only when that handshake fails, so nothing of the user's may be committed before it.
enum class FastOpen { no, whenSingleAddress };

// Connects to the target's addresses (resolved through `resolver`), trying them in turn, IPv6 and IPv4 interleaved;
// the first that accepts wins. Each attempt has its own time limit. Fast Open is used only when the target has one
// address: a Fast Open attempt would win the race between addresses before its server had answered at all.
asio::awaitable<std::unique_ptr<TcpStream>> connectTcp(asio::io_context& io, DnsResolver& resolver,
                                                       const Target& target, error_code& ec,
                                                       FastOpen fastOpen = FastOpen::no);

} // namespace veskel
