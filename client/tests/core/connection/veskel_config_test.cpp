// The engine configuration text: each record's text, and the filling for a connect in both modes and places.
#include <QtTest>

#include "core/api/server_entity.h"
#include "core/connection/veskel_config.h"
#include "support/test_main.h"

namespace {

const QString webSocketPath = QStringLiteral("/0f1e2d3c4b5a69788796a5b4c3d2e1f0");

ServerEntity node(const char* port) {
    ServerEntity entity;
    entity.id = 7;
    entity.name = "Tokyo";
    entity.host = "198.51.100.7";
    entity.port = port;
    entity.sni = "edge.example.net";
    entity.nodePwd = "PASSWORD";
    entity.foreignHost = "203.0.113.9";
    entity.foreignPort = "443";
    entity.foreignSni = "far.example.org";
    return entity;
}

ConnectRouting exampleRouting() {
    ConnectRouting routing;
    routing.inChina = true;
    routing.globalMode = false;
    routing.chinaIpList = QStringLiteral("1.0.1.0/24;1.0.2.0/23");
    routing.foreignDomains = QStringLiteral("a.example;b.example");
    routing.foreignDomainKeywords = QStringLiteral("kw1;kw2");
    routing.dnsPrimary = QStringLiteral("192.0.2.1");
    routing.dnsSecondary = QStringLiteral("192.0.2.2");
    routing.webSocketPath = webSocketPath;
    routing.myIpHost1 = QStringLiteral("ip-one.example");
    routing.myIpHost2 = QStringLiteral("ip-two.example");
    return routing;
}

QString filled(const ServerEntity& server, const ConnectRouting& routing) {
    Config config = Config::create();
    config.fillForConnect(server, routing);
    return config.toString();
}

QString testdataFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot read %s", qPrintable(path));
    }
    return QString::fromUtf8(file.readAll());
}

// The text written for one connect (China endpoint, smart mode); the engine's parser tests read the same file.
QString workedExample() {
    return testdataFile(QStringLiteral(SMART_MODE_CONFIG_PATH));
}

// The same connect with a password and list entries that hold the text's separators; the engine's parser tests
// read this file too and find the original values.
const char* const awkwardPassword = "pa,ss=wo\\rd\r\n[General]\nsocks-interface = 0.0.0.0 ";

QString escapedExample() {
    return testdataFile(QFileInfo(QStringLiteral(SMART_MODE_CONFIG_PATH))
                            .dir()
                            .filePath(QStringLiteral("escaped-values-connect.conf")));
}

// The same connect with excluded programs (one given twice, one with a comma in its folder, one Windows path, two
// with a space at an end); the engine's parser tests read this file for the program rules.
QString excludedProgramsExample() {
    return testdataFile(QFileInfo(QStringLiteral(SMART_MODE_CONFIG_PATH))
                            .dir()
                            .filePath(QStringLiteral("excluded-programs-connect.conf")));
}

QStringList linesOf(const QString& text, const QString& start) {
    QStringList found;
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(start)) {
            found.append(line);
        }
    }
    return found;
}

} // namespace

class VeskelConfigTest : public QObject {
    Q_OBJECT
private slots:
    void workedExampleIsWrittenByteForByte();
    void separatorsInValuesAreEscaped();
    void excludedProgramsGoDirectFirst();
    void escapes_data();
    void escapes();
    void proxyLinesFollowThePort_data();
    void proxyLinesFollowThePort();
    void chinaRuleAndEndpointFollowModeAndPlace_data();
    void chinaRuleAndEndpointFollowModeAndPlace();
    void emptyStoredListsGiveOneEmptyRule();
    void freshConfigWritesOnlyGeneral();
    void recordTexts_data();
    void recordTexts();
    void refillReplacesTheRules();
};

void VeskelConfigTest::workedExampleIsWrittenByteForByte() {
    const QString text = filled(node("2083"), exampleRouting());
    QCOMPARE(text, workedExample());
    QVERIFY(!text.contains(u'\r'));
}

void VeskelConfigTest::separatorsInValuesAreEscaped() {
    ServerEntity server = node("2083");
    server.nodePwd = awkwardPassword;
    ConnectRouting routing = exampleRouting();
    routing.foreignDomains = QStringLiteral("a.example;b.example\n[General]");
    routing.foreignDomainKeywords = QStringLiteral("kw1;kw2,Direct");
    const QString text = filled(server, routing);
    QCOMPARE(text, escapedExample());
    QCOMPARE(linesOf(text, QStringLiteral("[General]")).size(), 1);
}

void VeskelConfigTest::excludedProgramsGoDirectFirst() {
    ConnectRouting routing = exampleRouting();
    routing.excludedPrograms = QStringList{QStringLiteral("/usr/lib/firefox-esr/firefox-esr"),
                                           QStringLiteral("/opt/Tool, Inc/bin/tool"),
                                           QStringLiteral("/usr/lib/firefox-esr/firefox-esr"),
                                           QStringLiteral("C:\\Program Files\\Mozilla Thunderbird\\thunderbird.exe"),
                                           QStringLiteral("/home/u/bin/curl "),
                                           QStringLiteral(" /leading space")};
    QCOMPARE(filled(node("2083"), routing), excludedProgramsExample());
    // Without exclusions nothing changes.
    routing.excludedPrograms.clear();
    QCOMPARE(filled(node("2083"), routing), workedExample());
}

void VeskelConfigTest::escapes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    struct Case {
        const char* name;
        QString password;
        const char* written;
    };
    const Case cases[] = {
        {"comma", QStringLiteral("a,b"), "a\\,b"},
        {"equals sign", QStringLiteral("YWJj=="), "YWJj\\=\\="},
        {"line feed", QStringLiteral("a\nb"), "a\\nb"},
        {"carriage return", QStringLiteral("a\rb"), "a\\rb"},
        {"backslash", QStringLiteral("a\\nb"), "a\\\\nb"},
        {"tab and other control characters",
         QString::fromUtf8("a\tb\x01"
                           "c\x7f"),
         "a\\tb\\x01c\\x7f"},
        {"spaces at the ends", QStringLiteral(" a b "), "\\x20a b\\x20"},
        {"nothing to escape", QStringLiteral("p@ss\u00e9:;#[]"), "p@ss\u00e9:;#[]"},
    };
    for (const Case& c : cases) {
        Proxy proxy;
        proxy.name = QStringLiteral("T");
        proxy.protocol = QStringLiteral("trojan");
        proxy.password = c.password;
        proxy.username = c.password;
        const QString written = QString::fromUtf8(c.written);
        QTest::addRow("%s", c.name) << proxy.toString()
                                    << QStringLiteral("T = trojan, password = ") + written +
                                           QStringLiteral(", username = ") + written;
    }
    Proxy server;
    server.name = QStringLiteral("N,x");
    server.protocol = QStringLiteral("vmess");
    server.server = QStringLiteral("h\n[General]");
    server.port = QStringLiteral(" 443");
    server.sni = QStringLiteral("s=1");
    server.wsPath = QStringLiteral("/a,b");
    QTest::newRow("every text field, ends kept outside secrets")
        << server.toString() << QStringLiteral("N\\,x = vmess, h\\n[General],  443, ws-path = /a\\,b, sni = s\\=1");
    QTest::newRow("rule value and target")
        << Rule{QStringLiteral("IP-CIDR"), QStringLiteral("1.0.1.0/24\r\n1.0.2.0/23"), QStringLiteral("Direct")}
               .toString()
        << QStringLiteral("IP-CIDR, 1.0.1.0/24\\r\\n1.0.2.0/23, Direct");
    General general;
    general.dnsServers = QStringList{QStringLiteral("192.0.2.1,x"), QStringLiteral("192.0.2.2")};
    QTest::newRow("resolvers")
        << general.toString()
        << QStringLiteral("[General]\nloglevel = info\ndns-server = 192.0.2.1\\,x, 192.0.2.2\n"
                          "routing-domain-resolve = true\nsocks-interface = 127.0.0.1\nsocks-port = 7890\n");
}

void VeskelConfigTest::escapes() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void VeskelConfigTest::proxyLinesFollowThePort_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("trojanLine");
    QTest::addColumn<QString>("vmessLine");
    for (const char* port : {"2096", "2053", "2083", "8443"}) {
        const QString p = QString::fromLatin1(port);
        QTest::addRow("WebSocket port %s", port)
            << p
            << QStringLiteral("TrojanWS = trojan, 198.51.100.7, ") + p +
                   QStringLiteral(", password = PASSWORD, ws = true, ws-path = ") + webSocketPath +
                   QStringLiteral(", sni = edge.example.net, tls-insecure = false")
            << QStringLiteral("VMessWS = vmess, 198.51.100.7, ") + p +
                   QStringLiteral(", ws = true, tls = false, ws-path = ") + webSocketPath +
                   QStringLiteral(", username = edge.example.net");
    }
    QTest::newRow("plain port 443")
        << QStringLiteral("443")
        << QStringLiteral("TrojanWS = trojan, 198.51.100.7, 443, password = PASSWORD, sni = edge.example.net, "
                          "tls-insecure = false")
        << QStringLiteral("VMessWS = vmess, 198.51.100.7, 443, tls = false, username = edge.example.net");
    QTest::newRow("port with a space is not a WebSocket port")
        << QStringLiteral(" 2083")
        << QStringLiteral("TrojanWS = trojan, 198.51.100.7,  2083, password = PASSWORD, sni = edge.example.net, "
                          "tls-insecure = false")
        << QStringLiteral("VMessWS = vmess, 198.51.100.7,  2083, tls = false, username = edge.example.net");
}

void VeskelConfigTest::proxyLinesFollowThePort() {
    QFETCH(QString, port);
    QFETCH(QString, trojanLine);
    QFETCH(QString, vmessLine);
    const QString text = filled(node(port.toUtf8().constData()), exampleRouting());
    QCOMPARE(linesOf(text, QStringLiteral("TrojanWS")), QStringList{trojanLine});
    QCOMPARE(linesOf(text, QStringLiteral("VMessWS")), QStringList{vmessLine});
}

void VeskelConfigTest::chinaRuleAndEndpointFollowModeAndPlace_data() {
    QTest::addColumn<bool>("inChina");
    QTest::addColumn<bool>("globalMode");
    QTest::addColumn<bool>("chinaRule");
    QTest::addColumn<QString>("trojanLine");
    const QString domestic = QStringLiteral("TrojanWS = trojan, 198.51.100.7, 443, password = PASSWORD, "
                                            "sni = edge.example.net, tls-insecure = false");
    const QString foreign = QStringLiteral("TrojanWS = trojan, 203.0.113.9, 443, password = PASSWORD, "
                                           "sni = far.example.org, tls-insecure = false");
    QTest::newRow("in China, smart") << true << false << true << domestic;
    QTest::newRow("in China, global") << true << true << false << domestic;
    QTest::newRow("abroad, smart") << false << false << false << foreign;
    QTest::newRow("abroad, global") << false << true << false << foreign;
}

void VeskelConfigTest::chinaRuleAndEndpointFollowModeAndPlace() {
    QFETCH(bool, inChina);
    QFETCH(bool, globalMode);
    QFETCH(bool, chinaRule);
    QFETCH(QString, trojanLine);
    ConnectRouting routing = exampleRouting();
    routing.inChina = inChina;
    routing.globalMode = globalMode;
    const QString text = filled(node("443"), routing);
    QCOMPARE(linesOf(text, QStringLiteral("TrojanWS")), QStringList{trojanLine});
    const QStringList cidrRules = linesOf(text, QStringLiteral("IP-CIDR"));
    QStringList expected;
    if (chinaRule) {
        expected.append(QStringLiteral("IP-CIDR, 1.0.1.0/24;1.0.2.0/23, Direct"));
    }
    expected.append(QStringLiteral("IP-CIDR, 192.0.2.2/32;192.0.2.1/32, Fallback"));
    QCOMPARE(cidrRules, expected);
    QVERIFY(text.endsWith(QStringLiteral("FINAL, Fallback\n\n")));
}

void VeskelConfigTest::emptyStoredListsGiveOneEmptyRule() {
    ConnectRouting routing = exampleRouting();
    routing.foreignDomains.clear();
    routing.foreignDomainKeywords = QStringLiteral("kw1;;kw2");
    const QString text = filled(node("443"), routing);
    QCOMPARE(linesOf(text, QStringLiteral("DOMAIN-SUFFIX")),
             (QStringList{QStringLiteral("DOMAIN-SUFFIX, , Fallback"),
                          QStringLiteral("DOMAIN-SUFFIX, ip-one.example, Direct"),
                          QStringLiteral("DOMAIN-SUFFIX, ip-two.example, Direct")}));
    QCOMPARE(linesOf(text, QStringLiteral("DOMAIN-KEYWORD")),
             (QStringList{QStringLiteral("DOMAIN-KEYWORD, kw1, Fallback"), QStringLiteral("DOMAIN-KEYWORD, , Fallback"),
                          QStringLiteral("DOMAIN-KEYWORD, kw2, Fallback")}));
}

void VeskelConfigTest::freshConfigWritesOnlyGeneral() {
    QCOMPARE(Config::create().toString(), QStringLiteral("[General]\nloglevel = info\nrouting-domain-resolve = true\n"
                                                         "socks-interface = 127.0.0.1\nsocks-port = 7890\n\n"));
    QCOMPARE(Config{}.toString(), QString());
}

void VeskelConfigTest::recordTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("rule without value")
        << Rule{QStringLiteral("FINAL"), std::nullopt, QStringLiteral("Fallback")}.toString()
        << QStringLiteral("FINAL, Fallback");
    QTest::newRow("rule with empty value")
        << Rule{QStringLiteral("DOMAIN-SUFFIX"), QString(), QStringLiteral("Direct")}.toString()
        << QStringLiteral("DOMAIN-SUFFIX, , Direct");
    Proxy drop;
    drop.name = QStringLiteral("Blocked");
    drop.protocol = QStringLiteral("drop");
    drop.server = QStringLiteral("192.0.2.9");
    drop.port = QStringLiteral("80");
    drop.password = QStringLiteral("unused");
    QTest::newRow("drop proxy ends after its protocol") << drop.toString() << QStringLiteral("Blocked = drop");
    Proxy reject = drop;
    reject.protocol = QStringLiteral("reject");
    QTest::newRow("reject proxy ends after its protocol") << reject.toString() << QStringLiteral("Blocked = reject");
    Proxy serverOnly;
    serverOnly.name = QStringLiteral("Half");
    serverOnly.protocol = QStringLiteral("trojan");
    serverOnly.server = QStringLiteral("192.0.2.9");
    serverOnly.tls = true;
    QTest::newRow("server without port is left out")
        << serverOnly.toString() << QStringLiteral("Half = trojan, tls = true");
    Proxy everything = serverOnly;
    everything.port = QStringLiteral("443");
    everything.password = QStringLiteral("pw");
    everything.ws = false;
    everything.wsPath = QStringLiteral("/p");
    everything.sni = QStringLiteral("s");
    everything.tlsInsecure = true;
    everything.username = QStringLiteral("u");
    QTest::newRow("every field in its order")
        << everything.toString()
        << QStringLiteral(
               "Half = trojan, 192.0.2.9, 443, password = pw, ws = false, tls = true, ws-path = /p, sni = s, "
               "tls-insecure = true, username = u");
    ProxyGroup group;
    group.members = QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    group.checkInterval = 30;
    QTest::newRow("group") << group.toString() << QStringLiteral("Fallback = fallback, A, B, C, check-interval = 30");
}

void VeskelConfigTest::recordTexts() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void VeskelConfigTest::refillReplacesTheRules() {
    Config config = Config::create();
    config.fillForConnect(node("2083"), exampleRouting());
    ConnectRouting global = exampleRouting();
    global.globalMode = true;
    config.fillForConnect(node("2083"), global);
    QCOMPARE(config.rules->size(), size_t{8});
    QCOMPARE(config.proxies->size(), size_t{3});
    QCOMPARE(config.proxyGroups->size(), size_t{1});
}

QUORINE_TEST_MAIN(VeskelConfigTest)
#include "veskel_config_test.moc"
