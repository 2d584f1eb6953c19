// Turns host names into addresses: through the configured DNS servers (plain DNS over UDP, TCP when the answer
// is truncated) or, with none configured, the system resolver. Answers are cached for their TTL.
// Used on the engine's io_context thread only.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "config.h"

namespace veskel {

class Logger;

class DnsResolver {
public:
    DnsResolver(boost::asio::io_context& io, const std::vector<DnsServer>& servers, Logger& logger);

    // IP literals come back as they are; IPv6 and IPv4 addresses of a name are interleaved, IPv6 first.
    boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolve(std::string host,
                                                                          boost::system::error_code& ec);

    void setQueryTimeout(std::chrono::milliseconds timeout) { _queryTimeout = timeout; }

private:
    using Addresses = std::vector<boost::asio::ip::address>;
    struct CacheEntry {
        Addresses addresses;
        std::chrono::steady_clock::time_point expiry;
    };

    boost::asio::awaitable<Addresses> resolveWithServers(const std::string& host, uint32_t& ttl,
                                                         boost::system::error_code& ec);
    boost::asio::awaitable<Addresses> resolveWithSystem(const std::string& host, boost::system::error_code& ec);
    boost::asio::awaitable<std::vector<uint8_t>> exchangeUdp(const boost::asio::ip::udp::endpoint& server,
                                                             const std::vector<uint8_t>& query,
                                                             boost::system::error_code& ec);
    boost::asio::awaitable<std::vector<uint8_t>> exchangeTcp(const boost::asio::ip::udp::endpoint& server,
                                                             const std::vector<uint8_t>& query,
                                                             boost::system::error_code& ec);
    void remember(const std::string& host, const Addresses& addresses, uint32_t ttlSeconds);

    boost::asio::io_context& _io;
    std::vector<boost::asio::ip::udp::endpoint> _servers;
    Logger& _logger;
    std::map<std::string, CacheEntry> _cache;
    std::chrono::milliseconds _queryTimeout{2500};
};

// Interleaves IPv6 and IPv4 addresses, IPv6 first, so a dead address family costs one attempt, not all.
std::vector<boost::asio::ip::address> interleaveFamilies(const std::vector<boost::asio::ip::address>& addresses);

} // namespace veskel
