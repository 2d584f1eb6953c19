// Turns host names into addresses: through the configured DNS servers (plain DNS over UDP, TCP when the answer
// is truncated) or, with none configured, the system resolver. The AAAA and A questions go out together; the next
// server is asked when the one before has not answered within a short delay; one name's lookup never takes longer
// than its budget. Answers are cached for their TTL, failures for a short while. Lookups of one name at the same
// time share one set of questions.
// Used on the engine's io_context thread only.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "proto/config.h"

namespace veskel {

class Logger;

struct DnsTimings {
    std::chrono::milliseconds query{2500};      // one question to one server
    std::chrono::milliseconds nextServer{400};  // silence before the next server is asked too
    std::chrono::milliseconds otherFamily{400}; // wait for the other address family once one has answered
    std::chrono::milliseconds budget{3000};     // the whole lookup of one name
    std::chrono::seconds failureLifetime{10};   // how long a failed name is not asked again
};

class DnsResolver {
public:
    DnsResolver(boost::asio::io_context& io, const std::vector<DnsServer>& servers, Logger& logger);

    // IP literals come back as they are; IPv6 and IPv4 addresses of a name are interleaved, IPv6 first.
    boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolve(std::string host,
                                                                          boost::system::error_code& ec);

    void setTimings(const DnsTimings& timings) { _timings = timings; }

private:
    using Addresses = std::vector<boost::asio::ip::address>;
    // A lookup in progress; later askers of the same name wait on `done` (cancelled when it finishes).
    struct InFlight {
        explicit InFlight(boost::asio::io_context& io);
        boost::asio::steady_timer done;
        Addresses addresses;
        boost::system::error_code error;
        bool finished = false;
    };
    struct CacheEntry {
        Addresses addresses; // empty: the name failed
        boost::system::error_code error;
        std::chrono::steady_clock::time_point expiry;
    };

    boost::asio::awaitable<Addresses> lookUp(const std::string& host, boost::system::error_code& ec);
    boost::asio::awaitable<Addresses> resolveWithServers(const std::string& host, uint32_t& ttl,
                                                         boost::system::error_code& ec);
    boost::asio::awaitable<Addresses> resolveWithSystem(const std::string& host, boost::system::error_code& ec);
    void remember(const std::string& host, CacheEntry entry);

    boost::asio::io_context& _io;
    std::vector<boost::asio::ip::udp::endpoint> _servers;
    Logger& _logger;
    std::map<std::string, CacheEntry> _cache;
    std::map<std::string, std::shared_ptr<InFlight>> _inFlight;
    DnsTimings _timings;
};

// Interleaves IPv6 and IPv4 addresses, IPv6 first, so a dead address family costs one attempt, not all.
std::vector<boost::asio::ip::address> interleaveFamilies(const std::vector<boost::asio::ip::address>& addresses);

} // namespace veskel
