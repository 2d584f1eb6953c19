// The outbounds that need no remote proxy: `direct`, `drop` and `reject`, and the stand-in for an entry
// whose configuration cannot carry traffic.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "stream.h"

namespace veskel {

class DnsResolver;

// Connects straight to the target; UDP goes out of one local socket.
class DirectOutbound : public Outbound {
public:
    DirectOutbound(std::string name, asio::io_context& io, DnsResolver& resolver);

    const std::string& name() const override { return _name; }
    asio::awaitable<std::unique_ptr<Stream>> connect(const Target& target, error_code& ec) override;
    asio::awaitable<std::unique_ptr<PacketChannel>> openUdp(error_code& ec) override;

private:
    std::string _name;
    asio::io_context& _io;
    DnsResolver& _resolver;
};

// Fails every connection and UDP association with one error: `reject` (EngineError::Rejected), `drop`
// (EngineError::Dropped) or an unusable entry (EngineError::ProxyUnusable).
class RefusingOutbound : public Outbound {
public:
    RefusingOutbound(std::string name, error_code reason) : _name(std::move(name)), _reason(reason) {}

    const std::string& name() const override { return _name; }
    asio::awaitable<std::unique_ptr<Stream>> connect(const Target& target, error_code& ec) override;
    asio::awaitable<std::unique_ptr<PacketChannel>> openUdp(error_code& ec) override;
    asio::awaitable<void> checkServer(error_code& ec) override;

private:
    std::string _name;
    error_code _reason;
};

// Datagrams to any target from one dual-stack socket (IPv4-only where the system has no IPv6).
class DirectPacketChannel : public PacketChannel {
public:
    DirectPacketChannel(asio::io_context& io, DnsResolver& resolver);

    asio::awaitable<void> send(const Target& to, asio::const_buffer payload, error_code& ec) override;
    asio::awaitable<std::size_t> receive(asio::mutable_buffer buffer, Target& from, error_code& ec) override;
    void close() noexcept override;

private:
    asio::ip::udp::socket _socket;
    DnsResolver& _resolver;
    bool _dualStack = true;
};

} // namespace veskel
