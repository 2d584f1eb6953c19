// How the engine reaches a proxy server: TCP, then optionally TLS, then optionally WebSocket. Shared by the remote
// outbounds, their warm spares and the health checks of fallback groups.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility> // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "proto/config.h"
#include "stream.h"

namespace veskel {

class DnsResolver;
class SystemTrust;
class TcpStream;
class TlsContext;

// How to reach a proxy server and which layers to stack on the TCP connection.
struct ProxyTransport {
    Target server;
    bool tls = false;
    std::string serverName; // SNI and certificate name; empty: the server host
    bool verifyCertificate = true;
    bool webSocket = false;
    std::string webSocketPath = "/";
};

// Time allowed for TCP, TLS and WebSocket handshakes together.
inline constexpr std::chrono::seconds transportHandshakeLimit{10};

// Opens the layered connection; `tlsContext` must be non-null when `transport.tls` is set. With `holdLastFlight`
// the TLS Finished waits for the first write; `tcp`, when given, receives the TCP layer inside the result.
asio::awaitable<std::unique_ptr<Stream>> openProxyTransport(asio::io_context& io, DnsResolver& resolver,
                                                            const ProxyTransport& transport,
                                                            const std::shared_ptr<const TlsContext>& tlsContext,
                                                            error_code& ec, bool holdLastFlight = false,
                                                            TcpStream** tcp = nullptr);

// Opens the layered connection and closes it again: what a health check asks of a proxy server.
asio::awaitable<void> checkProxyTransport(asio::io_context& io, DnsResolver& resolver, const ProxyTransport& transport,
                                          const std::shared_ptr<const TlsContext>& tlsContext, error_code& ec);

// A client TLS context for the server, verifying against `trust` unless the entry says otherwise.
std::shared_ptr<const TlsContext> makeTlsContext(const ProxyTransport& transport, SystemTrust& trust);

ProxyTransport transportOf(const ProxyConfig& proxy, bool tlsByDefault);

} // namespace veskel
