/*
 * Implements outbounds that need no remote proxy. DirectOutbound passes TCP connects to connectTcp
 * and gives each openUdp call a new DirectPacketChannel. RefusingOutbound answers connect, openUdp
 * and checkServer with the one error it was built with. DirectPacketChannel resolves each target
 * name on every send and sends from a single socket, dual-stack where possible.
 */
#include "outbound/basic_outbounds.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/dns_resolver.h"
#include "transport/tcp_stream.h"

namespace veskel {

using asio::ip::udp;

DirectOutbound::DirectOutbound(std::string name, asio::io_context& io, DnsResolver& resolver)
    : _name(std::move(name)), _io(io), _resolver(resolver) {}

asio::awaitable<std::unique_ptr<Stream>> DirectOutbound::connect(const Target& target, error_code& ec) {
    co_return co_await connectTcp(_io, _resolver, target, ec);
}

asio::awaitable<std::unique_ptr<PacketChannel>> DirectOutbound::openUdp(error_code& ec) {
    // Callers such as FallbackGroup treat a clear error code as success, so it is reset before the
    // channel is returned.
    ec = {};
    co_return std::make_unique<DirectPacketChannel>(_io, _resolver);
}

asio::awaitable<std::unique_ptr<Stream>> RefusingOutbound::connect(const Target&, error_code& ec) {
    ec = _reason;
    co_return nullptr;
}

asio::awaitable<std::unique_ptr<PacketChannel>> RefusingOutbound::openUdp(error_code& ec) {
    ec = _reason;
    co_return nullptr;
}

asio::awaitable<void> RefusingOutbound::checkServer(error_code& ec) {
    ec = _reason;
    co_return;
}

DirectPacketChannel::DirectPacketChannel(asio::io_context& io, DnsResolver& resolver)
    : _socket(io), _resolver(resolver) {
    error_code ec;
    _socket.open(udp::v6(), ec);
    if (!ec) {
        _socket.set_option(asio::ip::v6_only(false), ec);
    }
    // Without IPv6 or dual-stack support, the channel falls back to an IPv4 socket and marks
    // itself single-stack.
    if (ec) {
        error_code ignored;
        _socket.close(ignored);
        _socket.open(udp::v4(), ignored);
        _dualStack = false;
    }
}

asio::awaitable<void> DirectPacketChannel::send(const Target& to, asio::const_buffer payload, error_code& ec) {
    auto addresses = co_await _resolver.resolve(to.host, ec);
    if (ec) {
        co_return;
    }
    // Only the first usable address is tried. On an IPv4-only socket, IPv6 addresses are skipped;
    // if all of them are IPv6, the send fails with address_family_not_supported.
    for (const auto& address : addresses) {
        if (address.is_v6() && !_dualStack) {
            continue;
        }
        asio::ip::address destination = address;
        if (_dualStack && address.is_v4()) {
            destination = asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
        }
        co_await _socket.async_send_to(payload, udp::endpoint(destination, to.port),
                                       asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    ec = asio::error::address_family_not_supported;
}

asio::awaitable<std::size_t> DirectPacketChannel::receive(asio::mutable_buffer buffer, Target& from, error_code& ec) {
    udp::endpoint sender;
    std::size_t size =
        co_await _socket.async_receive_from(buffer, sender, asio::redirect_error(asio::use_awaitable, ec));
    asio::ip::address address = sender.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    from = {address.to_string(), sender.port()};
    co_return size;
}

void DirectPacketChannel::close() noexcept {
    error_code ignored;
    _socket.close(ignored);
}

} // namespace veskel
