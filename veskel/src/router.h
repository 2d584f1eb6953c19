// Chooses the outbound of a connection: the [Rule] lines in order, the first that matches wins.
// Built once per engine; matching is read-only and needs no lock.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "proto/config.h"
#include "stream.h"

namespace veskel {

class DnsResolver;

// The address blocks of one IP-CIDR rule as sorted, merged ranges, so a lookup is one binary search.
class IpRangeSet {
public:
    explicit IpRangeSet(const std::vector<IpBlock>& blocks);
    bool contains(const boost::asio::ip::address& address) const;

private:
    struct Uint128 {
        uint64_t high = 0;
        uint64_t low = 0;
        auto operator<=>(const Uint128&) const = default;
    };
    template <typename Value> struct Range {
        Value first;
        Value last;
    };
    template <typename Value> static void merge(std::vector<Range<Value>>& ranges);
    template <typename Value> static bool find(const std::vector<Range<Value>>& ranges, Value value);

    std::vector<Range<uint32_t>> _v4;
    std::vector<Range<Uint128>> _v6;
};

// The program behind one client connection, found at most once and only when a PROCESS-* rule is reached, so a
// configuration without such rules never looks. Belongs to its session; used on the engine's thread.
class ConnectionProgram {
public:
    // Looks the program up; completes with its full path, empty when it could not be found.
    using Finder = std::function<boost::asio::awaitable<std::string>()>;

    ConnectionProgram() = default; // nobody to ask: program rules never match
    explicit ConnectionProgram(Finder find) : _find(std::move(find)) {}

    // Whether path() can be read: the lookup is done, or there is nobody to ask.
    bool known() const { return !_find || _path; }
    boost::asio::awaitable<void> find();
    // The program's full path; empty when it could not be found or was not looked up.
    const std::string& path() const;

private:
    Finder _find;
    std::optional<std::string> _path;
};

class Router {
public:
    // With `resolveDomains`, a domain target is resolved when an IP-CIDR rule is reached, so that rule can match.
    Router(const std::vector<RuleConfig>& rules, bool resolveDomains);

    // What the scan stopped for at the rule it returned: nothing (the rule matches), or what the caller must find
    // before it scans again from that rule.
    enum class Need { Nothing, Addresses, Program };

    // The index of the first matching rule, or nullopt. For a domain target `addresses` are its resolved
    // addresses, or nullptr when not resolved yet: the scan then stops at the first IP-CIDR rule and reports
    // Need::Addresses. PROCESS-* rules ask `program`: one not looked up yet stops the scan with Need::Program; they
    // match nothing without a program, when it is unknown, or without `need` to report what is missing.
    std::optional<std::size_t> match(std::string_view domain, const std::vector<boost::asio::ip::address>* addresses,
                                     std::size_t from = 0, Need* need = nullptr,
                                     const ConnectionProgram* program = nullptr) const;

    // The target name of the first matching rule, or nullptr when none matches. Resolves through `resolver` and
    // looks the program up when needed; a failed resolution only means the IP-CIDR rules do not match, an unknown
    // program that the program rules do not. `program` outlives the call.
    boost::asio::awaitable<const std::string*> route(const Target& target, DnsResolver& resolver,
                                                     ConnectionProgram* program = nullptr) const;

    // Whether some rule routes by program, so that connections need to know theirs.
    bool hasProgramRules() const { return _hasProgramRules; }

    const RuleConfig& rule(std::size_t index) const { return _rules[index].config; }

private:
    struct CompiledRule {
        RuleConfig config;
        std::optional<IpRangeSet> ranges;
    };

    bool matchesDomain(const CompiledRule& rule, std::string_view domain) const;
    static bool matchesProgram(const CompiledRule& rule, const ConnectionProgram* program);

    std::vector<CompiledRule> _rules;
    bool _resolveDomains;
    bool _hasProgramRules = false;
};

// The lower-case host without a trailing dot, and its address when it is an IP literal ("[::1]" too).
struct HostName {
    std::string domain; // empty for IP literals
    std::optional<boost::asio::ip::address> address;
};
HostName classifyHost(std::string_view host);

} // namespace veskel
