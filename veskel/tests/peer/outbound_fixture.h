// What the outbound peer test programs share: Debian's trojan and v2ray started once per program, entries that name
// them as the client would, and a page fetched through an outbound.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <utility> // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "outbound/outbound_factory.h"
#include "peer_servers.h"
#include "proto/config.h"
#include "transport/dns_resolver.h"
#include "transport/tls_stream.h"

namespace veskel::testing {

// The size of the page the peers' page server sends.
inline constexpr std::size_t peerPageSize = 300 * 1024;

class PeerOutboundTest : public ::testing::Test {
protected:
    // For SetUpTestSuite and TearDownTestSuite; `name` names the program's scratch folder.
    static void startPeers(const std::string& name);
    static void stopPeers() { peers.reset(); }

    // Skips the test when the peers did not start; else trusts their test authority alone.
    void SetUp() override;

    // Runs `body` with an io_context and a resolver, until it finishes.
    static void run(std::function<asio::awaitable<void>(asio::io_context&, DnsResolver&)> body);

    // An entry for one of the local peers, as the client names it.
    static ProxyConfig peerProxy(const char* name, ProxyProtocol protocol, uint16_t port, bool ws);
    static ProxyConfig trojanConfig(uint16_t port, bool ws);
    static ProxyConfig vmessConfig(uint16_t port, bool ws, bool tls);
    // An entry for each kind of tunnel that opens with a handshake of the server's (TLS, a WebSocket upgrade).
    static std::vector<std::pair<const char*, ProxyConfig>> handshakingProxies();

    // A fallback group of a member whose port refuses and one that works, before any health check: each of
    // `connections` connections gets its page through the second, and the first is marked failed.
    static void expectGroupCarriesConnectionsPastARefusingMember(int connections);

    static std::unique_ptr<PeerEnvironment> peers;
};

// The trust every outbound of these tests verifies with (the system's: what trustOnly sets on Linux).
SystemTrust& systemTrust();

std::shared_ptr<Outbound> outboundOf(const ProxyConfig& proxy, asio::io_context& io, DnsResolver& resolver);

// Sends an HTTP request through `outbound` and returns everything that comes back; `ec` is the final error.
asio::awaitable<std::string> fetch(Outbound& outbound, uint16_t httpPort, error_code& ec);

// Whether `answer` is the page server's whole page.
bool isWholePage(const std::string& answer);

} // namespace veskel::testing
