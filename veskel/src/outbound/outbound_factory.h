// Builds the Outbound of each [Proxy] entry and [Proxy Group] of a parsed configuration.
// Called once per engine on its io_context thread; the outbounds live until the engine stops.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "proto/config.h"
#include "stream.h"

namespace veskel {

class DnsResolver;
class Logger;
class SystemTrust;

// What an outbound may use of the engine; all of it outlives every outbound.
struct OutboundContext {
    asio::io_context& io;
    DnsResolver& resolver;
    Logger& logger;
    SystemTrust& trust;
};

using OutboundMap = std::map<std::string, std::shared_ptr<Outbound>>;

// Returns nullptr and sets `error` when this build cannot serve the entry's protocol.
std::shared_ptr<Outbound> makeProxyOutbound(const ProxyConfig& proxy, const OutboundContext& context,
                                            std::string& error);

// `proxies` holds the outbounds of every [Proxy] entry, by name. Returns nullptr and sets `error` on failure.
std::shared_ptr<Outbound> makeGroupOutbound(const GroupConfig& group, const OutboundMap& proxies,
                                            const OutboundContext& context, std::string& error);

// Every proxy, then every group, by name; an empty map and `error` set when one cannot be built.
OutboundMap makeOutbounds(const Config& config, const OutboundContext& context, std::string& error);

} // namespace veskel
