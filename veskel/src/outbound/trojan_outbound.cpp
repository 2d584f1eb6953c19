/*
 * Encodes Trojan requests and UDP frames and opens Trojan tunnels over the shared proxy transport.
 * The constructor hashes the password once. Each connect or openUdp call then builds a request
 * from that digest and hands it, with the spare pool, to openProxyTunnel. TrojanPacketChannel
 * wraps a UDP-associate tunnel. Its send frames each datagram with appendUdpPacket into a reused
 * buffer. Its receive feeds raw tunnel reads into a UdpPacketReader until one whole packet can be
 * cut out.
 */
#include "outbound/trojan_outbound.h"

#include <array>
#include <cstring>

#include <openssl/evp.h>

#include "outbound/spare_pool.h"
#include "proto/socks5.h"
#include "transport/tls_stream.h"

namespace veskel {

namespace trojan {

namespace {

constexpr std::array<uint8_t, 2> crlf{'\r', '\n'};
constexpr std::size_t readChunkSize = 64 * 1024;

// Callers pass only nibbles 0 to 15; for example 11 maps to 'a' + 1, which is 'b'.
uint8_t hexDigit(unsigned value) {
    return static_cast<uint8_t>(value < 10 ? '0' + value : 'a' + value - 10);
}

} // namespace

// Each of the 28 SHA-224 bytes becomes two characters, high nibble first, so the result is always
// 56 characters; for example byte 0x3f gives "3f".
std::string passwordDigest(std::string_view password) {
    std::array<uint8_t, 28> digest{};
    unsigned int length = 0;
    EVP_Digest(password.data(), password.size(), digest.data(), &length, EVP_sha224(), nullptr);
    std::string hex;
    for (uint8_t byte : digest) {
        hex.push_back(static_cast<char>(hexDigit(byte >> 4)));
        hex.push_back(static_cast<char>(hexDigit(byte & 0x0F)));
    }
    return hex;
}

// On an address that socks5::appendAddress refuses, this returns an empty vector, which
// _openTunnel turns into invalid_argument. The digest is copied as given, unchecked.
std::vector<uint8_t> encodeRequest(std::string_view digest, Command command, const Target& target) {
    std::vector<uint8_t> out(digest.begin(), digest.end());
    out.insert(out.end(), crlf.begin(), crlf.end());
    out.push_back(static_cast<uint8_t>(command));
    if (!socks5::appendAddress(out, target)) {
        return {};
    }
    out.insert(out.end(), crlf.begin(), crlf.end());
    return out;
}

// Appends to `out` without clearing it. The length field is two bytes, big-endian, so payloads
// over 65535 bytes are refused; for example 1500 bytes gives 0x05 0xDC.
bool appendUdpPacket(std::vector<uint8_t>& out, const Target& target, std::span<const uint8_t> payload) {
    if (payload.size() > 0xFFFF || !socks5::appendAddress(out, target)) {
        return false;
    }
    out.push_back(static_cast<uint8_t>(payload.size() >> 8));
    out.push_back(static_cast<uint8_t>(payload.size()));
    out.insert(out.end(), crlf.begin(), crlf.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return true;
}

// Consumed bytes are dropped only here, when new bytes arrive. A payload span handed out by next()
// therefore stays valid until the following append.
void UdpPacketReader::append(std::span<const uint8_t> bytes) {
    if (_start > 0) {
        _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(_start));
        _start = 0;
    }
    _buffer.insert(_buffer.end(), bytes.begin(), bytes.end());
}

// Parses from _start and moves _start only when a whole packet is present. NeedMore and Error
// leave the buffer as it was, so a retry after append starts over from the same header.
UdpPacketReader::Status UdpPacketReader::next(Target& from, std::span<const uint8_t>& payload) {
    std::span<const uint8_t> data = std::span<const uint8_t>(_buffer).subspan(_start);
    std::size_t addressSize = 0;
    socks5::Reply unused{};
    switch (socks5::parseAddress(data, from, addressSize, unused)) {
    case socks5::ParseStatus::Malformed:
        return Status::Error;
    case socks5::ParseStatus::NeedMore:
        return Status::NeedMore;
    case socks5::ParseStatus::Complete:
        break;
    }
    // The header is the address, two length bytes and CRLF. An IPv4 address takes 7 bytes (type, 4
    // address bytes, port), so its header is 11 bytes, and a 100-byte payload needs 111 buffered
    // bytes.
    std::size_t headerSize = addressSize + 4;
    if (data.size() < headerSize) {
        return Status::NeedMore;
    }
    const uint8_t* length = data.data() + addressSize;
    if (length[2] != '\r' || length[3] != '\n') {
        return Status::Error;
    }
    // Big-endian: the bytes 0x01 0x00 give 256.
    std::size_t payloadSize = static_cast<std::size_t>(length[0] << 8 | length[1]);
    if (data.size() < headerSize + payloadSize) {
        return Status::NeedMore;
    }
    payload = data.subspan(headerSize, payloadSize);
    _start += headerSize + payloadSize;
    return Status::Packet;
}

} // namespace trojan

namespace {

// Datagrams through one Trojan UDP tunnel.
class TrojanPacketChannel : public PacketChannel {
public:
    explicit TrojanPacketChannel(std::unique_ptr<Stream> tunnel) : _tunnel(std::move(tunnel)) {}

    // The buffer is cleared and reused for every datagram, so one frame is written per call. An
    // oversized or unencodable datagram writes nothing and reports message_size.
    asio::awaitable<void> send(const Target& to, asio::const_buffer payload, error_code& ec) override {
        _sendBuffer.clear();
        if (!trojan::appendUdpPacket(_sendBuffer, to, {static_cast<const uint8_t*>(payload.data()), payload.size()})) {
            ec = asio::error::message_size;
            co_return;
        }
        co_await _tunnel->writeAll(asio::buffer(_sendBuffer), ec);
    }

    // Loops until the reader yields a whole packet, reading the tunnel in 16 KiB pieces between
    // tries. A payload longer than `buffer` is cut to fit, and its rest is lost because the reader
    // has already moved past it.
    asio::awaitable<std::size_t> receive(asio::mutable_buffer buffer, Target& from, error_code& ec) override {
        std::array<uint8_t, 16 * 1024> chunk{};
        for (;;) {
            std::span<const uint8_t> payload;
            trojan::UdpPacketReader::Status status = _reader.next(from, payload);
            if (status == trojan::UdpPacketReader::Status::Error) {
                ec = asio::error::invalid_argument;
                co_return 0;
            }
            if (status == trojan::UdpPacketReader::Status::Packet) {
                std::size_t count = std::min(payload.size(), buffer.size());
                std::memcpy(buffer.data(), payload.data(), count);
                co_return count;
            }
            std::size_t count = co_await _tunnel->readSome(asio::buffer(chunk), ec);
            if (ec) {
                co_return 0;
            }
            _reader.append({chunk.data(), count});
        }
    }

    void close() noexcept override { _tunnel->close(); }

private:
    std::unique_ptr<Stream> _tunnel;
    std::vector<uint8_t> _sendBuffer;
    trojan::UdpPacketReader _reader;
};

} // namespace

// The digest is computed here once, not per connection. The spare pool is given the same transport
// and TLS context that tunnels use.
TrojanOutbound::TrojanOutbound(std::string name, ProxyTransport transport, std::shared_ptr<const TlsContext> tlsContext,
                               std::string_view password, asio::io_context& io, DnsResolver& resolver)
    : _name(std::move(name)), _transport(std::move(transport)), _digest(trojan::passwordDigest(password)), _io(io),
      _resolver(resolver), _tlsContext(std::move(tlsContext)),
      _spares(std::make_shared<SparePool>(io, resolver, _transport, _tlsContext)) {}

asio::awaitable<std::unique_ptr<Stream>> TrojanOutbound::connect(const Target& target, error_code& ec) {
    co_return co_await _openTunnel(trojan::Command::Connect, target, ec);
}

// Fails with the tunnel's error, returning no channel, when the UDP-associate request cannot be
// opened.
asio::awaitable<std::unique_ptr<PacketChannel>> TrojanOutbound::openUdp(error_code& ec) {
    // The request's address is not used for UDP; servers accept the zero address.
    Target unused{"0.0.0.0", 0};
    std::unique_ptr<Stream> tunnel = co_await _openTunnel(trojan::Command::UdpAssociate, unused, ec);
    if (ec) {
        co_return nullptr;
    }
    co_return std::make_unique<TrojanPacketChannel>(std::move(tunnel));
}

asio::awaitable<void> TrojanOutbound::checkServer(error_code& ec) {
    co_await checkProxyTransport(_io, _resolver, _transport, _tlsContext, ec);
}

// Shared by connect and openUdp. Only the command and target differ between them.
asio::awaitable<std::unique_ptr<Stream>> TrojanOutbound::_openTunnel(trojan::Command command, const Target& target,
                                                                     error_code& ec) {
    std::vector<uint8_t> request = trojan::encodeRequest(_digest, command, target);
    if (request.empty()) {
        ec = asio::error::invalid_argument;
        co_return nullptr;
    }
    co_return co_await openProxyTunnel(_io, _resolver, _transport, _tlsContext, request, *_spares, ec);
}

} // namespace veskel
