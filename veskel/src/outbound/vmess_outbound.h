// VMess outbound (AEAD header, alter id 0): the sealed request header and body chunks over TCP, TLS or WebSocket.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "outbound/proxy_outbounds.h"
#include "proto/vmess_chunks.h"

namespace veskel {

class Deadline;
class DnsResolver;
class SparePool;
class TlsContext;

struct VmessSettings {
    vmess::Uuid userId{};
    vmess::Security security = vmess::Security::Aes128Gcm;
    // A server that does not know the user never answers, so once data was sent the answer must come in this time.
    std::chrono::milliseconds responseLimit{30000};
};

// One VMess connection over an established transport.
class VmessStream : public Stream {
public:
    VmessStream(std::unique_ptr<Stream> transport, const vmess::RequestHeader& request,
                std::chrono::milliseconds responseLimit);
    ~VmessStream() override;

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> writeAll(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<void> waitReadable(error_code& ec) override;
    // Sends the empty chunk that ends the request body; the response keeps flowing.
    asio::awaitable<void> shutdownWrite(error_code& ec) override;
    void close() noexcept override;

private:
    void _armResponseLimit(const asio::any_io_executor& executor);
    void _releaseIdleBuffers();

    std::unique_ptr<Stream> _transport;
    vmess::ChunkSealer _sealer;
    vmess::ResponseReader _reader;
    std::chrono::milliseconds _responseLimit;
    std::unique_ptr<Deadline> _responseDeadline;
    bool _timedOut = false;
    bool _ended = false;
    std::vector<uint8_t> _data;
    std::size_t _dataOffset = 0;
};

class VmessOutbound : public Outbound {
public:
    VmessOutbound(std::string name, ProxyTransport transport, std::shared_ptr<const TlsContext> tlsContext,
                  const VmessSettings& settings, asio::io_context& io, DnsResolver& resolver);

    const std::string& name() const override { return _name; }
    asio::awaitable<std::unique_ptr<Stream>> connect(const Target& target, error_code& ec) override;
    // UDP is not offered through VMess here.
    asio::awaitable<std::unique_ptr<PacketChannel>> openUdp(error_code& ec) override;
    // TCP, TLS and WebSocket handshakes; the protocol itself answers nothing until a target sends data.
    asio::awaitable<void> checkServer(error_code& ec) override;
    // Warm connections to the server.
    SparePool& spares() { return *_spares; }

private:
    std::string _name;
    ProxyTransport _transport;
    VmessSettings _settings;
    vmess::Key16 _cmdKey;
    asio::io_context& _io;
    DnsResolver& _resolver;
    std::shared_ptr<const TlsContext> _tlsContext;
    std::shared_ptr<SparePool> _spares;
};

// A fresh request header for one connection: random keys, auth byte and padding.
vmess::RequestHeader newRequestHeader(vmess::Security security, const Target& target);
// The bytes that open a VMess connection for `request`, sealed with the current time.
std::vector<uint8_t> openingBytes(const vmess::Key16& cmdKey, const vmess::RequestHeader& request);

} // namespace veskel
