/*
 * Builds the trojan and vmess outbounds and the fallback group from their configuration entries,
 * and opens the tunnels those outbounds use. A tunnel starts from a live warm spare of the
 * server's SparePool or else from a fresh transport. It is then wrapped in an OpeningStream, which
 * sends the protocol opening out with the first write. The first answer read through that stream
 * lets the pool open the next spare.
 */
#include "outbound/proxy_outbounds.h"

#include "deadline.h"
#include "outbound/fallback_group.h"
#include "outbound/opening_stream.h"
#include "outbound/spare_pool.h"
#include "outbound/trojan_outbound.h"
#include "outbound/vmess_outbound.h"
#include "transport/tcp_stream.h"
#include "transport/tls_stream.h"
#include "transport/websocket_stream.h"

namespace veskel {

asio::awaitable<std::unique_ptr<Stream>> openProxyTunnel(asio::io_context& io, DnsResolver& resolver,
                                                         const ProxyTransport& transport,
                                                         const std::shared_ptr<const TlsContext>& tlsContext,
                                                         std::span<const uint8_t> opening, SparePool& spares,
                                                         error_code& ec) {
    ec = {};
    std::unique_ptr<Stream> stream = spares.take();
    if (!stream) {
        // Only a fresh transport opened here has holdLastFlight on. Its TLS Finished then waits
        // for the first write, and the OpeningStream makes that write carry the opening too.
        stream = co_await openProxyTransport(io, resolver, transport, tlsContext, ec, true);
    }
    // ec was cleared above, so a spare taken from the pool passes this check.
    if (ec) {
        co_return nullptr;
    }
    // The next spare is opened once this connection has its first answer: by then the server's session tickets have
    // come in with it, so the spare resumes a session instead of a whole handshake.
    auto onFirstData = [use = spares.beginUse(), pool = spares.weak_from_this()]() mutable {
        // Dropping the use token first lowers the pool's count of unanswered tunnels, so
        // replenish() no longer counts this one. If no data ever arrives, the token is released
        // when the stream and its callback are destroyed.
        use.reset();
        if (auto alive = pool.lock()) {
            alive->replenish();
        }
    };
    co_return std::make_unique<OpeningStream>(io.get_executor(), std::move(stream),
                                              std::vector<uint8_t>(opening.begin(), opening.end()), loneOpeningDelay,
                                              onFirstData);
}

std::shared_ptr<Outbound> makeTrojanOutbound(const ProxyConfig& proxy, asio::io_context& io, DnsResolver& resolver,
                                             SystemTrust& trust, std::string& error) {
    // Trojan defaults to TLS and refuses an entry that turns it off.
    ProxyTransport transport = transportOf(proxy, true);
    if (!transport.tls) {
        error = "proxy \"" + proxy.name + "\": trojan needs TLS";
        return nullptr;
    }
    auto tlsContext = makeTlsContext(transport, trust);
    return std::make_shared<TrojanOutbound>(proxy.name, transport, std::move(tlsContext), proxy.password, io, resolver);
}

std::shared_ptr<Outbound> makeVmessOutbound(const ProxyConfig& proxy, asio::io_context& io, DnsResolver& resolver,
                                            SystemTrust& trust, std::string& error) {
    auto userId = vmess::parseUuid(proxy.username);
    if (!userId) {
        error = "proxy \"" + proxy.name + "\": username is not a UUID";
        return nullptr;
    }
    VmessSettings settings;
    settings.userId = *userId;
    ProxyTransport transport = transportOf(proxy, false);
    // Without TLS the context stays null, which openProxyTransport accepts in that case.
    auto tlsContext = transport.tls ? makeTlsContext(transport, trust) : nullptr;
    return std::make_shared<VmessOutbound>(proxy.name, transport, std::move(tlsContext), settings, io, resolver);
}

std::shared_ptr<Outbound> makeFallbackGroup(const GroupConfig& group,
                                            const std::map<std::string, std::shared_ptr<Outbound>>& proxies,
                                            asio::io_context& io, Logger& logger, std::string& error) {
    std::vector<std::shared_ptr<Outbound>> members;
    for (const std::string& name : group.members) {
        auto found = proxies.find(name);
        if (found == proxies.end()) {
            error = "group \"" + group.name + "\": no proxy named \"" + name + "\"";
            return nullptr;
        }
        // Members keep the group's listed order, which is the order they are tried; a name listed
        // twice is added twice.
        members.push_back(found->second);
    }
    auto fallback = std::make_shared<FallbackGroup>(group.name, std::move(members),
                                                    std::chrono::seconds(group.checkIntervalSeconds), io, logger);
    // start() comes only after make_shared, since the group must already be owned by a shared_ptr.
    fallback->start();
    return fallback;
}

} // namespace veskel
