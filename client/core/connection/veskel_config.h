// The engine's configuration text and the model it is written from: [General], [Proxy], [Proxy Group] and [Rule].
// Plain values; the connection controller owns the one Config and refills it at every connect. Any thread.
#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

struct ServerEntity;

struct General {
    QString loglevel = QStringLiteral("info");
    std::optional<QStringList> dnsServers;
    bool routingDomainResolve = true;
    QString socksInterface = QStringLiteral("127.0.0.1");
    int socksPort = 7890;

    QString toString() const;
};

// One outbound. An unset field writes nothing.
struct Proxy {
    QString name;
    // "trojan", "vmess", "direct", "drop" or "reject"
    QString protocol;
    std::optional<QString> server;
    std::optional<QString> port;
    std::optional<QString> password;
    std::optional<bool> ws;
    std::optional<bool> tls;
    std::optional<QString> wsPath;
    std::optional<QString> sni;
    std::optional<bool> tlsInsecure;
    // VMess user identifier
    std::optional<QString> username;

    QString toString() const;
};

struct ProxyGroup {
    QString name = QStringLiteral("Fallback");
    QString kind = QStringLiteral("fallback");
    QStringList members;
    int checkInterval = 600;

    QString toString() const;
};

struct Rule {
    // "IP-CIDR", "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "PROCESS-PATH", "PROCESS-NAME" or "FINAL"
    QString kind;
    std::optional<QString> value;
    QString target;

    QString toString() const;
};

// Where a connect reaches a node: its domestic endpoint while the user is in China (or the place is unknown),
// otherwise its foreign one. The controller connects there and the node sheet measures there.
struct NodeEndpoint {
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> sni;
};
NodeEndpoint nodeEndpoint(const ServerEntity& node, bool inChina);

// Everything a connect needs besides the node: where the user is, the routing mode, the routing lists (already
// resolved to the built-in ones when nothing is stored) and the deployment's resolvers, WebSocket path and the
// hosts of the two what-is-my-IP services.
struct ConnectRouting {
    bool inChina = true;
    bool globalMode = false;
    QString chinaIpList;
    QString foreignDomains;
    QString foreignDomainKeywords;
    QString dnsPrimary;
    QString dnsSecondary;
    QString webSocketPath;
    QString myIpHost1;
    QString myIpHost2;
    // Program files (absolute paths) whose connections go direct: the applications left out of acceleration.
    QStringList excludedPrograms;
};

struct Config {
    std::optional<General> general;
    std::optional<std::vector<Proxy>> proxies;
    std::optional<std::vector<ProxyGroup>> proxyGroups;
    std::optional<std::vector<Rule>> rules;

    // The controller's starting point: the default [General] without resolvers, an empty rule list.
    static Config create();

    // Rebuilds resolvers, proxies, the fallback group and the rules for a connect through `node`.
    void fillForConnect(const ServerEntity& node, const ConnectRouting& routing);

    // The whole text handed to the engine.
    QString toString() const;
};

// The node ports that carry their protocol inside WebSocket.
bool isWebSocketPort(const QString& port);
