/*
 * Builds the engine's configuration text. General, Proxy, ProxyGroup and Rule each render one
 * part, with every free-form value passed through escaped(), and Config::toString() joins the
 * general block and the three sections. fillForConnect() fills a Config for one node: two proxies
 * at the node's endpoint (chosen by nodeEndpoint() for inside or outside China), a direct one, a
 * fallback group of the two, and a rule list in a fixed order. Empty parts are left out of the
 * text.
 */
#include "veskel_config.h"

#include <algorithm>
#include <array>

#include "core/api/server_entity.h"

namespace {

// Values reach the engine inside its line-based text, so the characters that part lines, fields and keys are
// escaped (backslash, CR, LF, ",", "=", and any other control character), as the engine's README describes. The
// node's password and user id and the rules' values also keep white space at their ends, which the engine would
// otherwise trim: a program's path may end in a space.
QString escaped(const QString& value, bool keepEdges = false) {
    // Control characters without a short escape become "\x" and two lowercase hex digits (0x01
    // gives "\x01", 0x7f gives "\x7f"). With keepEdges a space at either end becomes "\x20", so "
    // a b " gives "\x20a b\x20" while the inner space stays. Characters outside ASCII pass
    // unchanged.
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A one-character value is at both edges at once.
        const bool edge = i == 0 || i == value.size() - 1;
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u',':
            out += QStringLiteral("\\,");
            break;
        case u'=':
            out += QStringLiteral("\\=");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || (keepEdges && edge && c == u' ')) {
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
            } else {
                out += c;
            }
        }
    }
    return out;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::optional<QString> optionalText(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    // The node's fields are read as UTF-8.
    return QString::fromStdString(*value);
}

// Each key carries its own ", " separator; an absent value leaves out the key as well.
void appendText(QString& line, const char* key, const std::optional<QString>& value, bool keepEdges = false) {
    if (value) {
        line += QLatin1StringView(key) + escaped(*value, keepEdges);
    }
}

void appendBool(QString& line, const char* key, const std::optional<bool>& value) {
    if (value) {
        line += QLatin1StringView(key) + boolText(*value);
    }
}

template <typename Item> QString section(const char* title, const std::optional<std::vector<Item>>& items) {
    // An absent or empty list gives no title either; every section ends with a blank line.
    if (!items || items->empty()) {
        return {};
    }
    QStringList lines;
    for (const Item& item : *items) {
        lines.append(item.toString());
    }
    return QLatin1StringView(title) + u'\n' + lines.join(u'\n') + QStringLiteral("\n\n");
}

Proxy proxyThrough(const QString& name, const QString& protocol, const std::optional<QString>& server,
                   const std::optional<QString>& port) {
    Proxy proxy;
    proxy.name = name;
    proxy.protocol = protocol;
    proxy.server = server;
    proxy.port = port;
    return proxy;
}

void carryInWebSocket(Proxy& proxy, const QString& webSocketPath) {
    // Only the listed ports carry the connection in WebSocket; on any other port ws and wsPath
    // stay unset and are not written.
    if (proxy.port && isWebSocketPort(*proxy.port)) {
        proxy.ws = true;
        proxy.wsPath = webSocketPath;
    }
}

void appendEach(std::vector<Rule>& rules, const QString& kind, const QString& list, const QString& target) {
    // Entries are used exactly as split: an empty stored list still gives one rule with an empty value.
    for (const QString& entry : list.split(u';')) {
        rules.push_back(Rule{kind, entry, target});
    }
}

} // namespace

bool isWebSocketPort(const QString& port) {
    static const std::array webSocketPorts{QStringLiteral("2096"), QStringLiteral("2053"), QStringLiteral("2083"),
                                           QStringLiteral("8443")};
    // An exact text match: "08443" or " 2096" is not a WebSocket port.
    return std::find(webSocketPorts.begin(), webSocketPorts.end(), port) != webSocketPorts.end();
}

NodeEndpoint nodeEndpoint(const ServerEntity& node, bool inChina) {
    // Host, port and sni all come from the domestic fields or all from the foreign fields, never
    // mixed; any of them may be absent.
    return NodeEndpoint{optionalText(inChina ? node.host : node.foreignHost),
                        optionalText(inChina ? node.port : node.foreignPort),
                        optionalText(inChina ? node.sni : node.foreignSni)};
}

QString General::toString() const {
    QString text = QStringLiteral("[General]\nloglevel = ") + escaped(loglevel) + u'\n';
    // The dns-server line appears only when servers are set.
    if (dnsServers) {
        QStringList servers;
        for (const QString& server : *dnsServers) {
            servers.append(escaped(server));
        }
        text += QStringLiteral("dns-server = ") + servers.join(QStringLiteral(", ")) + u'\n';
    }
    text += QStringLiteral("routing-domain-resolve = ") + boolText(routingDomainResolve) + u'\n';
    text += QStringLiteral("socks-interface = ") + escaped(socksInterface) + u'\n';
    text += QStringLiteral("socks-port = ") + QString::number(socksPort) + u'\n';
    return text;
}

QString Proxy::toString() const {
    QString line = escaped(name) + QStringLiteral(" = ") + escaped(protocol);
    // Direct, drop and reject take no server or options.
    if (protocol == u"direct" || protocol == u"drop" || protocol == u"reject") {
        return line;
    }
    // Server and port are written only as a pair.
    if (server && port) {
        line += QStringLiteral(", ") + escaped(*server) + QStringLiteral(", ") + escaped(*port);
    }
    appendText(line, ", password = ", password, true);
    appendBool(line, ", ws = ", ws);
    appendBool(line, ", tls = ", tls);
    appendText(line, ", ws-path = ", wsPath);
    appendText(line, ", sni = ", sni);
    appendBool(line, ", tls-insecure = ", tlsInsecure);
    appendText(line, ", username = ", username, true);
    return line;
}

QString ProxyGroup::toString() const {
    QStringList memberTexts;
    for (const QString& member : members) {
        memberTexts.append(escaped(member));
    }
    return escaped(name) + QStringLiteral(" = ") + escaped(kind) + QStringLiteral(", ") +
           memberTexts.join(QStringLiteral(", ")) + QStringLiteral(", check-interval = ") +
           QString::number(checkInterval);
}

QString Rule::toString() const {
    QString line = escaped(kind);
    if (value) {
        // A rule without a value, such as FINAL, renders as its kind and target only.
        line += QStringLiteral(", ") + escaped(*value, true);
    }
    return line + QStringLiteral(", ") + escaped(target);
}

Config Config::create() {
    Config config;
    // A new config has General defaults and an empty rule list but no proxies or groups, so
    // toString() gives only the [General] block.
    config.general = General{};
    config.rules = std::vector<Rule>{};
    return config;
}

void Config::fillForConnect(const ServerEntity& node, const ConnectRouting& routing) {
    if (!general) {
        general = General{};
    }
    // Keeps any other General fields a caller set and replaces only the DNS servers.
    general->dnsServers = QStringList{routing.dnsPrimary, routing.dnsSecondary};

    const NodeEndpoint endpoint = nodeEndpoint(node, routing.inChina);

    Proxy trojan = proxyThrough(QStringLiteral("TrojanWS"), QStringLiteral("trojan"), endpoint.host, endpoint.port);
    trojan.password = optionalText(node.nodePwd);
    trojan.tlsInsecure = false;
    trojan.sni = endpoint.sni;
    carryInWebSocket(trojan, routing.webSocketPath);

    Proxy vmess = proxyThrough(QStringLiteral("VMessWS"), QStringLiteral("vmess"), endpoint.host, endpoint.port);
    vmess.tls = false;
    // The VMess entry carries the endpoint's sni as its username, with TLS off.
    vmess.username = endpoint.sni;
    carryInWebSocket(vmess, routing.webSocketPath);

    Proxy direct = proxyThrough(QStringLiteral("Direct"), QStringLiteral("direct"), std::nullopt, std::nullopt);

    ProxyGroup fallback;
    // The group keeps its default name; its members are the two proxies, in this order.
    fallback.members = QStringList{trojan.name, vmess.name};

    const QString fallbackName = fallback.name;
    const QString directName = direct.name;
    std::vector<Rule> newRules;
    // The excluded programs come first, so that no other rule sends their connections through a node.
    QStringList programs = routing.excludedPrograms;
    programs.removeDuplicates();
    for (const QString& program : programs) {
        newRules.push_back(Rule{QStringLiteral("PROCESS-PATH"), program, directName});
    }
    // The China address list forms a single rule sending matching addresses direct, added only
    // when connecting from China outside global mode.
    if (!routing.globalMode && routing.inChina) {
        newRules.push_back(Rule{QStringLiteral("IP-CIDR"), routing.chinaIpList, directName});
    }
    // The two DNS servers as single addresses, secondary first, go through the fallback group.
    newRules.push_back(Rule{QStringLiteral("IP-CIDR"),
                            routing.dnsSecondary + QStringLiteral("/32;") + routing.dnsPrimary + QStringLiteral("/32"),
                            fallbackName});
    // Each foreign domain suffix and each keyword becomes its own rule through the fallback group.
    appendEach(newRules, QStringLiteral("DOMAIN-SUFFIX"), routing.foreignDomains, fallbackName);
    appendEach(newRules, QStringLiteral("DOMAIN-KEYWORD"), routing.foreignDomainKeywords, fallbackName);
    // The two what-is-my-IP hosts go direct.
    newRules.push_back(Rule{QStringLiteral("DOMAIN-SUFFIX"), routing.myIpHost1, directName});
    newRules.push_back(Rule{QStringLiteral("DOMAIN-SUFFIX"), routing.myIpHost2, directName});
    // Whatever matched no rule above goes through the fallback group.
    newRules.push_back(Rule{QStringLiteral("FINAL"), std::nullopt, fallbackName});

    // Rules, proxies and groups are replaced as a whole, never merged with earlier ones.
    rules = std::move(newRules);
    proxies = std::vector<Proxy>{std::move(trojan), std::move(vmess), std::move(direct)};
    proxyGroups = std::vector<ProxyGroup>{std::move(fallback)};
}

QString Config::toString() const {
    QString text;
    if (general) {
        // The general block ends with a line break, and one more separates it from the sections.
        text += general->toString() + u'\n';
    }
    text += section("[Proxy]", proxies);
    text += section("[Proxy Group]", proxyGroups);
    text += section("[Rule]", rules);
    return text;
}
