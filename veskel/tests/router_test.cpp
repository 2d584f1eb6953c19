/*
 * Tests the IP range set and the rule router. For the range set, it checks membership in merged
 * CIDR blocks. For the router, it checks first-match order across domain, IP, program and final
 * rules, and when matching pauses to ask for addresses or the connection's program. match is the
 * synchronous step: it takes the domain and any known addresses, and reports through optional
 * out-parameters what it still needs. route is the coroutine that does the lookups, addresses
 * through a DnsResolver and the program through a ConnectionProgram. The route tests run it on an
 * io_context until its completion handler stops the loop.
 */
#include "router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "proto/text_util.h"
#include "system/logger.h"
#include "transport/dns_resolver.h"

namespace veskel {
namespace {

namespace asio = boost::asio;

// Parses each CIDR text. Every text here must parse, as the result is dereferenced directly.
std::vector<IpBlock> blocks(std::initializer_list<const char*> texts) {
    std::vector<IpBlock> result;
    for (const char* text : texts) {
        result.push_back(*parseIpBlock(text));
    }
    return result;
}

struct RangeCase {
    const char* address;
    bool inside;
};

TEST(IpRangeSet, findsAddressesInsideMergedOverlappingBlocks) {
    IpRangeSet set(blocks({"1.0.2.0/23", "1.0.1.0/24", "10.0.0.0/8", "10.1.0.0/16", "0.0.0.0/32", "255.255.255.255/32",
                           "2001:db8::/32", "2001:db8:1::/48", "::1/128", "fe80::1:2/127"}));
    const RangeCase cases[] = {
        {"1.0.1.0", true},
        {"1.0.3.255", true},
        {"1.0.0.255", false},
        {"1.0.4.0", false},
        {"10.255.255.255", true},
        {"11.0.0.0", false},
        {"0.0.0.0", true},
        {"0.0.0.1", false},
        {"255.255.255.255", true},
        {"255.255.255.254", false},
        {"2001:db8:ffff::1", true},
        {"2001:db9::", false},
        {"::1", true},
        {"::2", false},
        {"fe80::1:3", true},
        {"fe80::1:4", false},
        {"::ffff:10.2.3.4", true}, // an IPv4-mapped address is its IPv4 address
    };
    for (const RangeCase& c : cases) {
        EXPECT_EQ(set.contains(asio::ip::make_address(c.address)), c.inside) << c.address;
    }
}

TEST(IpRangeSet, wholeAddressSpacesAndHostBitsInBlocks) {
    IpRangeSet all(blocks({"0.0.0.0/0", "::/0"}));
    EXPECT_TRUE(all.contains(asio::ip::make_address("203.0.113.9")));
    EXPECT_TRUE(all.contains(asio::ip::make_address("ffff::1")));
    IpRangeSet hostBits(blocks({"192.168.1.77/24"})); // written with host bits set, still the whole /24
    EXPECT_TRUE(hostBits.contains(asio::ip::make_address("192.168.1.1")));
    // A set built from no blocks contains nothing.
    EXPECT_FALSE(IpRangeSet({}).contains(asio::ip::make_address("192.168.1.1")));
}

std::vector<RuleConfig> rules() {
    // Builds one rule; the IP blocks matter only for IpCidr rules.
    auto rule = [](RuleKind kind, std::string value, std::string target, std::vector<IpBlock> ipBlocks = {}) {
        RuleConfig config;
        config.kind = kind;
        config.value = std::move(value);
        config.target = std::move(target);
        config.blocks = std::move(ipBlocks);
        return config;
    };
    // The empty suffix and keyword rules come first and must match no host, since the cases below
    // reach later rules. Index 2 is the first IP rule, and the rule after Final is never reached.
    return {
        rule(RuleKind::DomainSuffix, "", "EmptySuffix"),
        rule(RuleKind::DomainKeyword, "", "EmptyKeyword"),
        rule(RuleKind::IpCidr, "", "China", blocks({"1.0.1.0/24", "240e::/20"})),
        rule(RuleKind::DomainSuffix, "example.com", "Suffix"),
        rule(RuleKind::DomainKeyword, "goog", "Keyword"),
        rule(RuleKind::DomainSuffix, "ogle.com", "LaterSuffix"),
        rule(RuleKind::IpCidr, "", "Private", blocks({"10.0.0.0/8"})),
        rule(RuleKind::Final, "", "Final"),
        rule(RuleKind::DomainSuffix, "after.final", "Unreachable"),
    };
}

struct RouteCase {
    const char* host;
    const char* resolvedTo; // nullptr: not resolved
    const char* target;
};

TEST(Router, firstMatchingRuleWinsForEachKind) {
    Router router(rules(), false);
    const RouteCase cases[] = {
        {"example.com", nullptr, "Suffix"},
        {"www.Example.COM.", nullptr, "Suffix"},
        {"badexample.com", nullptr, "Final"}, // suffixes match on label boundaries only
        {"example.com.evil", nullptr, "Final"},
        {"google.com", nullptr, "Keyword"}, // the keyword rule comes before the suffix "ogle.com"
        {"bogle.com", nullptr, "Final"},
        {"www.ogle.com", nullptr, "LaterSuffix"},
        {"1.0.1.200", nullptr, "China"},
        {"240e:1::1", nullptr, "China"},
        {"[240e:1::1]", nullptr, "China"},
        {"10.9.8.7", nullptr, "Private"},
        {"8.8.8.8", nullptr, "Final"},
        {"after.final", nullptr, "Final"},
        {"cn.example.net", "1.0.1.9", "China"},
        {"lan.example.net", "10.0.0.1", "Private"},
    };
    for (const RouteCase& c : cases) {
        // classifyHost separates an IP literal, bracketed IPv6 included, into address, leaving
        // other names as a domain.
        HostName host = classifyHost(c.host);
        std::vector<asio::ip::address> addresses;
        if (host.address) {
            addresses.push_back(*host.address);
        } else if (c.resolvedTo != nullptr) {
            addresses.push_back(asio::ip::make_address(c.resolvedTo));
        }
        // Addresses are known for a literal or a simulated resolution. Otherwise nullptr tells
        // match they are unknown, and with resolution off the IP rules are passed over.
        bool known = host.address || c.resolvedTo != nullptr;
        auto found = router.match(host.domain, known ? &addresses : nullptr);
        ASSERT_TRUE(found) << c.host;
        EXPECT_EQ(router.rule(*found).target, c.target) << c.host;
    }
}

TEST(Router, stopsAtTheFirstIpRuleToAskForResolutionOnlyWhenEnabled) {
    Router::Need need = Router::Need::Nothing;
    Router resolving(rules(), true);
    // With resolution on and no addresses, the scan stops at the first IP rule, index 2. need
    // reports that addresses are wanted before it can go further.
    auto found = resolving.match("unknown.example.org", nullptr, 0, &need);
    ASSERT_TRUE(found);
    EXPECT_EQ(need, Router::Need::Addresses);
    EXPECT_EQ(*found, 2u);
    // A domain rule before the first IP rule still decides without resolving.
    Router domainFirst({rules()[3], rules()[2], rules()[7]}, true);
    found = domainFirst.match("www.example.com", nullptr, 0, &need);
    EXPECT_EQ(need, Router::Need::Nothing);
    EXPECT_EQ(domainFirst.rule(*found).target, "Suffix");

    Router plain(rules(), false);
    found = plain.match("unknown.example.org", nullptr, 0, &need);
    EXPECT_EQ(need, Router::Need::Nothing);
    EXPECT_EQ(plain.rule(*found).target, "Final");
}

std::vector<RuleConfig> programRules() {
    auto rule = [](RuleKind kind, std::string value, std::string target) {
        RuleConfig config;
        config.kind = kind;
        config.value = std::move(value);
        config.target = std::move(target);
        return config;
    };
    // Empty-valued program rules sit before the real ones. The cases below show ProcessPath
    // comparing the whole path and ProcessName the last path component.
    return {
        rule(RuleKind::DomainSuffix, "early.example", "Early"), rule(RuleKind::ProcessName, "", "EmptyName"),
        rule(RuleKind::ProcessPath, "", "EmptyPath"),           rule(RuleKind::ProcessPath, "/opt/a/curl", "ByPath"),
        rule(RuleKind::ProcessName, "curl", "ByName"),          rule(RuleKind::Final, "", "Final"),
    };
}

// The program is looked up once, and only when a program rule is reached; an unknown program (it ended, not ours
// to see) lets the later rules decide.
TEST(Router, programRulesAskForTheProgramOnlyWhenReached) {
    struct Case {
        const char* host;
        const char* program; // nullptr: no way to find it
        const char* target;
        int lookups;
    };
    // A trailing slash, different case, an extra suffix and an empty path match neither rule,
    // while a bare "curl" matches by name. An early domain match, or no way to find the program,
    // costs no lookup.
    const Case cases[] = {
        {"site.example", "/opt/a/curl", "ByPath", 1},
        {"site.example", "/opt/b/curl", "ByName", 1},
        {"site.example", "/opt/a/curl/", "Final", 1},
        {"site.example", "/opt/a/Curl", "Final", 1}, // exact on Linux
        {"site.example", "/opt/a/curl-x", "Final", 1},
        {"site.example", "curl", "ByName", 1},
        {"site.example", "", "Final", 1},
        {"early.example", "/opt/a/curl", "Early", 0},
        {"site.example", nullptr, "Final", 0},
    };
    asio::io_context io;
    Logger logger("");
    DnsResolver resolver(io, {}, logger);
    Router router(programRules(), false);
    EXPECT_TRUE(router.hasProgramRules());
    for (const Case& c : cases) {
        int lookups = 0;
        std::string path = c.program != nullptr ? c.program : "";
        // The lookup counts its calls, so the test sees whether the two route calls share one
        // lookup.
        ConnectionProgram program =
            c.program == nullptr ? ConnectionProgram() : ConnectionProgram([&]() -> asio::awaitable<std::string> {
                ++lookups;
                co_return path;
            });
        // A second connection step (an HTTP request on the same client connection) asks again without a lookup.
        std::vector<std::string> targets;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                Target target{c.host, 443};
                for (int step = 0; step < 2; ++step) {
                    // The second call must reuse the program found by the first rather than look
                    // it up again.
                    const std::string* name = co_await router.route(target, resolver, &program);
                    targets.push_back(name != nullptr ? *name : "(none)");
                }
            },
            [&](std::exception_ptr) { io.stop(); });
        // The previous iteration stopped the context, and a stopped context runs nothing until
        // restart.
        io.restart();
        io.run_for(std::chrono::seconds(5));
        EXPECT_EQ(targets, std::vector<std::string>(2, c.target)) << c.host << " " << path;
        EXPECT_EQ(lookups, c.lookups) << c.host << " " << path;
    }
    EXPECT_FALSE(Router(rules(), false).hasProgramRules());
}

// The scan stops at the first program rule until the program is known, and only when the caller can look it up.
TEST(Router, aProgramNotLookedUpYetStopsTheScanAtTheFirstProgramRule) {
    Router router(programRules(), false);
    ConnectionProgram program([]() -> asio::awaitable<std::string> { co_return "/opt/a/curl"; });
    Router::Need need = Router::Need::Nothing;
    // The empty program rules match nothing and need no lookup. The scan therefore passes them and
    // stops at ByPath, index 3, asking for the program.
    auto found = router.match("site.example", nullptr, 0, &need, &program);
    ASSERT_TRUE(found);
    EXPECT_EQ(need, Router::Need::Program);
    EXPECT_EQ(router.rule(*found).target, "ByPath"); // the empty-valued program rules before it match nothing
    // Without a need out-parameter the caller cannot look the program up, so the program rules are
    // skipped and Final decides.
    found = router.match("site.example", nullptr, 0, nullptr, &program);
    ASSERT_TRUE(found);
    EXPECT_EQ(router.rule(*found).target, "Final");
}

TEST(Router, noRuleMatchesWithoutFinal) {
    Router router({rules()[3]}, false);
    // With no Final rule, a host that matches nothing gives an empty result.
    EXPECT_FALSE(router.match("other.org", nullptr));
}

// A name the DNS servers never answer costs the lookup budget, then goes on through the rules as a name: the IP
// rules do not match it, the rules after them still can.
TEST(Router, aNameThatCannotBeResolvedGoesOnThroughTheRules) {
    asio::io_context io;
    Logger logger("");
    // Bound on loopback and never read, so queries sent to it get no answer.
    asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    DnsResolver resolver(io, {{"127.0.0.1", silent.local_endpoint().port()}}, logger);
    // Limits the time spent on the unanswered lookup to 500 ms.
    resolver.setTimings({.budget = std::chrono::milliseconds(500)});
    // Fields in order are kind, value, blocks, target. This rule covers every IPv4 and IPv6
    // address, yet it cannot match a name that has no addresses.
    RuleConfig everything{RuleKind::IpCidr, "", blocks({"0.0.0.0/0", "::/0"}), "Everything"};
    RuleConfig later{RuleKind::DomainSuffix, "late.example", {}, "Later"};
    RuleConfig final{RuleKind::Final, "", {}, "Final"};
    Router router({everything, later, final}, true);
    struct Case {
        const char* host;
        const char* target;
    };
    for (const Case& c : {Case{"www.late.example", "Later"}, Case{"other.example", "Final"}}) {
        const std::string* target = nullptr;
        auto start = std::chrono::steady_clock::now();
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                Target name{c.host, 443}; // lives in the coroutine frame while route() is suspended
                target = co_await router.route(name, resolver);
            },
            [&](std::exception_ptr) { io.stop(); });
        io.restart();
        io.run_for(std::chrono::seconds(5));
        ASSERT_NE(target, nullptr) << c.host;
        EXPECT_EQ(*target, c.target) << c.host;
        // The lookup must give up within its budget; two seconds leaves ample room above the 500
        // ms.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.host;
    }
}

} // namespace
} // namespace veskel
