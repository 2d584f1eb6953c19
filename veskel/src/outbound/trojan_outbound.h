// Trojan outbound: TLS (optionally WebSocket inside it) to the server, the password digest and the request, then
// the relayed stream; UDP associations carry length-prefixed packets in the same kind of tunnel.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "outbound/proxy_outbounds.h"

namespace veskel {

class DnsResolver;
class SparePool;
class TlsContext;

namespace trojan {

enum class Command : uint8_t { Connect = 0x01, UdpAssociate = 0x03 };

// Lower-case hexadecimal SHA-224 of the password, as the server compares it.
std::string passwordDigest(std::string_view password);
// digest CRLF CMD ADDRESS CRLF, the address as in SOCKS5; empty when the target cannot be encoded
std::vector<uint8_t> encodeRequest(std::string_view digest, Command command, const Target& target);
// ATYP ADDR PORT LENGTH CRLF PAYLOAD
bool appendUdpPacket(std::vector<uint8_t>& out, const Target& target, std::span<const uint8_t> payload);

// Splits the downstream of a UDP association into packets, however the transport cut them.
class UdpPacketReader {
public:
    enum class Status { Packet, NeedMore, Error };

    void append(std::span<const uint8_t> bytes);
    // The next complete packet; `payload` stays valid until the reader is next changed.
    Status next(Target& from, std::span<const uint8_t>& payload);

private:
    std::vector<uint8_t> _buffer;
    std::size_t _start = 0;
};

} // namespace trojan

class TrojanOutbound : public Outbound {
public:
    TrojanOutbound(std::string name, ProxyTransport transport, std::shared_ptr<const TlsContext> tlsContext,
                   std::string_view password, asio::io_context& io, DnsResolver& resolver);

    const std::string& name() const override { return _name; }
    asio::awaitable<std::unique_ptr<Stream>> connect(const Target& target, error_code& ec) override;
    asio::awaitable<std::unique_ptr<PacketChannel>> openUdp(error_code& ec) override;
    // TCP, TLS and WebSocket handshakes; the protocol itself answers nothing until a target sends data.
    asio::awaitable<void> checkServer(error_code& ec) override;
    // Warm connections to the server.
    SparePool& spares() { return *_spares; }

private:
    asio::awaitable<std::unique_ptr<Stream>> _openTunnel(trojan::Command command, const Target& target, error_code& ec);

    std::string _name;
    ProxyTransport _transport;
    std::string _digest;
    asio::io_context& _io;
    DnsResolver& _resolver;
    std::shared_ptr<const TlsContext> _tlsContext;
    std::shared_ptr<SparePool> _spares;
};

} // namespace veskel
