/*
 * Stacks TCP, then optional TLS, then optional WebSocket into one Stream that reaches a proxy
 * server, with a single deadline covering all the handshakes. Also derives the TLS context and the
 * transport settings from a proxy entry. The health check is the same open, followed at once by a
 * close.
 */
#include "outbound/proxy_transport.h"

#include "deadline.h"
#include "transport/tcp_stream.h"
#include "transport/tls_stream.h"
#include "transport/websocket_stream.h"

namespace veskel {

namespace {

std::string hostHeader(const ProxyTransport& transport) {
    // Example: host "::1" on port 8443 with TLS gives "[::1]:8443", while port 443 with TLS gives
    // just "[::1]".
    const std::string& host = transport.serverName.empty() ? transport.server.host : transport.serverName;
    bool defaultPort = transport.server.port == (transport.tls ? 443 : 80);
    std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return defaultPort ? bracketed : bracketed + ":" + std::to_string(transport.server.port);
}

} // namespace

std::shared_ptr<const TlsContext> makeTlsContext(const ProxyTransport& transport, SystemTrust& trust) {
    TlsOptions options;
    options.serverName = transport.serverName.empty() ? transport.server.host : transport.serverName;
    options.verifyCertificate = transport.verifyCertificate;
    // A WebSocket upgrade is HTTP/1.1; servers that would pick h2 must not be offered it.
    options.alpn = {"http/1.1"};
    return std::make_shared<TlsContext>(options, trust);
}

asio::awaitable<std::unique_ptr<Stream>> openProxyTransport(asio::io_context& io, DnsResolver& resolver,
                                                            const ProxyTransport& transport,
                                                            const std::shared_ptr<const TlsContext>& tlsContext,
                                                            error_code& ec, bool holdLastFlight, TcpStream** tcp) {
    // With TLS or a WebSocket upgrade the server answers a handshake before any of the user's bytes are sent, so the
    // handshake's first flight may ride in the SYN.
    const FastOpen fastOpen = transport.tls || transport.webSocket ? FastOpen::whenSingleAddress : FastOpen::no;
    std::unique_ptr<TcpStream> tcpStream = co_await connectTcp(io, resolver, transport.server, ec, fastOpen);
    if (ec) {
        co_return nullptr;
    }
    // Set before layering, so the caller receives the TCP layer that ends up innermost in the
    // returned stream.
    if (tcp != nullptr) {
        *tcp = tcpStream.get();
    }
    std::unique_ptr<Stream> stream = std::move(tcpStream);
    bool timedOut = false;
    // `current` tracks the layer whose handshake is running, so the deadline closes the layer
    // being awaited and its handshake returns.
    Stream* current = stream.get();
    Deadline deadline(io.get_executor(), transportHandshakeLimit, [&]() noexcept {
        timedOut = true;
        current->close();
    });
    if (transport.tls) {
        auto tls = std::make_unique<TlsStream>(std::move(stream), tlsContext);
        current = tls.get();
        co_await tls->handshake(ec, holdLastFlight);
        stream = std::move(tls);
    }
    // A TLS failure skips the WebSocket step.
    if (!ec && transport.webSocket) {
        auto webSocket = std::make_unique<WebSocketStream>(std::move(stream));
        current = webSocket.get();
        std::string host = hostHeader(transport);
        co_await webSocket->handshake(host, transport.webSocketPath, ec);
        stream = std::move(webSocket);
    }
    // A layer closed by the deadline reports its own error; this replaces it with timed_out.
    if (timedOut) {
        ec = asio::error::timed_out;
    }
    if (ec) {
        // stream is non-null here, because each layer is moved back into it after its handshake,
        // whether or not that handshake failed.
        stream->close();
        co_return nullptr;
    }
    co_return stream;
}

asio::awaitable<void> checkProxyTransport(asio::io_context& io, DnsResolver& resolver, const ProxyTransport& transport,
                                          const std::shared_ptr<const TlsContext>& tlsContext, error_code& ec) {
    // holdLastFlight is left off, so the check succeeds only after the full TLS handshake
    // completes.
    std::unique_ptr<Stream> stream = co_await openProxyTransport(io, resolver, transport, tlsContext, ec);
    if (stream) {
        stream->close();
    }
}

ProxyTransport transportOf(const ProxyConfig& proxy, bool tlsByDefault) {
    ProxyTransport transport;
    transport.server = {proxy.server, proxy.port};
    // An entry without an explicit tls setting takes the protocol's default.
    transport.tls = proxy.tls.value_or(tlsByDefault);
    transport.serverName = proxy.sni;
    transport.verifyCertificate = !proxy.tlsInsecure;
    transport.webSocket = proxy.ws;
    transport.webSocketPath = proxy.wsPath.empty() ? "/" : proxy.wsPath;
    return transport;
}

} // namespace veskel
