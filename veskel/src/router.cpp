/*
 * Compiles the rules once and matches connections against them in order. IP-CIDR blocks become
 * sorted, merged ranges per family, IPv4 as 32-bit values and IPv6 as two 64-bit halves compared
 * lexicographically, so one templated merge and binary search serve both. route classifies the
 * target, then calls match; when match stops at a rule with a Need, route resolves the domain or
 * looks the program up and scans again from that same rule. After construction the rules are only
 * read.
 */
#include "router.h"

#include <algorithm>

#include "proto/text_util.h"
#include "system/process_lookup.h"
#include "transport/dns_resolver.h"

namespace veskel {

namespace asio = boost::asio;

namespace {

uint32_t v4Value(const std::array<uint8_t, 16>& bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Offsets 0 and 8 give the high and low halves of an IPv6 address.
uint64_t halfValue(const std::array<uint8_t, 16>& bytes, std::size_t offset) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value = value << 8 | bytes[offset + i];
    }
    return value;
}

// Mask of the host bits of a `bits`-wide value under a prefix of `prefix` bits.
uint64_t hostMask(int bits, int prefix) {
    // A prefix of zero or less means every bit is a host bit; the IPv6 low half passes prefix -
    // 64, negative below /64. 64 bits is special-cased because shifting by 64 is undefined.
    // Example: hostMask(32, 24) = 0xFF.
    if (prefix <= 0) {
        return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    }
    if (prefix >= bits) {
        return 0;
    }
    return (uint64_t{1} << (bits - prefix)) - 1;
}

} // namespace

IpRangeSet::IpRangeSet(const std::vector<IpBlock>& blocks) {
    for (const IpBlock& block : blocks) {
        if (block.isV4) {
            uint32_t mask = static_cast<uint32_t>(hostMask(32, block.prefixLength));
            uint32_t first = v4Value(block.bytes) & ~mask;
            _v4.push_back({first, first | mask});
        } else {
            uint64_t highMask = hostMask(64, block.prefixLength);
            uint64_t lowMask = hostMask(64, block.prefixLength - 64);
            Uint128 first{halfValue(block.bytes, 0) & ~highMask, halfValue(block.bytes, 8) & ~lowMask};
            _v6.push_back({first, {first.high | highMask, first.low | lowMask}});
        }
    }
    merge(_v4);
    merge(_v6);
}

template <typename Value> void IpRangeSet::merge(std::vector<Range<Value>>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Range<Value>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().last) {
            merged.back().last = std::max(merged.back().last, range.last);
        } else {
            merged.push_back(range);
        }
    }
    merged.shrink_to_fit();
    ranges = std::move(merged);
}

template <typename Value> bool IpRangeSet::find(const std::vector<Range<Value>>& ranges, Value value) {
    // The last range starting at or before the value is the only one that can hold it.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), value,
                                  [](const Value& v, const Range<Value>& range) { return v < range.first; });
    // An empty set or a value before the first range leaves after at begin, so the result is
    // false.
    return after != ranges.begin() && value <= std::prev(after)->last;
}

bool IpRangeSet::contains(const asio::ip::address& address) const {
    if (address.is_v4()) {
        return find(_v4, address.to_v4().to_uint());
    }
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return find(_v4, asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_uint());
    }
    auto bytes = v6.to_bytes();
    std::array<uint8_t, 16> value;
    std::copy(bytes.begin(), bytes.end(), value.begin());
    return find(_v6, Uint128{halfValue(value, 0), halfValue(value, 8)});
}

// Brackets are stripped only for parsing; a domain is built from the whole host, lower-cased, with
// trailing dots removed: "Example.COM." gives "example.com".
HostName classifyHost(std::string_view host) {
    HostName name;
    std::string_view literal = host;
    if (literal.starts_with('[') && literal.ends_with(']')) {
        literal = literal.substr(1, literal.size() - 2);
    }
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(literal), ec);
    if (!ec) {
        name.address = address;
        return name;
    }
    name.domain = toLower(host);
    while (name.domain.ends_with('.')) {
        name.domain.pop_back();
    }
    return name;
}

// The result is stored even when empty, so known() turns true and the lookup runs at most once.
asio::awaitable<void> ConnectionProgram::find() {
    if (!known()) {
        _path = co_await _find();
    }
}

const std::string& ConnectionProgram::path() const {
    // A static empty string lets the reference stay valid when no path was found.
    static const std::string unknown;
    return _path ? *_path : unknown;
}

// PROCESS-PATH values are normalised here once, so matching normalises only the connection's path.
Router::Router(const std::vector<RuleConfig>& rules, bool resolveDomains) : _resolveDomains(resolveDomains) {
    _rules.reserve(rules.size());
    for (const RuleConfig& rule : rules) {
        CompiledRule compiled{rule, std::nullopt};
        if (rule.kind == RuleKind::IpCidr) {
            compiled.ranges.emplace(rule.blocks);
            compiled.config.blocks.clear(); // the ranges replace them; thousands of blocks need not be kept twice
            compiled.config.blocks.shrink_to_fit();
        }
        if (rule.kind == RuleKind::ProcessPath || rule.kind == RuleKind::ProcessName) {
            _hasProgramRules = true;
            if (rule.kind == RuleKind::ProcessPath) {
                compiled.config.value = normalisePath(rule.value);
            }
        }
        _rules.push_back(std::move(compiled));
    }
}

// Keyword rules match any substring; suffix rules match the name itself or one ending in a dot
// plus the value, so "example.com" matches "a.example.com" but not "badexample.com".
bool Router::matchesDomain(const CompiledRule& rule, std::string_view domain) const {
    const std::string& value = rule.config.value;
    if (value.empty() || domain.empty()) {
        return false; // an empty list entry must not turn into a rule that catches every name
    }
    if (rule.config.kind == RuleKind::DomainKeyword) {
        return domain.find(value) != std::string_view::npos;
    }
    return domain == value ||
           (domain.size() > value.size() && domain.ends_with(value) && domain[domain.size() - value.size() - 1] == '.');
}

bool Router::matchesProgram(const CompiledRule& rule, const ConnectionProgram* program) {
    const std::string& value = rule.config.value;
    if (value.empty() || program == nullptr) {
        return false;
    }
    const std::string& path = program->path();
    if (path.empty()) {
        return false; // the program ended or is not ours to see: the other rules decide
    }
    // Path rules compare the normalised full path, name rules only its file name.
    return rule.config.kind == RuleKind::ProcessPath ? samePathText(normalisePath(path), value)
                                                     : samePathText(fileNameOf(path), value);
}

// Need is reset first, so it reads Nothing both on a match and on no match. A scan stops with a
// Need only when the caller passed need.
std::optional<std::size_t> Router::match(std::string_view domain, const std::vector<asio::ip::address>* addresses,
                                         std::size_t from, Need* need, const ConnectionProgram* program) const {
    if (need != nullptr) {
        *need = Need::Nothing;
    }
    for (std::size_t i = from; i < _rules.size(); ++i) {
        const CompiledRule& rule = _rules[i];
        switch (rule.config.kind) {
        case RuleKind::Final:
            return i;
        case RuleKind::DomainSuffix:
        case RuleKind::DomainKeyword:
            if (matchesDomain(rule, domain)) {
                return i;
            }
            break;
        case RuleKind::ProcessPath:
        case RuleKind::ProcessName:
            // An unknown program stops the scan before matching is tried, so the same rule is
            // checked again once the lookup is done.
            if (program != nullptr && !program->known() && !rule.config.value.empty() && need != nullptr) {
                *need = Need::Program;
                return i;
            }
            if (matchesProgram(rule, program)) {
                return i;
            }
            break;
        case RuleKind::IpCidr:
            // A domain without addresses either stops for resolution or, with resolution off,
            // skips the rule. An empty address list, such as after a failed lookup, matches
            // nothing.
            if (!domain.empty() && addresses == nullptr) {
                if (_resolveDomains && need != nullptr) {
                    *need = Need::Addresses;
                    return i;
                }
                break;
            }
            if (addresses != nullptr && std::any_of(addresses->begin(), addresses->end(), [&](const auto& address) {
                    return rule.ranges->contains(address);
                })) {
                return i;
            }
            break;
        }
    }
    return std::nullopt;
}

// An IP literal has an empty domain and its own address, so it never needs resolving.
asio::awaitable<const std::string*> Router::route(const Target& target, DnsResolver& resolver,
                                                  ConnectionProgram* program) const {
    HostName host = classifyHost(target.host);
    std::vector<asio::ip::address> addresses;
    bool resolved = host.domain.empty(); // an IP literal is its own address
    if (host.address) {
        addresses.push_back(*host.address);
    }
    Need need = Need::Nothing;
    auto found = match(host.domain, resolved ? &addresses : nullptr, 0, &need, program);
    // Each need is met at most once, so this ends after three scans.
    while (need != Need::Nothing) {
        if (need == Need::Addresses) {
            boost::system::error_code ec;
            // Errors are ignored: addresses may come back empty, but resolved is still set so no
            // IP-CIDR rule asks again.
            addresses = co_await resolver.resolve(host.domain, ec);
            resolved = true;
        } else {
            co_await program->find();
        }
        // A stop with a Need always returns an index, so *found is valid here. After resolving,
        // addresses are no longer null; after the lookup, known() holds; so neither need recurs.
        found = match(host.domain, resolved ? &addresses : nullptr, *found, &need, program);
    }
    // The pointer refers into _rules and stays valid as long as the Router.
    co_return found ? &_rules[*found].config.target : nullptr;
}

} // namespace veskel
