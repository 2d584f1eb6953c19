/*
 * Resolves host names for the engine. IP literals, including bracketed IPv6, come back at once and
 * uncached; other names are lowercased and served from a per-name cache while fresh. Otherwise
 * they go to the configured servers in order, or to the system resolver when no server address
 * parsed. Each server is asked for AAAA and then A over UDP, and again over TCP when a reply is
 * truncated; the first server that answers either query is used. Its smallest record TTL, capped
 * at 600 seconds, sets the cache lifetime. Results are interleaved by family before caching, and
 * every exchange is bounded by a Deadline that closes its socket after the query timeout.
 */
#include "dns_resolver.h"

#include <algorithm>
#include <random>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "deadline.h"
#include "dns_message.h"
#include "engine_error.h"
#include "logger.h"
#include "text_util.h"

namespace veskel {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// Once this many names are cached, remember empties the whole map before adding the new one.
constexpr std::size_t cacheLimit = 4096;
// Caps every cache lifetime and seeds smallestTtl: a record TTL of 3600 is cached for 600 s.
constexpr uint32_t longestCachedTtl = 600;
// Size of the receive buffer for one UDP reply; the vector is shrunk to the bytes actually
// received.
constexpr std::size_t largestUdpAnswer = 4096;

// Each thread keeps its own generator, seeded once, so no lock is needed; the low 16 bits become
// the id a reply must echo.
uint16_t randomQueryId() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint16_t>(generator());
}

} // namespace

// Each family keeps its order, and one of each is taken per round: [v4a, v4b, v6a] gives [v6a,
// v4a, v4b], the longer family's surplus going last.
std::vector<asio::ip::address> interleaveFamilies(const std::vector<asio::ip::address>& addresses) {
    std::vector<asio::ip::address> v6;
    std::vector<asio::ip::address> v4;
    for (const auto& address : addresses) {
        (address.is_v6() ? v6 : v4).push_back(address);
    }
    std::vector<asio::ip::address> result;
    for (std::size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < v6.size()) {
            result.push_back(v6[i]);
        }
        if (i < v4.size()) {
            result.push_back(v4[i]);
        }
    }
    return result;
}

// A server whose address does not parse is skipped without a log; if none parse, resolve uses the
// system resolver.
DnsResolver::DnsResolver(asio::io_context& io, const std::vector<DnsServer>& servers, Logger& logger)
    : _io(io), _logger(logger) {
    for (const DnsServer& server : servers) {
        error_code ec;
        auto address = asio::ip::make_address(server.address, ec);
        if (!ec) {
            _servers.emplace_back(address, server.port);
        }
    }
}

asio::awaitable<std::vector<asio::ip::address>> DnsResolver::resolve(std::string host, error_code& ec) {
    ec = {};
    // Strips the brackets of a URL-style IPv6 host so that "[::1]" parses as a literal.
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    }
    error_code literalError;
    auto literal = asio::ip::make_address(host, literalError);
    if (!literalError) {
        co_return Addresses{literal};
    }
    // One cache entry serves "Example.COM" and "example.com"; an expired entry is erased and the
    // name asked again.
    host = toLower(host);
    if (auto cached = _cache.find(host); cached != _cache.end()) {
        if (cached->second.expiry > std::chrono::steady_clock::now()) {
            co_return cached->second.addresses;
        }
        _cache.erase(cached);
    }
    // Cache lifetime for system-resolver answers, which carry no TTL; resolveWithServers
    // overwrites it.
    uint32_t ttl = 60;
    // Kept as an if/else: GCC 12 mishandles co_await inside a conditional expression.
    Addresses addresses;
    if (_servers.empty()) {
        addresses = co_await resolveWithSystem(host, ec);
    } else {
        addresses = co_await resolveWithServers(host, ttl, ec);
    }
    // A lookup that succeeded without addresses, such as a name-does-not-exist reply, becomes
    // NoAddress; failures are never cached.
    if (!ec && addresses.empty()) {
        ec = EngineError::NoAddress;
    }
    if (ec) {
        _logger.debug("dns: ", host, ": ", ec.message());
        co_return Addresses{};
    }
    addresses = interleaveFamilies(addresses);
    remember(host, addresses, ttl);
    co_return addresses;
}

void DnsResolver::remember(const std::string& host, const Addresses& addresses, uint32_t ttlSeconds) {
    if (_cache.size() >= cacheLimit) {
        _cache.clear(); // simple bound; a full cache is rare and refills quickly
    }
    // A TTL of 30 caches for 30 s; a TTL of 0 sets expiry to now, so the next lookup asks again.
    auto lifetime = std::chrono::seconds(std::min(ttlSeconds, longestCachedTtl));
    _cache[host] = {addresses, std::chrono::steady_clock::now() + lifetime};
}

asio::awaitable<std::vector<asio::ip::address>> DnsResolver::resolveWithSystem(const std::string& host,
                                                                               error_code& ec) {
    // Uses an empty service name; the loop below drops repeated addresses, so each address appears
    // once.
    tcp::resolver resolver(_io);
    auto results = co_await resolver.async_resolve(host, "", asio::redirect_error(asio::use_awaitable, ec));
    Addresses addresses;
    if (!ec) {
        for (const auto& entry : results) {
            auto address = entry.endpoint().address();
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
                addresses.push_back(address);
            }
        }
    }
    co_return addresses;
}

asio::awaitable<std::vector<asio::ip::address>> DnsResolver::resolveWithServers(const std::string& host, uint32_t& ttl,
                                                                                error_code& ec) {
    // Servers are tried in configured order; a server whose answers were both usable but empty
    // still ends the search.
    for (const udp::endpoint& server : _servers) {
        Addresses addresses;
        bool answered = false;
        uint32_t smallestTtl = longestCachedTtl;
        for (DnsType type : {DnsType::Aaaa, DnsType::A}) {
            uint16_t id = randomQueryId();
            auto query = encodeDnsQuery(id, host, type);
            // When the query cannot be encoded no server can be asked, so the whole lookup ends
            // here with host_not_found.
            if (!query) {
                ec = asio::error::host_not_found;
                co_return Addresses{};
            }
            error_code exchangeError;
            auto reply = co_await exchangeUdp(server, *query, exchangeError);
            auto answer = exchangeError ? std::nullopt : parseDnsAnswer(reply, type);
            // A truncated UDP answer is asked again over TCP, which has no such size limit; a TCP
            // failure leaves no answer for this type.
            if (answer && answer->truncated) {
                reply = co_await exchangeTcp(server, *query, exchangeError);
                answer = exchangeError ? std::nullopt : parseDnsAnswer(reply, type);
            }
            // Response code 0 is success and 3 is name-does-not-exist; both count as an answer,
            // while a wrong id or any other code counts as none.
            if (!answer || answer->id != id || (answer->responseCode != 0 && answer->responseCode != 3)) {
                continue;
            }
            answered = true;
            addresses.insert(addresses.end(), answer->addresses.begin(), answer->addresses.end());
            // Only answers with addresses lower the TTL, so an empty AAAA answer does not shorten
            // the caching of the A addresses.
            if (!answer->addresses.empty()) {
                smallestTtl = std::min(smallestTtl, answer->ttlSeconds);
            }
        }
        if (answered) {
            ttl = smallestTtl;
            co_return addresses;
        }
        _logger.debug("dns: server ", server, " gave no answer for ", host);
    }
    // Reached only when no server answered either query.
    ec = EngineError::DnsFailure;
    co_return Addresses{};
}

asio::awaitable<std::vector<uint8_t>> DnsResolver::exchangeUdp(const udp::endpoint& server,
                                                               const std::vector<uint8_t>& query, error_code& ec) {
    udp::socket socket(_io);
    socket.open(server.protocol(), ec);
    if (ec) {
        co_return std::vector<uint8_t>{};
    }
    // Closing the socket at the deadline makes the pending send or receive fail, which ends the
    // loop below.
    Deadline deadline(socket.get_executor(), _queryTimeout, [&socket] { socket.close(); });
    co_await socket.async_send_to(asio::buffer(query), server, asio::redirect_error(asio::use_awaitable, ec));
    std::vector<uint8_t> reply(largestUdpAnswer);
    // Keeps reading until a matching datagram or an error, so a stray packet does not end the wait
    // early.
    while (!ec) {
        udp::endpoint sender;
        std::size_t size = co_await socket.async_receive_from(asio::buffer(reply), sender,
                                                              asio::redirect_error(asio::use_awaitable, ec));
        // Only the asked server may answer; anything else is ignored rather than trusted.
        if (!ec && sender == server && size >= 2 && reply[0] == query[0] && reply[1] == query[1]) {
            reply.resize(size);
            co_return reply;
        }
    }
    co_return std::vector<uint8_t>{};
}

asio::awaitable<std::vector<uint8_t>> DnsResolver::exchangeTcp(const udp::endpoint& server,
                                                               const std::vector<uint8_t>& query, error_code& ec) {
    tcp::socket socket(_io);
    Deadline deadline(socket.get_executor(), _queryTimeout, [&socket] { socket.close(); });
    co_await socket.async_connect(tcp::endpoint(server.address(), server.port()),
                                  asio::redirect_error(asio::use_awaitable, ec));
    // DNS over TCP prefixes the message with its length, two bytes big-endian: a 40-byte query
    // gets 0x00 0x28.
    std::vector<uint8_t> framed(query.size() + 2);
    framed[0] = static_cast<uint8_t>(query.size() >> 8);
    framed[1] = static_cast<uint8_t>(query.size() & 0xff);
    std::copy(query.begin(), query.end(), framed.begin() + 2);
    if (!ec) {
        co_await asio::async_write(socket, asio::buffer(framed), asio::redirect_error(asio::use_awaitable, ec));
    }
    uint8_t lengthBytes[2] = {};
    if (!ec) {
        co_await asio::async_read(socket, asio::buffer(lengthBytes), asio::redirect_error(asio::use_awaitable, ec));
    }
    // After an earlier error lengthBytes stay zero, so the vector is empty and no read is
    // attempted.
    std::vector<uint8_t> reply(static_cast<std::size_t>(lengthBytes[0] << 8 | lengthBytes[1]));
    if (!ec) {
        co_await asio::async_read(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return ec ? std::vector<uint8_t>{} : reply;
}

} // namespace veskel
