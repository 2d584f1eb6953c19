// Warm connections to one proxy server: transports already through TCP, TLS and the WebSocket upgrade, so that a new
// connection only sends its opening. A spare is used once; it lives a short while (well under the time servers
// leave a silent connection open: trojan-gfw and v2ray kept one for more than 40 s); one is opened in the
// background only after a connection through the server got its first answer, so an idle engine opens nothing.
// Used on the engine's io_context thread only.
#pragma once

#include <chrono>
#include <deque>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "outbound/proxy_transport.h"

namespace veskel {

class Deadline;
class DnsResolver;
class TcpStream;

class SparePool : public std::enable_shared_from_this<SparePool> {
public:
    SparePool(asio::io_context& io, DnsResolver& resolver, ProxyTransport transport,
              std::shared_ptr<const TlsContext> tlsContext);
    ~SparePool();

    // A live spare, or nullptr; spares that are too old or that the server has closed are dropped.
    std::unique_ptr<Stream> take();
    // A tunnel is being opened through the server; the result is held until its first answer (or its end).
    std::shared_ptr<void> beginUse();
    // A connection through the server is working: opens a spare in the background unless one is ready or opening,
    // or other tunnels still wait for their first answer (in a burst one spare saves little and would hold back
    // a session ticket the others need).
    void replenish();

    void setLifetime(std::chrono::milliseconds lifetime) { _lifetime = lifetime; }
    std::size_t ready() const { return _spares.size(); }
    std::size_t opened() const { return _opened; }
    std::size_t taken() const { return _taken; }

private:
    struct Spare {
        std::unique_ptr<Stream> stream;
        TcpStream* tcp = nullptr; // inside stream
        std::chrono::steady_clock::time_point born;
        std::unique_ptr<Deadline> expiry;
    };
    static asio::awaitable<void> open(std::weak_ptr<SparePool> pool, asio::io_context& io, DnsResolver& resolver,
                                      ProxyTransport transport, std::shared_ptr<const TlsContext> tlsContext);
    void _add(std::unique_ptr<Stream> stream, TcpStream* tcp);

    asio::io_context& _io;
    DnsResolver& _resolver;
    ProxyTransport _transport;
    std::shared_ptr<const TlsContext> _tlsContext;
    std::chrono::milliseconds _lifetime{10000};
    std::deque<Spare> _spares;
    bool _opening = false;
    std::size_t _unanswered = 0;
    std::size_t _opened = 0;
    std::size_t _taken = 0;
};

} // namespace veskel
