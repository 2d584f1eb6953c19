/*
 * Turns a parsed configuration into outbounds keyed by name: first each proxy entry through
 * makeProxyOutbound, then each group through makeGroupOutbound, which is given only the proxy
 * outbounds. Each builder reports failure as a nullptr with a message in `error`, and the first
 * failure stops the whole build with an empty map.
 */
#include "outbound/outbound_factory.h"

#include "engine_error.h"
#include "outbound/basic_outbounds.h"
#include "outbound/proxy_outbounds.h"
#include "system/logger.h"

namespace veskel {

std::shared_ptr<Outbound> makeProxyOutbound(const ProxyConfig& proxy, const OutboundContext& context,
                                            std::string& error) {
    // An entry marked unusable still gets an outbound, one that refuses with ProxyUnusable, so the
    // rest of the configuration is still built around it.
    if (!proxy.unusableReason.empty()) {
        return std::make_shared<RefusingOutbound>(proxy.name, EngineError::ProxyUnusable);
    }
    switch (proxy.protocol) {
    case ProxyProtocol::Direct:
        return std::make_shared<DirectOutbound>(proxy.name, context.io, context.resolver);
    case ProxyProtocol::Drop:
        return std::make_shared<RefusingOutbound>(proxy.name, EngineError::Dropped);
    case ProxyProtocol::Reject:
        return std::make_shared<RefusingOutbound>(proxy.name, EngineError::Rejected);
    case ProxyProtocol::Trojan:
        return makeTrojanOutbound(proxy, context.io, context.resolver, context.trust, error);
    case ProxyProtocol::Vmess:
        return makeVmessOutbound(proxy, context.io, context.resolver, context.trust, error);
    }
    // Reached only when the protocol matches none of the cases above.
    error = "proxy \"" + proxy.name + "\": protocol not supported by this build";
    return nullptr;
}

std::shared_ptr<Outbound> makeGroupOutbound(const GroupConfig& group, const OutboundMap& proxies,
                                            const OutboundContext& context, std::string& error) {
    switch (group.kind) {
    case GroupKind::Fallback:
        return makeFallbackGroup(group, proxies, context.io, context.logger, error);
    }
    error = "group \"" + group.name + "\": fallback groups not supported by this build";
    return nullptr;
}

OutboundMap makeOutbounds(const Config& config, const OutboundContext& context, std::string& error) {
    OutboundMap outbounds;
    for (const ProxyConfig& proxy : config.proxies) {
        auto outbound = makeProxyOutbound(proxy, context, error);
        if (!outbound) {
            return {};
        }
        outbounds[proxy.name] = std::move(outbound);
    }
    // Copied before any group is added, so a group's members can only name proxies, never other
    // groups.
    OutboundMap proxies = outbounds;
    for (const GroupConfig& group : config.groups) {
        auto outbound = makeGroupOutbound(group, proxies, context, error);
        if (!outbound) {
            return {};
        }
        // Entries are keyed by name, so a later entry with the same name replaces the earlier one
        // in the result.
        outbounds[group.name] = std::move(outbound);
    }
    return outbounds;
}

} // namespace veskel
