// The seams between the router and the outbounds: a byte stream to a target and the way to open one.
// Every layer (TCP, TLS, WebSocket, Trojan, VMess) is a Stream that may wrap another Stream.
// Streams belong to one io_context and are used from its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility> // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

namespace veskel {

namespace asio = boost::asio;
using boost::system::error_code;

// Where a connection or datagram goes: a domain name or an IP literal, and a port.
struct Target {
    std::string host;
    uint16_t port = 0;
};

class Stream {
public:
    virtual ~Stream() = default;
    // Reads at least one byte; end of stream is asio::error::eof in ec.
    virtual asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) = 0;
    // Writes the whole buffer.
    virtual asio::awaitable<void> writeAll(asio::const_buffer buffer, error_code& ec) = 0;
    // Completes when readSome would find data or end of stream without waiting, so a caller can hold no buffer while
    // the connection is idle. Layers that cannot tell complete at once.
    virtual asio::awaitable<void> waitReadable(error_code& ec) {
        ec = {};
        co_return;
    }
    // Tells the peer that nothing more will be written (TCP half-close, VMess end chunk, ...).
    virtual asio::awaitable<void> shutdownWrite(error_code& ec) = 0;
    // Idempotent; cancels pending operations.
    virtual void close() noexcept = 0;
};

// A UDP association through an outbound: datagrams to and from any target.
class PacketChannel {
public:
    virtual ~PacketChannel() = default;
    virtual asio::awaitable<void> send(const Target& to, asio::const_buffer payload, error_code& ec) = 0;
    // Receives one datagram into buffer; `from` is its source.
    virtual asio::awaitable<std::size_t> receive(asio::mutable_buffer buffer, Target& from, error_code& ec) = 0;
    virtual void close() noexcept = 0;
};

// One [Proxy] entry or group, built once per engine from its configuration.
class Outbound {
public:
    virtual ~Outbound() = default;
    virtual const std::string& name() const = 0;
    virtual asio::awaitable<std::unique_ptr<Stream>> connect(const Target& target, error_code& ec) = 0;
    // Outbounds that cannot carry UDP return nullptr with ec set to operation_not_supported.
    virtual asio::awaitable<std::unique_ptr<PacketChannel>> openUdp(error_code& ec) = 0;
    // Whether the outbound's own server answers its handshakes, asking nobody else; outbounds without a server of
    // their own have nothing to check.
    virtual asio::awaitable<void> checkServer(error_code& ec) {
        ec = {};
        co_return;
    }
};

} // namespace veskel
