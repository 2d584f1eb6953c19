// The remote-proxy outbounds (trojan, vmess) and the fallback group, built from their configuration; the tunnels
// they open over the transport of proxy_transport.h, with warm spares.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "outbound/proxy_transport.h"
#include "proto/config.h"
#include "stream.h"

namespace veskel {

class DnsResolver;
class Logger;

// How long a new tunnel waits for the local side's first data before its opening goes alone: long enough for a
// client that speaks first (HTTP, TLS) to answer the SOCKS reply, short enough not to matter where the server
// speaks first.
inline constexpr std::chrono::milliseconds loneOpeningDelay{20};

class SparePool;

// The layered connection for a protocol whose opening bytes leave in one write with the first data (see
// OpeningStream): servers such as trojan-gfw authenticate only what their first read returns. A warm spare from
// `spares` is taken when one is ready, and the pool readies the next once this connection has its first answer.
asio::awaitable<std::unique_ptr<Stream>> openProxyTunnel(asio::io_context& io, DnsResolver& resolver,
                                                         const ProxyTransport& transport,
                                                         const std::shared_ptr<const TlsContext>& tlsContext,
                                                         std::span<const uint8_t> opening, SparePool& spares,
                                                         error_code& ec);

// nullptr and `error` set when the entry cannot be built (a vmess user id that is no UUID).
std::shared_ptr<Outbound> makeTrojanOutbound(const ProxyConfig& proxy, asio::io_context& io, DnsResolver& resolver,
                                             SystemTrust& trust, std::string& error);
std::shared_ptr<Outbound> makeVmessOutbound(const ProxyConfig& proxy, asio::io_context& io, DnsResolver& resolver,
                                            SystemTrust& trust, std::string& error);

// A started fallback group over `proxies` named by the group's members; nullptr and `error` set when a member is
// missing.
std::shared_ptr<Outbound> makeFallbackGroup(const GroupConfig& group,
                                            const std::map<std::string, std::shared_ptr<Outbound>>& proxies,
                                            asio::io_context& io, Logger& logger, std::string& error);

} // namespace veskel
