/*
 * Each call to resolve returns an IP literal directly. Otherwise it serves the name from the
 * cache, joins a lookup of the same name that is already running, or starts a new lookup and
 * caches its outcome. A lookup against servers spawns one detached ask coroutine for each question
 * and server. Those coroutines share a Lookup with the loop in resolveWithServers: they fill its
 * answers and cancel its wake timer, and the loop decides after each wake whether to ask another
 * server or stop. The system path works the same way, with a SystemLookup filled by askSystem.
 */
#include "transport/dns_resolver.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "deadline.h"
#include "engine_error.h"
#include "proto/dns_message.h"
#include "proto/text_util.h"
#include "system/logger.h"

namespace veskel {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Once the cache reaches this many entries, remember prunes it before adding a new one.
constexpr std::size_t cacheLimit = 4096;
// This caps how long answers are cached: a TTL of 86400 is cached for 600 s. It is also the
// starting value of the smallest-TTL search.
constexpr uint32_t longestCachedTtl = 600;
constexpr std::size_t largestUdpAnswer = 4096;
// The indices used for queries and Lookup::answers follow this order: 0 for AAAA and 1 for A.
constexpr std::array<DnsType, 2> askedTypes{DnsType::Aaaa, DnsType::A};

// The generator is seeded once per thread and truncated to the 16-bit query id.
uint16_t randomQueryId() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint16_t>(generator());
}

template <typename Socket> void closeQuietly(Socket& socket) noexcept {
    error_code ignored;
    socket.close(ignored);
}

// One name's questions in flight, shared with the coroutines that ask them; `wake` is cancelled whenever an answer
// comes or the last question fails, so the lookup can decide what to do next.
struct Lookup {
    explicit Lookup(const asio::any_io_executor& executor) : wake(executor) {}
    // Cancelling the timer wakes the loop in resolveWithServers early, so it re-checks its stop
    // conditions.
    void settle() { wake.cancel(); }
    bool complete() const { return answers[0] && answers[1]; }

    asio::steady_timer wake;
    std::array<std::optional<DnsAnswer>, askedTypes.size()> answers; // in the order of askedTypes
    // This is the time of the first usable answer of either family, and it starts the otherFamily
    // window.
    std::optional<Clock::time_point> firstAnswer;
    // The number of ask coroutines that have not yet finished.
    int pending = 0;
};

// Each question gets a fresh socket. The deadline closes that socket after `limit`, which ends the
// receive loop with an error.
asio::awaitable<std::vector<uint8_t>> exchangeUdp(const udp::endpoint& server, const std::vector<uint8_t>& query,
                                                  std::chrono::milliseconds limit, error_code& ec) {
    auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    socket.open(server.protocol(), ec);
    if (ec) {
        co_return std::vector<uint8_t>{};
    }
    Deadline deadline(executor, limit, [&socket]() noexcept { closeQuietly(socket); });
    co_await socket.async_send_to(asio::buffer(query), server, asio::redirect_error(asio::use_awaitable, ec));
    std::vector<uint8_t> reply(largestUdpAnswer);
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

// The connect opens the socket itself, so no explicit open is needed here.
asio::awaitable<std::vector<uint8_t>> exchangeTcp(const udp::endpoint& server, const std::vector<uint8_t>& query,
                                                  std::chrono::milliseconds limit, error_code& ec) {
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    Deadline deadline(executor, limit, [&socket]() noexcept { closeQuietly(socket); });
    co_await socket.async_connect(tcp::endpoint(server.address(), server.port()),
                                  asio::redirect_error(asio::use_awaitable, ec));
    // DNS over TCP prefixes each message with its length as a big-endian 16-bit value. For
    // example, a 300-byte query gets the bytes 0x01 0x2C in front.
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
    // If an earlier step failed, the length bytes are still zero, so the buffer is empty and no
    // read happens.
    std::vector<uint8_t> reply(static_cast<std::size_t>(lengthBytes[0] << 8 | lengthBytes[1]));
    if (!ec) {
        co_await asio::async_read(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return ec ? std::vector<uint8_t>{} : reply;
}

// Asks one server one question and records a usable answer, unless another server answered it first.
asio::awaitable<void> ask(std::shared_ptr<Lookup> lookup, udp::endpoint server, std::vector<uint8_t> query,
                          std::size_t typeIndex, std::chrono::milliseconds limit) {
    DnsType type = askedTypes[typeIndex];
    // This rebuilds the big-endian id from the query's first two bytes, so the parsed answer can
    // be checked against it.
    uint16_t id = static_cast<uint16_t>(query[0] << 8 | query[1]);
    error_code ec;
    auto reply = co_await exchangeUdp(server, query, limit, ec);
    auto answer = ec ? std::nullopt : parseDnsAnswer(reply, type);
    // A truncated UDP answer is asked again over TCP, with the same query and a fresh `limit`. One
    // ask can therefore take up to twice `limit`.
    if (answer && answer->truncated) {
        reply = co_await exchangeTcp(server, query, limit, ec);
        answer = ec ? std::nullopt : parseDnsAnswer(reply, type);
    }
    // Response code 0 (no error) and 3 (name does not exist) both count as answers. A name that
    // does not exist therefore ends the search instead of waiting for more servers.
    bool usable = answer && answer->id == id && (answer->responseCode == 0 || answer->responseCode == 3);
    // The first usable answer for each type wins; later answers from slower servers are dropped.
    if (usable && !lookup->answers[typeIndex]) {
        lookup->answers[typeIndex] = std::move(answer);
        // value_or keeps the earliest time if one is already set.
        lookup->firstAnswer = lookup->firstAnswer.value_or(Clock::now());
    }
    // Every ask settles, whether or not its answer was usable, so the loop can notice when nothing
    // is pending any more.
    --lookup->pending;
    lookup->settle();
}

// Shared between askSystem and resolveWithSystem. The shared pointer keeps it alive after the
// waiter has given up.
struct SystemLookup {
    explicit SystemLookup(const asio::any_io_executor& executor) : wake(executor) {}
    asio::steady_timer wake;
    std::vector<asio::ip::address> addresses;
    error_code error;
    bool finished = false;
};

// The system resolver runs on a thread of its own and cannot be interrupted; the lookup waits for it only as long
// as its budget allows.
asio::awaitable<void> askSystem(std::shared_ptr<SystemLookup> lookup, std::string host) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    error_code ec;
    auto results = co_await resolver.async_resolve(host, "", asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
        for (const auto& entry : results) {
            auto address = entry.endpoint().address();
            // The same address can come back in several entries. Each address is kept once, in the
            // order it was first seen.
            if (std::find(lookup->addresses.begin(), lookup->addresses.end(), address) == lookup->addresses.end()) {
                lookup->addresses.push_back(address);
            }
        }
    }
    lookup->error = ec;
    lookup->finished = true;
    lookup->wake.cancel();
}

} // namespace

// The order within each family is kept. For example, [a6, b6, c6, x4] becomes [a6, x4, b6, c6].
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

// A server whose address does not parse is left out. If none are left, every lookup goes to the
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
    // This strips brackets, so "[::1]" becomes "::1". Literals are returned without touching the
    // cache.
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    }
    error_code literalError;
    auto literal = asio::ip::make_address(host, literalError);
    if (!literalError) {
        co_return Addresses{literal};
    }
    // Names are lowercased so that differently cased spellings of one name share a cache entry and
    // an in-flight lookup.
    host = toLower(host);
    if (auto cached = _cache.find(host); cached != _cache.end()) {
        // A live failure entry returns its stored error and an empty list. An expired entry is
        // removed and the name is looked up again.
        if (cached->second.expiry > Clock::now()) {
            ec = cached->second.error;
            co_return cached->second.addresses;
        }
        _cache.erase(cached);
    }
    if (auto found = _inFlight.find(host); found != _inFlight.end()) {
        // One set of questions per name: wait for the lookup already asking, within its budget.
        std::shared_ptr<InFlight> shared = found->second;
        // The done timer never expires on its own, so only the cancellation in finish wakes this
        // loop; the loop re-checks `finished` after every wake.
        while (!shared->finished) {
            error_code ignored;
            co_await shared->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        ec = shared->error;
        co_return shared->addresses;
    }
    auto lookup = std::make_shared<InFlight>(_io);
    _inFlight.emplace(host, lookup);
    // `finished` is set before the cancel so that woken waiters see it. The name is removed from
    // _inFlight so that later askers go to the cache instead.
    auto finish = [&] {
        lookup->finished = true;
        _inFlight.erase(host);
        lookup->done.cancel();
    };
    try {
        lookup->addresses = co_await lookUp(host, lookup->error);
    } catch (...) {
        // If the lookup throws, its waiters are still woken, and they get an error.
        lookup->error = asio::error::operation_aborted; // the waiters must not wait for ever
        finish();
        throw;
    }
    finish();
    ec = lookup->error;
    co_return lookup->addresses;
}

// The timer expires at the largest time point, so it is a wait that only a cancel can end.
DnsResolver::InFlight::InFlight(asio::io_context& io) : done(io, asio::steady_timer::time_point::max()) {}

// Asks the servers (or the system) and caches the outcome.
asio::awaitable<std::vector<asio::ip::address>> DnsResolver::lookUp(const std::string& host, error_code& ec) {
    ec = {};
    // Only the system path leaves this value unchanged, so its answers are cached for 60 s.
    uint32_t ttl = 60;
    // Kept as an if/else: GCC 12 mishandles co_await inside a conditional expression.
    Addresses addresses;
    if (_servers.empty()) {
        addresses = co_await resolveWithSystem(host, ec);
    } else {
        addresses = co_await resolveWithServers(host, ttl, ec);
    }
    // A lookup that succeeds with no addresses is treated as a failure.
    if (!ec && addresses.empty()) {
        ec = EngineError::NoAddress;
    }
    if (ec) {
        _logger.debug("dns: ", host, ": ", ec.message());
        // A failure is cached for failureLifetime, which is 10 s by default, so repeated requests
        // for the name fail fast.
        remember(host, {{}, ec, Clock::now() + _timings.failureLifetime});
        co_return Addresses{};
    }
    addresses = interleaveFamilies(addresses);
    auto lifetime = std::chrono::seconds(std::min(ttl, longestCachedTtl));
    remember(host, {addresses, {}, Clock::now() + lifetime});
    co_return addresses;
}

// Expired entries are dropped first. If the cache is still full, it is emptied. Storing a name
// that is already cached replaces its entry.
void DnsResolver::remember(const std::string& host, CacheEntry entry) {
    if (_cache.size() >= cacheLimit) {
        auto now = Clock::now();
        std::erase_if(_cache, [now](const auto& item) { return item.second.expiry <= now; });
    }
    if (_cache.size() >= cacheLimit) {
        _cache.clear(); // a cache full of live names is rare and refills quickly
    }
    _cache[host] = std::move(entry);
}

asio::awaitable<std::vector<asio::ip::address>> DnsResolver::resolveWithSystem(const std::string& host,
                                                                               error_code& ec) {
    auto lookup = std::make_shared<SystemLookup>(_io.get_executor());
    asio::co_spawn(_io, askSystem(lookup, host), asio::detached);
    // The expiry is set after spawning, and the finished check below skips the wait if askSystem
    // has already completed.
    lookup->wake.expires_after(_timings.budget);
    if (!lookup->finished) {
        error_code ignored;
        co_await lookup->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // When the budget runs out, the resolver thread keeps running, and its result lands in a
    // SystemLookup that no one reads.
    if (!lookup->finished) {
        ec = asio::error::timed_out;
        co_return Addresses{};
    }
    ec = lookup->error;
    co_return lookup->addresses;
}

asio::awaitable<std::vector<asio::ip::address>> DnsResolver::resolveWithServers(const std::string& host, uint32_t& ttl,
                                                                                error_code& ec) {
    std::array<std::vector<uint8_t>, askedTypes.size()> queries;
    for (std::size_t i = 0; i < askedTypes.size(); ++i) {
        // Each question carries its own random id. A name that cannot be encoded fails the lookup
        // as not found.
        auto query = encodeDnsQuery(randomQueryId(), host, askedTypes[i]);
        if (!query) {
            ec = asio::error::host_not_found;
            co_return Addresses{};
        }
        queries[i] = std::move(*query);
    }
    auto lookup = std::make_shared<Lookup>(_io.get_executor());
    const Clock::time_point budgetEnd = Clock::now() + _timings.budget;
    std::size_t nextServer = 0;
    Clock::time_point nextServerAt = Clock::now();
    for (;;) {
        Clock::time_point now = Clock::now();
        // The next server is asked once the stagger delay has passed, or at once if every earlier
        // question has already finished. With the default timings, servers start at 0, 400 and 800
        // ms while no answer arrives.
        if (nextServer < _servers.size() && (now >= nextServerAt || lookup->pending == 0)) {
            for (std::size_t i = 0; i < askedTypes.size(); ++i) {
                ++lookup->pending;
                asio::co_spawn(_io, ask(lookup, _servers[nextServer], queries[i], i, _timings.query), asio::detached);
            }
            ++nextServer;
            nextServerAt = now + _timings.nextServer;
        }
        std::optional<Clock::time_point> otherFamilyEnd;
        // Once either family has answered, the other family gets at most otherFamily more time.
        if (lookup->firstAnswer) {
            otherFamilyEnd = *lookup->firstAnswer + _timings.otherFamily;
        }
        // Exhausted means every server has been asked and every ask has finished.
        bool exhausted = lookup->pending == 0 && nextServer == _servers.size();
        if (lookup->complete() || exhausted || now >= budgetEnd || (otherFamilyEnd && now >= *otherFamilyEnd)) {
            break;
        }
        // The loop sleeps until the earliest of the budget's end, the next server's turn and the
        // end of the other-family window. Each ask's settle interrupts the sleep early, and the
        // cancellation error is expected.
        Clock::time_point until = budgetEnd;
        if (nextServer < _servers.size()) {
            until = std::min(until, nextServerAt);
        }
        if (otherFamilyEnd) {
            until = std::min(until, *otherFamilyEnd);
        }
        lookup->wake.expires_at(until);
        error_code ignored;
        co_await lookup->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    Addresses addresses;
    bool answered = false;
    // Only answers that carry addresses lower the TTL. For example, AAAA with a TTL of 300 and A
    // with a TTL of 30 give 30. Answers without addresses leave the list empty, which lookUp turns
    // into NoAddress.
    uint32_t smallestTtl = longestCachedTtl;
    for (const auto& answer : lookup->answers) {
        if (!answer) {
            continue;
        }
        answered = true;
        addresses.insert(addresses.end(), answer->addresses.begin(), answer->addresses.end());
        if (!answer->addresses.empty()) {
            smallestTtl = std::min(smallestTtl, answer->ttlSeconds);
        }
    }
    // An empty list is returned as a failure only if no question got a usable answer. The asks
    // still running keep the Lookup alive through their shared pointers.
    if (!answered) {
        _logger.debug("dns: no server answered for ", host);
        ec = EngineError::DnsFailure;
        co_return Addresses{};
    }
    ttl = smallestTtl;
    co_return addresses;
}

} // namespace veskel
