#include "veskel_config.h"

#include <algorithm>
#include <array>

#include "core/api/server_entity.h"

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::optional<QString> optionalText(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    return QString::fromStdString(*value);
}

void appendText(QString& line, const char* key, const std::optional<QString>& value) {
    if (value) {
        line += QLatin1StringView(key) + *value;
    }
}

void appendBool(QString& line, const char* key, const std::optional<bool>& value) {
    if (value) {
        line += QLatin1StringView(key) + boolText(*value);
    }
}

template <typename Item> QString section(const char* title, const std::optional<std::vector<Item>>& items) {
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
    return std::find(webSocketPorts.begin(), webSocketPorts.end(), port) != webSocketPorts.end();
}

QString General::toString() const {
    QString text = QStringLiteral("[General]\nloglevel = ") + loglevel + u'\n';
    if (dnsServers) {
        text += QStringLiteral("dns-server = ") + dnsServers->join(QStringLiteral(", ")) + u'\n';
    }
    text += QStringLiteral("routing-domain-resolve = ") + boolText(routingDomainResolve) + u'\n';
    text += QStringLiteral("socks-interface = ") + socksInterface + u'\n';
    text += QStringLiteral("socks-port = ") + QString::number(socksPort) + u'\n';
    return text;
}

QString Proxy::toString() const {
    QString line = name + QStringLiteral(" = ") + protocol;
    if (protocol == u"direct" || protocol == u"drop" || protocol == u"reject") {
        return line;
    }
    if (server && port) {
        line += QStringLiteral(", ") + *server + QStringLiteral(", ") + *port;
    }
    appendText(line, ", password = ", password);
    appendBool(line, ", ws = ", ws);
    appendBool(line, ", tls = ", tls);
    appendText(line, ", ws-path = ", wsPath);
    appendText(line, ", sni = ", sni);
    appendBool(line, ", tls-insecure = ", tlsInsecure);
    appendText(line, ", username = ", username);
    return line;
}

QString ProxyGroup::toString() const {
    return name + QStringLiteral(" = ") + kind + QStringLiteral(", ") + members.join(QStringLiteral(", ")) +
           QStringLiteral(", check-interval = ") + QString::number(checkInterval);
}

QString Rule::toString() const {
    QString line = kind;
    if (value) {
        line += QStringLiteral(", ") + *value;
    }
    return line + QStringLiteral(", ") + target;
}

Config Config::create() {
    Config config;
    config.general = General{};
    config.rules = std::vector<Rule>{};
    return config;
}

void Config::fillForConnect(const ServerEntity& node, const ConnectRouting& routing) {
    if (!general) {
        general = General{};
    }
    general->dnsServers = QStringList{routing.dnsPrimary, routing.dnsSecondary};

    const auto host = optionalText(routing.inChina ? node.host : node.foreignHost);
    const auto port = optionalText(routing.inChina ? node.port : node.foreignPort);
    const auto sni = optionalText(routing.inChina ? node.sni : node.foreignSni);

    Proxy trojan = proxyThrough(QStringLiteral("TrojanWS"), QStringLiteral("trojan"), host, port);
    trojan.password = optionalText(node.nodePwd);
    trojan.tlsInsecure = false;
    trojan.sni = sni;
    carryInWebSocket(trojan, routing.webSocketPath);

    Proxy vmess = proxyThrough(QStringLiteral("VMessWS"), QStringLiteral("vmess"), host, port);
    vmess.tls = false;
    vmess.username = sni;
    carryInWebSocket(vmess, routing.webSocketPath);

    Proxy direct = proxyThrough(QStringLiteral("Direct"), QStringLiteral("direct"), std::nullopt, std::nullopt);

    ProxyGroup fallback;
    fallback.members = QStringList{trojan.name, vmess.name};

    const QString fallbackName = fallback.name;
    const QString directName = direct.name;
    std::vector<Rule> newRules;
    if (!routing.globalMode && routing.inChina) {
        newRules.push_back(Rule{QStringLiteral("IP-CIDR"), routing.chinaIpList, directName});
    }
    newRules.push_back(Rule{QStringLiteral("IP-CIDR"),
                            routing.dnsSecondary + QStringLiteral("/32;") + routing.dnsPrimary + QStringLiteral("/32"),
                            fallbackName});
    appendEach(newRules, QStringLiteral("DOMAIN-SUFFIX"), routing.foreignDomains, fallbackName);
    appendEach(newRules, QStringLiteral("DOMAIN-KEYWORD"), routing.foreignDomainKeywords, fallbackName);
    newRules.push_back(Rule{QStringLiteral("DOMAIN-SUFFIX"), routing.myIpHost1, directName});
    newRules.push_back(Rule{QStringLiteral("DOMAIN-SUFFIX"), routing.myIpHost2, directName});
    newRules.push_back(Rule{QStringLiteral("FINAL"), std::nullopt, fallbackName});

    rules = std::move(newRules);
    proxies = std::vector<Proxy>{std::move(trojan), std::move(vmess), std::move(direct)};
    proxyGroups = std::vector<ProxyGroup>{std::move(fallback)};
}

QString Config::toString() const {
    QString text;
    if (general) {
        text += general->toString() + u'\n';
    }
    text += section("[Proxy]", proxies);
    text += section("[Proxy Group]", proxyGroups);
    text += section("[Rule]", rules);
    return text;
}
