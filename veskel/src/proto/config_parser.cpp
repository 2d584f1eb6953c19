// Reads the line-based configuration text: four bracketed sections of "key = value" lines, proxy and group lines
// of comma-separated fields, and rule lines "KIND, VALUE, TARGET".
#include "proto/config.h"

#include <algorithm>
#include <functional>
#include <set>

#include "proto/text_util.h"

namespace veskel {

namespace {

enum class Section { None, General, Proxy, ProxyGroup, Rule, Unknown };

// Splits "key = value" at the first '='; values may hold '=' themselves (base64 passwords).
struct KeyValue {
    std::string_view key;
    std::string_view value;
    bool hasEquals = false;
};

KeyValue splitKeyValue(std::string_view text) {
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return {trim(text), {}, false};
    }
    return {trim(text.substr(0, equals)), trim(text.substr(equals + 1)), true};
}

std::optional<LogLevel> parseLogLevel(std::string_view text) {
    std::string level = toLower(text);
    if (level == "debug" || level == "verbose" || level == "trace") {
        return LogLevel::Debug;
    }
    if (level == "info") {
        return LogLevel::Info;
    }
    if (level == "warning" || level == "warn") {
        return LogLevel::Warning;
    }
    if (level == "error") {
        return LogLevel::Error;
    }
    if (level == "none" || level == "off") {
        return LogLevel::None;
    }
    return std::nullopt;
}

std::optional<DnsServer> parseDnsServer(std::string_view text) {
    DnsServer server;
    std::string_view address = text;
    std::string_view port;
    if (text.starts_with('[')) {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        address = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        std::size_t colon = text.find(':');
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    auto block = parseIpBlock(address);
    if (!block || address.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    server.address = std::string(address);
    if (!port.empty()) {
        auto number = parseInteger(port, 1, 65535);
        if (!number) {
            return std::nullopt;
        }
        server.port = static_cast<uint16_t>(*number);
    }
    return server;
}

std::optional<ProxyProtocol> parseProtocol(std::string_view text) {
    static const std::pair<std::string_view, ProxyProtocol> protocols[] = {
        {"direct", ProxyProtocol::Direct}, {"drop", ProxyProtocol::Drop},   {"reject", ProxyProtocol::Reject},
        {"trojan", ProxyProtocol::Trojan}, {"vmess", ProxyProtocol::Vmess},
    };
    for (const auto& [name, protocol] : protocols) {
        if (toLower(text) == name) {
            return protocol;
        }
    }
    return std::nullopt;
}

bool isPathText(std::string_view text) {
    return text.starts_with('/') && std::all_of(text.begin(), text.end(), [](char c) {
               auto byte = static_cast<unsigned char>(c);
               return byte > 0x20 && byte < 0x7f;
           });
}

// Normalises a DOMAIN-SUFFIX or DOMAIN-KEYWORD value: lower case, no surrounding dots for suffixes.
std::string normaliseDomain(std::string_view text, bool stripDots) {
    std::string value = toLower(trim(text));
    if (stripDots) {
        while (!value.empty() && value.front() == '.') {
            value.erase(value.begin());
        }
        while (!value.empty() && value.back() == '.') {
            value.pop_back();
        }
    }
    return value;
}

// Keeps a quoted entry on one log line whatever bytes it holds.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        out.push_back(byte >= 0x20 && byte < 0x7f ? c : '?');
    }
    return out;
}

class Parser {
public:
    ConfigParseResult run(std::string_view text) {
        std::vector<std::string_view> lines = split(text, '\n');
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            _line = static_cast<int>(i + 1);
            std::string_view line = trim(lines[i]);
            if (_section == Section::Rule && isIpCidrLine(line) && !endsWithName(line)) {
                // A list pasted with line breaks between its entries: the rule goes on until its target.
                joined.assign(line);
                while (i + 1 < lines.size() && continuesList(trim(lines[i + 1])) && !endsWithName(trim(lines[i]))) {
                    joined += ';'; // a line break parts entries as ";" does
                    joined += trim(lines[++i]);
                }
                line = joined;
            }
            parseLine(line);
        }
        _line = 0;
        checkReferences();
        if (_result.errors.empty()) {
            _result.config = std::move(_config);
        }
        return std::move(_result);
    }

private:
    static bool isIpCidrLine(std::string_view line) {
        std::string_view kind = trim(line.substr(0, line.find(',')));
        return kind == "IP-CIDR" || kind == "IP-CIDR6";
    }

    // Whatever follows the last comma names a proxy or group defined above.
    bool endsWithName(std::string_view line) const {
        std::size_t comma = line.rfind(',');
        return comma != std::string_view::npos && _names.contains(std::string(trim(line.substr(comma + 1))));
    }

    static bool continuesList(std::string_view line) {
        static const std::string_view kinds[] = {"IP-CIDR", "IP-CIDR6", "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "FINAL"};
        std::string_view kind = trim(line.substr(0, line.find(',')));
        return !line.empty() && !line.starts_with('[') && !line.starts_with('#') &&
               std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds);
    }

    void error(std::string message) { _result.errors.push_back({_line, std::move(message)}); }
    void warning(std::string message) { _result.warnings.push_back({_line, std::move(message)}); }

    void parseLine(std::string_view line) {
        if (line.empty() || line.starts_with('#')) {
            return;
        }
        if (line.starts_with('[') && line.ends_with(']')) {
            enterSection(trim(line.substr(1, line.size() - 2)));
            return;
        }
        switch (_section) {
        case Section::None:
            error("a line before the first section");
            break;
        case Section::General:
            parseGeneral(line);
            break;
        case Section::Proxy:
            parseProxy(line);
            break;
        case Section::ProxyGroup:
            parseGroup(line);
            break;
        case Section::Rule:
            parseRule(line);
            break;
        case Section::Unknown:
            break;
        }
    }

    void enterSection(std::string_view name) {
        static const std::pair<std::string_view, Section> sections[] = {
            {"General", Section::General},
            {"Proxy", Section::Proxy},
            {"Proxy Group", Section::ProxyGroup},
            {"Rule", Section::Rule},
        };
        for (const auto& [sectionName, section] : sections) {
            if (name == sectionName) {
                _section = section;
                _config.hasGeneralSection = _config.hasGeneralSection || section == Section::General;
                return;
            }
        }
        _section = Section::Unknown;
        warning("unknown section [" + std::string(name) + "] skipped");
    }

    void parseGeneral(std::string_view line) {
        KeyValue entry = splitKeyValue(line);
        if (!entry.hasEquals || entry.key.empty()) {
            error("expected \"key = value\"");
            return;
        }
        GeneralConfig& general = _config.general;
        std::string key(entry.key);
        if (key == "loglevel") {
            if (auto level = parseLogLevel(entry.value)) {
                general.logLevel = *level;
            } else {
                error("loglevel: unknown level \"" + std::string(entry.value) + "\"");
            }
        } else if (key == "dns-server") {
            parseDnsServers(entry.value);
        } else if (key == "routing-domain-resolve") {
            if (auto value = parseBool(entry.value)) {
                general.routingDomainResolve = *value;
            } else {
                error("routing-domain-resolve: expected true or false");
            }
        } else if (key == "socks-interface") {
            auto block = parseIpBlock(entry.value);
            if (block && entry.value.find('/') == std::string_view::npos) {
                general.socksInterface = std::string(entry.value);
            } else {
                error("socks-interface: expected an IP address");
            }
        } else if (key == "socks-port") {
            if (auto port = parseInteger(entry.value, 1, 65535)) {
                general.socksPort = static_cast<uint16_t>(*port);
            } else {
                error("socks-port: expected a port number from 1 to 65535");
            }
        } else {
            warning("unknown key \"" + key + "\" in [General] skipped");
        }
    }

    void parseDnsServers(std::string_view value) {
        _config.general.dnsServers.clear();
        for (std::string_view item : split(value, ',')) {
            item = trim(item);
            if (item.empty()) {
                continue;
            }
            if (auto server = parseDnsServer(item)) {
                _config.general.dnsServers.push_back(*server);
            } else {
                error("dns-server: \"" + std::string(item) + "\" is not an IP address");
            }
        }
    }

    // NAME = PROTOCOL[, SERVER, PORT][, key = value]...
    void parseProxy(std::string_view line) {
        KeyValue head = splitKeyValue(line);
        if (!head.hasEquals || head.key.empty()) {
            error("expected \"NAME = PROTOCOL, ...\"");
            return;
        }
        std::vector<std::string_view> fields = split(head.value, ',');
        ProxyConfig proxy;
        proxy.name = std::string(head.key);
        proxy.line = _line;
        auto protocol = parseProtocol(trim(fields[0]));
        if (!protocol) {
            error("proxy \"" + proxy.name + "\": unknown protocol \"" + std::string(trim(fields[0])) + "\"");
            return;
        }
        proxy.protocol = *protocol;
        if (proxy.protocol == ProxyProtocol::Trojan || proxy.protocol == ProxyProtocol::Vmess) {
            if (!parseProxyFields(proxy, fields)) {
                return;
            }
        } else if (fields.size() > 1) {
            warning("proxy \"" + proxy.name + "\": settings after \"" + std::string(trim(fields[0])) + "\" skipped");
        }
        addName(proxy.name);
        _config.proxies.push_back(std::move(proxy));
    }

    bool parseProxyFields(ProxyConfig& proxy, const std::vector<std::string_view>& fields) {
        std::vector<std::string_view> positional;
        std::size_t errorsBefore = _result.errors.size();
        for (std::size_t i = 1; i < fields.size(); ++i) {
            KeyValue field = splitKeyValue(fields[i]);
            if (!field.hasEquals) {
                positional.push_back(field.key);
            } else {
                parseProxyKey(proxy, field);
            }
        }
        if (positional.size() != 2) {
            error("proxy \"" + proxy.name + "\": expected \"SERVER, PORT\" after the protocol");
            return false;
        }
        if (!isHostText(positional[0])) {
            error("proxy \"" + proxy.name + "\": server is not a host name or address");
        }
        proxy.server = std::string(positional[0]);
        if (auto port = parseInteger(positional[1], 1, 65535)) {
            proxy.port = static_cast<uint16_t>(*port);
        } else {
            error("proxy \"" + proxy.name + "\": port must be a number from 1 to 65535");
        }
        if (proxy.protocol == ProxyProtocol::Trojan && proxy.password.empty()) {
            error("proxy \"" + proxy.name + "\": trojan needs a password");
        }
        if (proxy.protocol == ProxyProtocol::Vmess && !isUuid(proxy.username)) {
            // The entry stays, unusable, so that a group holding it still works through its other members.
            proxy.unusableReason = "vmess username is not a UUID";
            warning("proxy \"" + proxy.name + "\": username is not a UUID; the proxy is disabled");
        }
        return _result.errors.size() == errorsBefore;
    }

    void parseProxyKey(ProxyConfig& proxy, const KeyValue& field) {
        std::string key(field.key);
        auto boolean = [&](auto assign) {
            if (auto value = parseBool(field.value)) {
                assign(*value);
            } else {
                error("proxy \"" + proxy.name + "\": " + key + ": expected true or false");
            }
        };
        if (key == "password") {
            proxy.password = std::string(field.value);
        } else if (key == "username") {
            proxy.username = std::string(field.value);
        } else if (key == "ws") {
            boolean([&](bool value) { proxy.ws = value; });
        } else if (key == "tls") {
            boolean([&](bool value) { proxy.tls = value; });
        } else if (key == "tls-insecure") {
            boolean([&](bool value) { proxy.tlsInsecure = value; });
        } else if (key == "ws-path") {
            if (isPathText(field.value)) {
                proxy.wsPath = std::string(field.value);
            } else {
                error("proxy \"" + proxy.name + "\": ws-path must start with \"/\" and hold no spaces");
            }
        } else if (key == "sni") {
            // Empty means the server's own name, as when the key is left out.
            if (field.value.empty() || isHostText(field.value)) {
                proxy.sni = std::string(field.value);
            } else {
                error("proxy \"" + proxy.name + "\": sni is not a host name");
            }
        } else {
            warning("proxy \"" + proxy.name + "\": unknown key \"" + key + "\" skipped");
        }
    }

    // NAME = fallback, MEMBER, MEMBER..., check-interval = SECONDS
    void parseGroup(std::string_view line) {
        KeyValue head = splitKeyValue(line);
        if (!head.hasEquals || head.key.empty()) {
            error("expected \"NAME = KIND, MEMBER, ...\"");
            return;
        }
        std::vector<std::string_view> fields = split(head.value, ',');
        GroupConfig group;
        group.name = std::string(head.key);
        group.line = _line;
        if (toLower(trim(fields[0])) != "fallback") {
            error("group \"" + group.name + "\": unknown kind \"" + std::string(trim(fields[0])) + "\"");
            return;
        }
        for (std::size_t i = 1; i < fields.size(); ++i) {
            KeyValue field = splitKeyValue(fields[i]);
            if (!field.hasEquals) {
                if (!field.key.empty()) {
                    group.members.emplace_back(field.key);
                }
            } else if (field.key == "check-interval") {
                if (auto seconds = parseInteger(field.value, 1, 86400 * 7)) {
                    group.checkIntervalSeconds = static_cast<int>(*seconds);
                } else {
                    error("group \"" + group.name + "\": check-interval must be a number of seconds");
                }
            } else {
                warning("group \"" + group.name + "\": unknown key \"" + std::string(field.key) + "\" skipped");
            }
        }
        if (group.members.empty()) {
            error("group \"" + group.name + "\": no members");
        }
        addName(group.name);
        _config.groups.push_back(std::move(group));
    }

    // KIND, VALUE, TARGET or FINAL, TARGET. The value holds no comma; IP-CIDR lists are ";"-separated.
    void parseRule(std::string_view line) {
        std::size_t firstComma = line.find(',');
        std::size_t lastComma = line.rfind(',');
        if (firstComma == std::string_view::npos) {
            error("expected \"KIND, VALUE, TARGET\"");
            return;
        }
        std::string kind(trim(line.substr(0, firstComma)));
        RuleConfig rule;
        rule.line = _line;
        rule.target = std::string(trim(line.substr(lastComma + 1)));
        std::string_view value = firstComma == lastComma
                                     ? std::string_view()
                                     : trim(line.substr(firstComma + 1, lastComma - firstComma - 1));
        if (rule.target.empty()) {
            error(kind + ": no target");
            return;
        }
        if (kind == "FINAL") {
            rule.kind = RuleKind::Final;
        } else if (firstComma == lastComma) {
            error(kind + ": expected \"" + kind + ", VALUE, TARGET\"");
            return;
        } else if (kind == "IP-CIDR" || kind == "IP-CIDR6") {
            rule.kind = RuleKind::IpCidr;
            parseBlocks(value, rule.blocks);
        } else if (kind == "DOMAIN-SUFFIX") {
            rule.kind = RuleKind::DomainSuffix;
            rule.value = normaliseDomain(value, true);
        } else if (kind == "DOMAIN-KEYWORD") {
            rule.kind = RuleKind::DomainKeyword;
            rule.value = normaliseDomain(value, false);
        } else {
            // Skipping it would send its traffic to whatever rule comes next, maybe the wrong way.
            error("unknown rule kind \"" + kind + "\"");
            return;
        }
        if (_sawFinal) {
            warning("rule after FINAL is never reached");
        }
        _sawFinal = _sawFinal || rule.kind == RuleKind::Final;
        _config.rules.push_back(std::move(rule));
    }

    // Downloaded lists carry junk now and then; one bad entry costs that entry, not the whole configuration.
    void parseBlocks(std::string_view value, std::vector<IpBlock>& blocks) {
        std::vector<std::string_view> items = split(value, ';');
        blocks.reserve(items.size());
        std::size_t skipped = 0;
        std::string firstSkipped;
        for (std::string_view raw : items) {
            std::string_view item = trim(raw);
            if (item.empty()) {
                continue; // empty entries come from ";;" or an empty stored list
            }
            if (auto block = parseIpBlock(item)) {
                blocks.push_back(*block);
            } else if (skipped++ == 0) {
                firstSkipped = printable(item.substr(0, 64));
            }
        }
        if (skipped > 0) {
            warning("IP-CIDR: " + std::to_string(skipped) + " entries that are no address block skipped, the first \"" +
                    firstSkipped + "\"");
        }
    }

    void addName(const std::string& name) {
        if (!_names.insert(name).second) {
            error("\"" + name + "\" is defined twice");
        }
    }

    void checkReferences() {
        std::set<std::string> proxyNames;
        for (const ProxyConfig& proxy : _config.proxies) {
            proxyNames.insert(proxy.name);
        }
        for (const GroupConfig& group : _config.groups) {
            for (const std::string& member : group.members) {
                if (!proxyNames.contains(member)) {
                    _result.errors.push_back(
                        {group.line, "group \"" + group.name + "\": \"" + member + "\" is not a proxy"});
                }
            }
        }
        for (const RuleConfig& rule : _config.rules) {
            if (!_names.contains(rule.target)) {
                _result.errors.push_back({rule.line, "rule target \"" + rule.target + "\" is no proxy or group"});
            }
        }
    }

    Config _config;
    ConfigParseResult _result;
    Section _section = Section::None;
    std::set<std::string> _names;
    bool _sawFinal = false;
    int _line = 0;
};

} // namespace

ConfigParseResult parseConfig(std::string_view text) {
    return Parser().run(text);
}

} // namespace veskel
