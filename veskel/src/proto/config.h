// The engine's configuration as plain values, produced by parseConfig() from the text the client writes.
// Defaults are what the engine assumes when the text leaves a key out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskel {

enum class LogLevel { Debug, Info, Warning, Error, None };

// One address block of an IP-CIDR rule; IPv4 blocks keep their 4 bytes at the front of `bytes`.
struct IpBlock {
    bool isV4 = true;
    std::array<uint8_t, 16> bytes{};
    uint8_t prefixLength = 0;
};

// A DNS server of `dns-server`: an IP literal, optionally with a port ("192.0.2.1", "192.0.2.1:5353", "[::1]:53").
struct DnsServer {
    std::string address;
    uint16_t port = 53;
};

struct GeneralConfig {
    LogLevel logLevel = LogLevel::Info;
    std::vector<DnsServer> dnsServers; // empty: the system resolver
    bool routingDomainResolve = false;
    std::string socksInterface = "127.0.0.1";
    uint16_t socksPort = 7890;
};

enum class ProxyProtocol { Direct, Drop, Reject, Trojan, Vmess };

// One [Proxy] entry. `server`, `port` and the keys after them are only used by trojan and vmess.
struct ProxyConfig {
    std::string name;
    ProxyProtocol protocol = ProxyProtocol::Direct;
    std::string server;
    uint16_t port = 0;
    std::string password;
    bool ws = false;
    std::optional<bool> tls; // unset: the protocol's own default (trojan: TLS, vmess: none)
    std::string wsPath = "/";
    std::string sni; // empty: `server`
    bool tlsInsecure = false;
    std::string username; // vmess user id, a UUID text
    // Set when the entry parsed but cannot carry traffic (say, a vmess user id that is no UUID): connections
    // through it fail with this reason, so a group can still use its other members.
    std::string unusableReason;
    int line = 0;
};

enum class GroupKind { Fallback };

struct GroupConfig {
    std::string name;
    GroupKind kind = GroupKind::Fallback;
    std::vector<std::string> members; // names of [Proxy] entries, tried in this order
    int checkIntervalSeconds = 600;
    int line = 0;
};

enum class RuleKind { IpCidr, DomainSuffix, DomainKeyword, ProcessPath, ProcessName, Final };

struct RuleConfig {
    RuleKind kind = RuleKind::Final;
    std::string value;           // DOMAIN-*: lower case, without surrounding dots; empty matches nothing.
                                 // PROCESS-PATH: a program's full path; PROCESS-NAME: its file name (as written).
    std::vector<IpBlock> blocks; // IP-CIDR: the parsed blocks of `value`
    std::string target;          // name of a [Proxy] entry or a [Proxy Group]
    int line = 0;
};

struct Config {
    bool hasGeneralSection = false; // without one nothing says where to listen
    GeneralConfig general;
    std::vector<ProxyConfig> proxies;
    std::vector<GroupConfig> groups;
    std::vector<RuleConfig> rules;
};

// A line of the text that was skipped or could not be used; never holds a password or user id.
struct ConfigIssue {
    int line = 0;
    std::string message;
};

struct ConfigParseResult {
    std::optional<Config> config; // unset when the text cannot be used
    std::vector<ConfigIssue> errors;
    std::vector<ConfigIssue> warnings; // unknown keys and sections, skipped lines
};

ConfigParseResult parseConfig(std::string_view text);

} // namespace veskel
