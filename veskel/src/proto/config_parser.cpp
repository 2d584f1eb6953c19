// Reads the line-based configuration text: four bracketed sections of "key = value" lines, proxy and group lines
// of comma-separated fields, and rule lines "KIND, VALUE, TARGET". Values may hold the text's own separators
// escaped with a backslash (see unescape), so a password can be any byte string.
#include "proto/config.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "proto/text_util.h"

namespace veskel {

namespace {

enum class Section { None, General, Proxy, ProxyGroup, Rule, Unknown };

// Returns the value 0 to 15 or -1. OR-ing with 0x20 lower-cases ASCII letters, so 'B' (0x42)
// becomes 'b' (0x62) and gives 11.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Separators are found only where no backslash escapes them; "\\," is an escaped backslash, then a separator.
std::size_t findUnescaped(std::string_view text, char wanted) {
    // A backslash skips the character after it. In "a\,b,c" the escaped comma at index 2 is passed
    // over, and 4 is returned. A trailing lone backslash simply ends the scan.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == wanted) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Scans forward, not backward, so escape pairs are read exactly as findUnescaped reads them. A
// backward scan could not tell whether the backslash before a comma is itself escaped.
std::size_t rfindUnescaped(std::string_view text, char wanted) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == wanted) {
            last = i;
        }
    }
    return last;
}

// Always returns at least one part, and empty text gives one empty view. Parts keep their escapes
// and spaces, and "a,,b" gives "a", "" and "b".
std::vector<std::string_view> splitUnescaped(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = findUnescaped(text, separator); at != std::string_view::npos;
         at = findUnescaped(text, separator)) {
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

// \\ \, \= \n \r \t and \xHH stand for a backslash, a comma, an equals sign, LF, CR, a tab and any byte. A backslash
// before anything else stays as it is, so texts written before these escapes read as they did.
std::string unescape(std::string_view text) {
    // Example: "p\,q\x4A" becomes "p,q" followed by byte 0x4A. "\q" stays as written, and an
    // incomplete "\x4" at the end is copied literally, backslash included.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c != '\\' || next == '\0') {
            out += c;
            continue;
        }
        static constexpr std::string_view simple = "\\,=nrt";
        static constexpr std::string_view meaning = "\\,=\n\r\t";
        if (std::size_t at = simple.find(next); at != std::string_view::npos) {
            out += meaning[at];
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits "key = value" at the first unescaped '='; values may hold '=' themselves (base64 passwords). Both halves
// are trimmed but still escaped.
struct KeyValue {
    std::string_view key;
    std::string_view value;
    bool hasEquals = false;
};

// Without an unescaped '=' the whole trimmed text becomes the key and hasEquals is false, which is
// how positional proxy fields are told from settings. "a = b = c" gives key "a" and value "b = c".
KeyValue splitKeyValue(std::string_view text) {
    std::size_t equals = findUnescaped(text, '=');
    if (equals == std::string_view::npos) {
        return {trim(text), {}, false};
    }
    return {trim(text.substr(0, equals)), trim(text.substr(equals + 1)), true};
}

// The listener has no authentication: anything but loopback would open it to the network.
bool isLoopback(const IpBlock& address) {
    // IPv4 accepts all of 127/8. IPv6 accepts ::1 or an IPv4-mapped ::ffff:127.x.x.x. The prefix
    // length is not looked at, so callers refuse '/' themselves.
    if (address.isV4) {
        return address.bytes[0] == 127;
    }
    static constexpr std::array<uint8_t, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    bool v4Mapped = std::all_of(address.bytes.begin(), address.bytes.begin() + 10, [](uint8_t b) { return b == 0; }) &&
                    address.bytes[10] == 0xff && address.bytes[11] == 0xff && address.bytes[12] == 127;
    return address.bytes == v6Loopback || v4Mapped;
}

// Case-insensitive, with aliases, so "WARN" and "warning" give the same level.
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

// Compared case-insensitively, so "Trojan" and "TROJAN" are both accepted.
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

// Starts with '/' and holds only printable ASCII, so no spaces and no control bytes.
bool isPathText(std::string_view text) {
    return text.starts_with('/') && std::all_of(text.begin(), text.end(), [](char c) {
               auto byte = static_cast<unsigned char>(c);
               return byte > 0x20 && byte < 0x7f;
           });
}

// Normalises a DOMAIN-SUFFIX or DOMAIN-KEYWORD value: lower case, no surrounding dots for suffixes.
std::string normaliseDomain(std::string_view text, bool stripDots) {
    // Trimmed, then lower-cased. A value of only dots ends up empty, which matches nothing.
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
    // Every byte outside 0x20 to 0x7e, UTF-8 bytes included, becomes '?'. The length is kept.
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        out.push_back(byte >= 0x20 && byte < 0x7f ? c : '?');
    }
    return out;
}

// Single-use: run() moves its result out. State carries from line to line: _section comes from the
// last header, _names holds every proxy and group defined so far, and _sawFinal records that a
// FINAL rule was seen.
class Parser {
public:
    // _line is set 1-based before each line so error() and warning() tag it, then set back to 0
    // before checkReferences, which supplies each entry's own line. The configuration is returned
    // only when no errors were recorded; warnings never block it.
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
    // The kind is the text before the first comma, or the whole line when there is none, compared
    // case-sensitively.
    static bool isIpCidrLine(std::string_view line) {
        std::string_view kind = trim(line.substr(0, line.find(',')));
        return kind == "IP-CIDR" || kind == "IP-CIDR6";
    }

    // Whatever follows the last comma names a proxy or group defined above.
    bool endsWithName(std::string_view line) const {
        // Compares the trimmed raw text after the last comma, escapes left in, with the names
        // defined so far.
        std::size_t comma = line.rfind(',');
        return comma != std::string_view::npos && _names.contains(std::string(trim(line.substr(comma + 1))));
    }

    // A blank line, a section header, a comment or a line that begins with a rule kind ends a
    // pasted list.
    static bool continuesList(std::string_view line) {
        static const std::string_view kinds[] = {"IP-CIDR",      "IP-CIDR6",     "DOMAIN-SUFFIX", "DOMAIN-KEYWORD",
                                                 "PROCESS-PATH", "PROCESS-NAME", "FINAL"};
        std::string_view kind = trim(line.substr(0, line.find(',')));
        return !line.empty() && !line.starts_with('[') && !line.starts_with('#') &&
               std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds);
    }

    void error(std::string message) { _result.errors.push_back({_line, std::move(message)}); }
    void warning(std::string message) { _result.warnings.push_back({_line, std::move(message)}); }

    // A header needs both brackets, so "[Rule" is not one and is handled by the current section.
    // Lines inside an unknown section are dropped without a message; the header already warned.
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

    // Section names must match exactly, case included. A second [General] is reported but still
    // entered, so the line numbers of its keys are checked as usual.
    void enterSection(std::string_view name) {
        static const std::pair<std::string_view, Section> sections[] = {
            {"General", Section::General},
            {"Proxy", Section::Proxy},
            {"Proxy Group", Section::ProxyGroup},
            {"Rule", Section::Rule},
        };
        for (const auto& [sectionName, section] : sections) {
            if (name == sectionName) {
                // A second [General] could only come from text smuggled into a value; its keys would win.
                if (section == Section::General && _config.hasGeneralSection) {
                    error("a second [General] section");
                }
                _section = section;
                _config.hasGeneralSection = _config.hasGeneralSection || section == Section::General;
                return;
            }
        }
        _section = Section::Unknown;
        warning("unknown section [" + std::string(name) + "] skipped");
    }

    // Keys are compared after unescaping. dns-server gets the still-escaped value because
    // parseDnsServers must split on unescaped commas before unescaping each item. A key given
    // twice keeps its last valid value.
    void parseGeneral(std::string_view line) {
        KeyValue entry = splitKeyValue(line);
        if (!entry.hasEquals || entry.key.empty()) {
            error("expected \"key = value\"");
            return;
        }
        GeneralConfig& general = _config.general;
        std::string key = unescape(entry.key);
        std::string value = unescape(entry.value);
        if (key == "loglevel") {
            if (auto level = parseLogLevel(value)) {
                general.logLevel = *level;
            } else {
                error("loglevel: unknown level \"" + printable(value) + "\"");
            }
        } else if (key == "dns-server") {
            parseDnsServers(entry.value);
        } else if (key == "routing-domain-resolve") {
            if (auto parsed = parseBool(value)) {
                general.routingDomainResolve = *parsed;
            } else {
                error("routing-domain-resolve: expected true or false");
            }
        } else if (key == "socks-interface") {
            auto block = parseIpBlock(value);
            if (!block || value.find('/') != std::string::npos) {
                error("socks-interface: expected an IP address");
            } else if (!isLoopback(*block)) {
                error("socks-interface: only a loopback address is accepted (the listener has no authentication)");
            } else {
                // The address is stored as written, and the check above has already confirmed it
                // is loopback.
                general.socksInterface = value;
            }
        } else if (key == "socks-port") {
            if (auto port = parseInteger(value, 1, 65535)) {
                general.socksPort = static_cast<uint16_t>(*port);
            } else {
                error("socks-port: expected a port number from 1 to 65535");
            }
        } else {
            warning("unknown key \"" + printable(key) + "\" in [General] skipped");
        }
    }

    // Clearing first makes a repeated key replace the list instead of extending it. Empty items
    // from stray commas are skipped, so "dns-server =" leaves the list empty.
    void parseDnsServers(std::string_view value) {
        _config.general.dnsServers.clear();
        for (std::string_view raw : splitUnescaped(value, ',')) {
            std::string item = unescape(trim(raw));
            if (item.empty()) {
                continue;
            }
            if (auto server = parseDnsServer(item)) {
                _config.general.dnsServers.push_back(*server);
            } else {
                error("dns-server: \"" + printable(item) + "\" is not an IP address");
            }
        }
    }

    // NAME = PROTOCOL[, SERVER, PORT][, key = value]...
    void parseProxy(std::string_view line) {
        // splitUnescaped always yields at least one part, so fields[0] exists. For example "P =
        // trojan, host, 443, password = x" gives protocol "trojan". A name is reserved only once
        // the entry is accepted, so a rejected entry's name later shows up as an unknown rule
        // target.
        KeyValue head = splitKeyValue(line);
        if (!head.hasEquals || head.key.empty()) {
            error("expected \"NAME = PROTOCOL, ...\"");
            return;
        }
        std::vector<std::string_view> fields = splitUnescaped(head.value, ',');
        ProxyConfig proxy;
        proxy.name = unescape(head.key);
        proxy.line = _line;
        std::string protocolName = unescape(trim(fields[0]));
        auto protocol = parseProtocol(protocolName);
        if (!protocol) {
            error("proxy \"" + proxy.name + "\": unknown protocol \"" + printable(protocolName) + "\"");
            return;
        }
        proxy.protocol = *protocol;
        // Direct, drop and reject take no settings; extra fields only produce a warning.
        if (proxy.protocol == ProxyProtocol::Trojan || proxy.protocol == ProxyProtocol::Vmess) {
            if (!parseProxyFields(proxy, fields)) {
                return;
            }
        } else if (fields.size() > 1) {
            warning("proxy \"" + proxy.name + "\": settings after \"" + protocolName + "\" skipped");
        }
        addName(proxy.name);
        _config.proxies.push_back(std::move(proxy));
    }

    // Fields without '=' are positional, in order, and key fields may come between them; exactly
    // two positionals are required. The entry is rejected when any error was added during this
    // call, settings errors included. The vmess UUID check only warns, so that entry survives as
    // unusable.
    bool parseProxyFields(ProxyConfig& proxy, const std::vector<std::string_view>& fields) {
        std::vector<std::string> positional;
        std::size_t errorsBefore = _result.errors.size();
        for (std::size_t i = 1; i < fields.size(); ++i) {
            KeyValue field = splitKeyValue(fields[i]);
            if (!field.hasEquals) {
                positional.push_back(unescape(field.key));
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
        proxy.server = positional[0];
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

    // A key given twice keeps its last value. The password and username are kept exactly as
    // unescaped, whatever bytes they hold.
    void parseProxyKey(ProxyConfig& proxy, const KeyValue& field) {
        std::string key = unescape(field.key);
        std::string value = unescape(field.value);
        auto boolean = [&](auto assign) {
            if (auto parsed = parseBool(value)) {
                assign(*parsed);
            } else {
                error("proxy \"" + proxy.name + "\": " + key + ": expected true or false");
            }
        };
        if (key == "password") {
            proxy.password = value;
        } else if (key == "username") {
            proxy.username = value;
        } else if (key == "ws") {
            boolean([&](bool value) { proxy.ws = value; });
        } else if (key == "tls") {
            boolean([&](bool value) { proxy.tls = value; });
        } else if (key == "tls-insecure") {
            boolean([&](bool value) { proxy.tlsInsecure = value; });
        } else if (key == "ws-path") {
            if (isPathText(value)) {
                proxy.wsPath = value;
            } else {
                error("proxy \"" + proxy.name + "\": ws-path must start with \"/\" and hold no spaces");
            }
        } else if (key == "sni") {
            // Empty means the server's own name, as when the key is left out.
            if (value.empty() || isHostText(value)) {
                proxy.sni = value;
            } else {
                error("proxy \"" + proxy.name + "\": sni is not a host name");
            }
        } else {
            warning("proxy \"" + proxy.name + "\": unknown key \"" + printable(key) + "\" skipped");
        }
    }

    // NAME = fallback, MEMBER, MEMBER..., check-interval = SECONDS
    void parseGroup(std::string_view line) {
        // Empty member fields, such as one after a trailing comma, are skipped. check-interval
        // must lie from 1 second to 86400 * 7 seconds, one week. The group is stored even when it
        // had errors, since any error already keeps the whole configuration from being returned.
        KeyValue head = splitKeyValue(line);
        if (!head.hasEquals || head.key.empty()) {
            error("expected \"NAME = KIND, MEMBER, ...\"");
            return;
        }
        std::vector<std::string_view> fields = splitUnescaped(head.value, ',');
        GroupConfig group;
        group.name = unescape(head.key);
        group.line = _line;
        std::string kind = unescape(trim(fields[0]));
        if (toLower(kind) != "fallback") {
            error("group \"" + group.name + "\": unknown kind \"" + printable(kind) + "\"");
            return;
        }
        for (std::size_t i = 1; i < fields.size(); ++i) {
            KeyValue field = splitKeyValue(fields[i]);
            if (!field.hasEquals) {
                if (!field.key.empty()) {
                    group.members.push_back(unescape(field.key));
                }
            } else if (unescape(field.key) == "check-interval") {
                if (auto seconds = parseInteger(unescape(field.value), 1, 86400 * 7)) {
                    group.checkIntervalSeconds = static_cast<int>(*seconds);
                } else {
                    error("group \"" + group.name + "\": check-interval must be a number of seconds");
                }
            } else {
                warning("group \"" + group.name + "\": unknown key \"" + printable(unescape(field.key)) + "\" skipped");
            }
        }
        if (group.members.empty()) {
            error("group \"" + group.name + "\": no members");
        }
        addName(group.name);
        _config.groups.push_back(std::move(group));
    }

    // KIND, VALUE, TARGET or FINAL, TARGET. A comma in the value is escaped; IP-CIDR lists are ";"-separated.
    void parseRule(std::string_view line) {
        // The kind is the text before the first unescaped comma and the target the text after the
        // last one; everything between is the value, commas included. "FINAL, P" has one comma, so
        // the value is empty and the target is "P". The kind is matched case-sensitively.
        std::size_t firstComma = findUnescaped(line, ',');
        std::size_t lastComma = rfindUnescaped(line, ',');
        if (firstComma == std::string_view::npos) {
            error("expected \"KIND, VALUE, TARGET\"");
            return;
        }
        std::string kind = printable(unescape(trim(line.substr(0, firstComma))));
        RuleConfig rule;
        rule.line = _line;
        rule.target = unescape(trim(line.substr(lastComma + 1)));
        std::string value = firstComma == lastComma
                                ? std::string()
                                : unescape(trim(line.substr(firstComma + 1, lastComma - firstComma - 1)));
        if (rule.target.empty()) {
            error(kind + ": no target");
            return;
        }
        // FINAL also accepts a middle field and ignores it.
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
        } else if (kind == "PROCESS-PATH" || kind == "PROCESS-NAME") {
            // Compared as the system compares paths (router); a program path may hold any byte but NUL.
            rule.kind = kind == "PROCESS-PATH" ? RuleKind::ProcessPath : RuleKind::ProcessName;
            rule.value = std::move(value);
            if (rule.value.empty() || rule.value.find('\0') != std::string::npos) {
                warning(kind + ": an empty value or one holding a NUL byte matches nothing");
            }
        } else {
            // Skipping it would send its traffic to whatever rule comes next, maybe the wrong way.
            error("unknown rule kind \"" + kind + "\"");
            return;
        }
        // The rule is still stored after this warning.
        if (_sawFinal) {
            warning("rule after FINAL is never reached");
        }
        _sawFinal = _sawFinal || rule.kind == RuleKind::Final;
        _config.rules.push_back(std::move(rule));
    }

    // Downloaded lists carry junk now and then; one bad entry costs that entry, not the whole configuration. A line
    // break (escaped, or between the lines of a list pasted over several) parts entries as ";" does.
    void parseBlocks(std::string_view value, std::vector<IpBlock>& blocks) {
        std::vector<std::string_view> items;
        for (std::string_view line : split(value, '\n')) {
            for (std::string_view item : split(line, ';')) {
                items.push_back(item);
            }
        }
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

    // Proxies and groups share one namespace. A duplicate is reported, but the caller still stores
    // the entry.
    void addName(const std::string& name) {
        if (!_names.insert(name).second) {
            error("\"" + name + "\" is defined twice");
        }
    }

    // Runs after every line is read, so definitions may come after the rules that name them. Group
    // members must be proxies, so a group inside a group is an error, while a rule target may be
    // either.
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
