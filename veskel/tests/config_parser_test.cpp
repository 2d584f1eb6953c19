/*
 * Checks parseConfig against the texts the client writes, read from files beside
 * SMART_MODE_CONFIG_PATH, and against small inline texts. Each test either expects result.config
 * to be set and inspects the values, escapes and warnings, or expects it empty and checks the line
 * of the first error. A ConfigParseResult carries the optional Config plus separate lists of
 * errors and warnings, each with a line and a message. Line numbers count from 1 and name the line
 * a rule or key starts on. The parameterised suites cover escapes, malformed texts, program rules
 * and skipped address blocks.
 */
#include "proto/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace veskel {
namespace {

// The text the client writes for one connect (China endpoint, smart mode): the client's tests check that it
// writes exactly this file.
std::string testdataFile(const std::filesystem::path& path) {
    // Binary mode keeps CR LF pairs exactly as stored. If the file cannot be opened, the iterator
    // range is empty and an empty string comes back, which is why callers assert the text is
    // non-empty before parsing.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string clientText() {
    // The other test texts are looked up in the same directory as this path.
    return testdataFile(SMART_MODE_CONFIG_PATH);
}

// The same connect with a password and list entries holding the text's separators, as the client escapes them.
std::string escapedClientText() {
    return testdataFile(std::filesystem::path(SMART_MODE_CONFIG_PATH).parent_path() / "escaped-values-connect.conf");
}

TEST(ConfigParser, readsEveryKeyTheClientWrites) {
    const std::string text = clientText();
    // An empty text here means the file could not be read, so the path is printed instead of a
    // parse error.
    ASSERT_FALSE(text.empty()) << SMART_MODE_CONFIG_PATH;
    ConfigParseResult result = parseConfig(text);
    // The streamed message is only built when the assertion fails, so this relies on a refused
    // parse leaving at least one error in result.errors.
    ASSERT_TRUE(result.config) << result.errors.front().message;
    const Config& config = *result.config;

    EXPECT_EQ(config.general.logLevel, LogLevel::Info);
    ASSERT_EQ(config.general.dnsServers.size(), 2u);
    EXPECT_EQ(config.general.dnsServers[0].address, "192.0.2.1");
    EXPECT_EQ(config.general.dnsServers[1].address, "192.0.2.2");
    EXPECT_EQ(config.general.dnsServers[1].port, 53);
    EXPECT_TRUE(config.general.routingDomainResolve);
    EXPECT_EQ(config.general.socksInterface, "127.0.0.1");
    EXPECT_EQ(config.general.socksPort, 7890);

    ASSERT_EQ(config.proxies.size(), 3u);
    const ProxyConfig& trojan = config.proxies[0];
    EXPECT_EQ(trojan.name, "TrojanWS");
    EXPECT_EQ(trojan.protocol, ProxyProtocol::Trojan);
    EXPECT_EQ(trojan.server, "198.51.100.7");
    EXPECT_EQ(trojan.port, 2083);
    EXPECT_EQ(trojan.password, "PASSWORD");
    EXPECT_TRUE(trojan.ws);
    EXPECT_EQ(trojan.wsPath, "/0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    EXPECT_EQ(trojan.sni, "edge.example.net");
    EXPECT_FALSE(trojan.tlsInsecure);
    // tls is optional and stays empty here; the VMess entry below holds an explicit false.
    EXPECT_FALSE(trojan.tls.has_value());
    EXPECT_TRUE(trojan.unusableReason.empty());

    const ProxyConfig& vmess = config.proxies[1];
    EXPECT_EQ(vmess.protocol, ProxyProtocol::Vmess);
    EXPECT_EQ(vmess.tls, std::optional<bool>(false));
    EXPECT_EQ(vmess.username, "edge.example.net");
    // The client fills the user id with the server name; such an entry is kept but cannot carry traffic.
    EXPECT_FALSE(vmess.unusableReason.empty());
    EXPECT_EQ(config.proxies[2].protocol, ProxyProtocol::Direct);

    ASSERT_EQ(config.groups.size(), 1u);
    EXPECT_EQ(config.groups[0].name, "Fallback");
    EXPECT_EQ(config.groups[0].members, (std::vector<std::string>{"TrojanWS", "VMessWS"}));
    EXPECT_EQ(config.groups[0].checkIntervalSeconds, 600);

    // The indexes below follow the rule order in the file, with FINAL last at index 8.
    ASSERT_EQ(config.rules.size(), 9u);
    EXPECT_EQ(config.rules[0].kind, RuleKind::IpCidr);
    ASSERT_EQ(config.rules[0].blocks.size(), 2u);
    EXPECT_EQ(config.rules[0].blocks[1].prefixLength, 23);
    EXPECT_EQ(config.rules[0].target, "Direct");
    EXPECT_EQ(config.rules[2].kind, RuleKind::DomainSuffix);
    EXPECT_EQ(config.rules[2].value, "a.example");
    EXPECT_EQ(config.rules[4].kind, RuleKind::DomainKeyword);
    EXPECT_EQ(config.rules[4].value, "kw1");
    EXPECT_EQ(config.rules[8].kind, RuleKind::Final);
    EXPECT_EQ(config.rules[8].target, "Fallback");
}

TEST(ConfigParser, readsTheOriginalValuesBehindTheClientsEscapes) {
    const std::string text = escapedClientText();
    ASSERT_FALSE(text.empty());
    ConfigParseResult result = parseConfig(text);
    ASSERT_TRUE(result.config) << result.errors.front().message;
    for (const ConfigIssue& warning : result.warnings) {
        EXPECT_EQ(warning.message.find("unknown"), std::string::npos)
            << "part of a value read as a key: " << warning.message;
    }
    const Config& config = *result.config;
    EXPECT_EQ(config.general.socksInterface, "127.0.0.1");
    // The expected value keeps the trailing space, the backslash and the CR LF exactly as they
    // were before escaping.
    EXPECT_EQ(config.proxies[0].password, "pa,ss=wo\\rd\r\n[General]\nsocks-interface = 0.0.0.0 ");
    EXPECT_TRUE(config.proxies[0].ws);
    EXPECT_EQ(config.proxies[0].sni, "edge.example.net");
    ASSERT_EQ(config.rules.size(), 9u);
    EXPECT_EQ(config.rules[3].value, "b.example\n[general]");
    EXPECT_EQ(config.rules[3].target, "Fallback");
    // The escaped comma keeps "direct" inside the keyword, so the rule's target is still Fallback.
    EXPECT_EQ(config.rules[5].value, "kw2,direct");
    EXPECT_EQ(config.rules[5].target, "Fallback");
}

struct EscapeCase {
    const char* what;
    std::string written;
    std::string password;
};

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, giveThePasswordBack) {
    // The password is followed by another field, so the tlsInsecure check shows the parser found
    // the real separator after the escaped value.
    ConfigParseResult result = parseConfig("[Proxy]\nT = trojan, 198.51.100.7, 443, password = " + GetParam().written +
                                           ", tls-insecure = true\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    EXPECT_EQ(result.config->proxies[0].password, GetParam().password);
    EXPECT_TRUE(result.config->proxies[0].tlsInsecure) << "the field after the password was lost";
}

// \x takes exactly two hex digits in either case, and \x00 yields a NUL byte, hence the length-5
// string. "a\\\\nb" is a\\nb in the text: the escaped backslash ends the escape, so the n stays a
// letter. An unknown escape, or \x with one digit at the end, is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escapes,
    ::testing::Values(EscapeCase{"comma", "a\\,b", "a,b"}, EscapeCase{"equals", "a\\=b==", "a=b=="},
                      EscapeCase{"lineFeed", "a\\nb", "a\nb"}, EscapeCase{"carriageReturn", "a\\rb", "a\rb"},
                      EscapeCase{"tab", "a\\tb", "a\tb"}, EscapeCase{"backslash", "a\\\\nb", "a\\nb"},
                      EscapeCase{"anyByte", "\\x20a\\x00\\xfF\\x20", std::string(" a\0\xff ", 5)},
                      // Texts from before the escapes: a backslash before anything else is kept.
                      EscapeCase{"unknownEscape", "a\\qb\\x4", "a\\qb\\x4"}),
    [](const auto& info) { return std::string(info.param.what); });

// The client's text with excluded programs: each rule keeps its program byte for byte, a space at either end too.
TEST(ConfigParser, readsTheProgramsTheClientExcludes) {
    // The expected paths include a comma and a space at either end, so the parser must neither
    // split on escaped commas nor trim escaped spaces.
    const std::string text =
        testdataFile(std::filesystem::path(SMART_MODE_CONFIG_PATH).parent_path() / "excluded-programs-connect.conf");
    ConfigParseResult result = parseConfig(text);
    ASSERT_TRUE(result.config) << result.errors.front().message;
    std::vector<std::string> programs;
    for (const RuleConfig& rule : result.config->rules) {
        // Only ProcessPath rules are collected, in file order; the file's other rules are ignored
        // here.
        if (rule.kind == RuleKind::ProcessPath) {
            EXPECT_EQ(rule.target, "Direct");
            programs.push_back(rule.value);
        }
    }
    EXPECT_EQ(programs, (std::vector<std::string>{"/usr/lib/firefox-esr/firefox-esr", "/opt/Tool, Inc/bin/tool",
                                                  "C:\\Program Files\\Mozilla Thunderbird\\thunderbird.exe",
                                                  "/home/u/bin/curl ", " /leading space"}));
}

TEST(ConfigParser, acceptsLoopbackListenersOnly) {
    for (const char* address : {"127.0.0.1", "127.0.0.2", "::1", "::ffff:127.0.0.1"}) {
        ConfigParseResult result = parseConfig(std::string("[General]\nsocks-interface = ") + address + "\n");
        ASSERT_TRUE(result.config) << address << ": " << result.errors.front().message;
        EXPECT_EQ(result.config->general.socksInterface, address);
    }
}

// Unlike the client's file, the username here is a UUID, so the entry is usable and its explicit
// tls setting is read.
TEST(ConfigParser, acceptsAVmessUuidAndExplicitSettings) {
    ConfigParseResult result = parseConfig("[Proxy]\n"
                                           "V = vmess, edge.example.net, 443, tls = true, "
                                           "username = 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n"
                                           "[Rule]\nFINAL, V\n");
    ASSERT_TRUE(result.config);
    EXPECT_TRUE(result.config->proxies[0].unusableReason.empty());
    EXPECT_EQ(result.config->proxies[0].tls, std::optional<bool>(true));
}

TEST(ConfigParser, keepsEqualsSignsInsideValues) {
    // Only the first '=' splits key from value; later ones belong to the password.
    ConfigParseResult result = parseConfig("[Proxy]\nT = trojan, 198.51.100.7, 443, password = secret=pass==\n"
                                           "[Rule]\nFINAL, T\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    EXPECT_EQ(result.config->proxies[0].password, "secret=pass==");
}

TEST(ConfigParser, keepsEmptyListEntriesAsRulesThatMatchNothing) {
    // Empty entries between or after semicolons are dropped without dropping the rule. An entirely
    // empty list or value still yields a rule, which matches nothing.
    ConfigParseResult result = parseConfig("[Proxy]\nDirect = direct\n[Rule]\n"
                                           "IP-CIDR, 10.0.0.0/8;;192.168.0.0/16;, Direct\n"
                                           "IP-CIDR, , Direct\n"
                                           "DOMAIN-SUFFIX, , Direct\n"
                                           "DOMAIN-KEYWORD, , Direct\n"
                                           "FINAL, Direct\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    const auto& rules = result.config->rules;
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].blocks.size(), 2u);
    EXPECT_TRUE(rules[1].blocks.empty());
    EXPECT_EQ(rules[2].value, "");
    EXPECT_EQ(rules[3].value, "");
}

TEST(ConfigParser, readsAListOfThousandsOfBlocks) {
    std::string list;
    for (int i = 0; i < 6000; ++i) {
        list += std::to_string(1 + i / 256) + "." + std::to_string(i % 256) + ".0.0/16;";
        list += "2001:db8:" + std::to_string(i % 10000) + "::/48;";
    }
    ConfigParseResult result = parseConfig("[Proxy]\nDirect = direct\n[Rule]\nIP-CIDR, " + list + ", Direct\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    EXPECT_EQ(result.config->rules[0].blocks.size(), 12000u);
    EXPECT_FALSE(result.config->rules[0].blocks[1].isV4);
}

TEST(ConfigParser, skipsUnknownKeysAndSectionsWithAWarning) {
    // Three warnings are expected: future-key, mux and the [Script] section. The line inside
    // [Script] adds none of its own.
    ConfigParseResult result = parseConfig("[General]\nloglevel = debug\nfuture-key = 1\n"
                                           "[Proxy]\nD = direct\nT = trojan, h.example, 443, password = p, mux = 1\n"
                                           "[Script]\nanything goes here\n"
                                           "[Rule]\nFINAL, D\n");
    ASSERT_TRUE(result.config);
    EXPECT_TRUE(result.config->hasGeneralSection);
    EXPECT_EQ(result.config->general.logLevel, LogLevel::Debug);
    EXPECT_EQ(result.config->rules.size(), 1u);
    EXPECT_EQ(result.warnings.size(), 3u);
}

// A downloaded list as it may arrive: entries padded with spaces, tabs and CRs, empty entries, a few that are junk.
TEST(ConfigParser, aLongListKeepsItsGoodEntriesAndWarnsOnceAboutTheRest) {
    std::string list;
    // Padding index i % 5 goes before an entry and (i + 2) % 5 after it. The " \r\n" padding puts
    // real line breaks inside the list, so the rule's value spans many lines. Every thousandth
    // round also adds empty and whitespace-only entries, which must neither count as blocks nor
    // cause warnings.
    for (int i = 0; i < 19000; ++i) {
        const char* padding[] = {"", " ", "\r", " \r\n", "\t"};
        list += padding[i % 5] + std::to_string(1 + i / 256) + "." + std::to_string(i % 256) + ".0.0/16" +
                padding[(i + 2) % 5] + ";";
        if (i % 1000 == 0) {
            list += ";  ;\r;";
        }
        if (i == 7 || i == 9000 || i == 18000) {
            list += i == 7 ? "1.2.3.0/33;" : i == 9000 ? "not-a-block;" : "\x01\x02;";
        }
    }
    ConfigParseResult result =
        parseConfig("[General]\n[Proxy]\nDirect = direct\n[Rule]\nIP-CIDR, " + list + ", Direct\r\nFINAL, Direct\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    EXPECT_EQ(result.config->rules[0].blocks.size(), 19000u);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].line, 5) << "the line the rule starts on";
    EXPECT_NE(result.warnings[0].message.find("3 entries"), std::string::npos) << result.warnings[0].message;
    EXPECT_NE(result.warnings[0].message.find("\"1.2.3.0/33\""), std::string::npos) << result.warnings[0].message;
}

TEST(ConfigParser, anEmptySniMeansTheServerName) {
    // An empty sni is taken as a valid empty value, not as a missing field, so no warning is
    // raised.
    ConfigParseResult result =
        parseConfig("[Proxy]\nT = trojan, 198.51.100.7, 443, password = p, sni = , tls-insecure = false\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    EXPECT_EQ(result.config->proxies[0].sni, "");
    EXPECT_TRUE(result.warnings.empty());
}

struct MalformedCase {
    const char* what;
    std::string text;
    int line;
};

class MalformedConfig : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedConfig, isRefusedWithTheLineThatFailed) {
    ConfigParseResult result = parseConfig(GetParam().text);
    // A refused text leaves config empty, and its first error must name the expected line.
    EXPECT_FALSE(result.config);
    ASSERT_FALSE(result.errors.empty());
    EXPECT_EQ(result.errors.front().line, GetParam().line) << result.errors.front().message;
}

const std::string direct = "[Proxy]\nD = direct\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedConfig,
    ::testing::Values(
        MalformedCase{"lineBeforeSection", "loglevel = info\n", 1},
        MalformedCase{"generalWithoutEquals", "[General]\nloglevel info\n", 2},
        MalformedCase{"portTooLarge", "[General]\nsocks-port = 70000\n", 2},
        MalformedCase{"portZero", "[General]\nsocks-port = 0\n", 2},
        MalformedCase{"portNotANumber", "[General]\nsocks-port = 78a\n", 2},
        MalformedCase{"interfaceNotAnAddress", "[General]\nsocks-interface = localhost\n", 2},
        MalformedCase{"listenerOnEveryInterface", "[General]\nsocks-interface = 0.0.0.0\n", 2},
        MalformedCase{"listenerOnEveryV6Interface", "[General]\nsocks-interface = ::\n", 2},
        MalformedCase{"listenerOnTheNetwork", "[General]\nsocks-interface = 192.168.1.5\n", 2},
        MalformedCase{"secondGeneral", "[General]\nsocks-port = 7890\n" + direct + "[General]\nsocks-port = 7891\n", 5},
        // What a password with a raw line break did to the text.
        MalformedCase{"passwordBreakingItsLine",
                      "[General]\nsocks-interface = 127.0.0.1\n[Proxy]\nT = trojan, h, 443, password = x\n"
                      "[General]\nsocks-interface = 127.0.0.1\n[Rule]\nFINAL, T\n",
                      5},
        MalformedCase{"badBoolean", "[General]\nrouting-domain-resolve = yes\n", 2},
        MalformedCase{"badLogLevel", "[General]\nloglevel = loud\n", 2},
        MalformedCase{"badDnsServer", "[General]\ndns-server = 192.0.2.1, dns.example\n", 2},
        MalformedCase{"unknownProtocol", "[Proxy]\nX = socks9, h, 1\n", 2},
        MalformedCase{"proxyWithoutPort", "[Proxy]\nT = trojan, h.example, password = p\n", 2},
        MalformedCase{"proxyBadPort", "[Proxy]\nT = trojan, h.example, 99999, password = p\n", 2},
        MalformedCase{"trojanWithoutPassword", "[Proxy]\nT = trojan, h.example, 443\n", 2},
        MalformedCase{"wsPathWithSpace", "[Proxy]\nT = trojan, h, 443, password = p, ws-path = /a b\n", 2},
        MalformedCase{"duplicateName", direct + "D = direct\n", 3},
        MalformedCase{"groupOfUnknownKind", direct + "[Proxy Group]\nG = round-robin, D\n", 4},
        MalformedCase{"groupWithoutMembers", direct + "[Proxy Group]\nG = fallback, check-interval = 5\n", 4},
        MalformedCase{"groupWithUnknownMember", direct + "[Proxy Group]\nG = fallback, D, Nope\n", 4},
        MalformedCase{"ruleNamingNothing", direct + "[Rule]\nFINAL, Nope\n", 4},
        MalformedCase{"ruleWithoutTarget", direct + "[Rule]\nDOMAIN-SUFFIX, a.example,\n", 4},
        MalformedCase{"ruleWithoutComma", direct + "[Rule]\nFINAL\n", 4},
        MalformedCase{"ruleWithoutValue", direct + "[Rule]\nDOMAIN-SUFFIX, D\n", 4},
        MalformedCase{"unknownRuleKind", direct + "[Rule]\nGEOIP, CN, D\nFINAL, D\n", 4},
        MalformedCase{"programRuleWithoutValue", direct + "[Rule]\nPROCESS-NAME, D\n", 4},
        MalformedCase{"programRuleNamingNothing", direct + "[Rule]\nPROCESS-PATH, /usr/bin/curl, Nope\n", 4},
        MalformedCase{"programRuleKindInLowerCase", direct + "[Rule]\nprocess-name, curl, D\n", 4},
        // A list without its target must not swallow the program rule below it (and with it that rule's target).
        MalformedCase{"ipListWithoutTargetBeforeAProgramRule",
                      direct + "[Rule]\nIP-CIDR, 10.0.0.0/8;192.168.0.0/16\nPROCESS-NAME, curl, D\nFINAL, D\n", 4}),
    [](const auto& info) { return std::string(info.param.what); });

// Rules by program: the value is the program's path or file name as written, escapes read, case kept (the
// router compares as the system does).
struct ProgramRuleCase {
    const char* what;
    std::string line;
    RuleKind kind;
    std::string value;
    std::string target;
    // True when the case expects at least one warning, such as for a value that can never match.
    bool warned = false;
};

class ProgramRules : public ::testing::TestWithParam<ProgramRuleCase> {};

TEST_P(ProgramRules, keepTheProgramAsWritten) {
    const ProgramRuleCase& c = GetParam();
    SCOPED_TRACE(c.what);
    ConfigParseResult result = parseConfig(direct + "F = reject\n[Rule]\n" + c.line + "\nFINAL, F\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    ASSERT_EQ(result.config->rules.size(), 2u);
    const RuleConfig& rule = result.config->rules[0];
    EXPECT_EQ(rule.kind, c.kind);
    EXPECT_EQ(rule.value, c.value);
    EXPECT_EQ(rule.target, c.target);
    EXPECT_EQ(rule.line, 5);
    EXPECT_EQ(!result.warnings.empty(), c.warned);
}

// Program values use the same escapes as passwords. Unescaped spaces and tabs around a field are
// trimmed, while inner spaces and UTF-8 bytes are kept. An empty value or one holding a NUL byte
// still makes a rule, but with a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramRules,
    ::testing::Values(
        ProgramRuleCase{"path", "PROCESS-PATH, /usr/bin/curl, D", RuleKind::ProcessPath, "/usr/bin/curl", "D"},
        ProgramRuleCase{"name", "PROCESS-NAME, curl, D", RuleKind::ProcessName, "curl", "D"},
        ProgramRuleCase{"anyTarget", "PROCESS-NAME, curl, F", RuleKind::ProcessName, "curl", "F"},
        ProgramRuleCase{"caseKept", "PROCESS-NAME, Chrome.EXE, D", RuleKind::ProcessName, "Chrome.EXE", "D"},
        ProgramRuleCase{"noSpacesAroundFields", "PROCESS-PATH,/opt/a b/run,D", RuleKind::ProcessPath, "/opt/a b/run",
                        "D"},
        ProgramRuleCase{"escapedCommaAndEquals", "PROCESS-PATH, /opt/x\\,y\\=z/app, D", RuleKind::ProcessPath,
                        "/opt/x,y=z/app", "D"},
        ProgramRuleCase{"windowsPathWithEscapedBackslashes", "PROCESS-PATH, C:\\\\Program Files\\\\new\\\\app.exe, D",
                        RuleKind::ProcessPath, "C:\\Program Files\\new\\app.exe", "D"},
        ProgramRuleCase{"spaceKeptByHexEscape", "PROCESS-NAME, app\\x20, D", RuleKind::ProcessName, "app ", "D"},
        ProgramRuleCase{"unescapedSpacesAroundAreTheSeparators", "PROCESS-PATH,  /opt/app \t, D", RuleKind::ProcessPath,
                        "/opt/app", "D"},
        ProgramRuleCase{"utf8Name", "PROCESS-NAME, \xe6\xb5\x8f\xe8\xa7\x88\xe5\x99\xa8.exe, D", RuleKind::ProcessName,
                        "\xe6\xb5\x8f\xe8\xa7\x88\xe5\x99\xa8.exe", "D"},
        ProgramRuleCase{"emptyValueMatchesNothing", "PROCESS-NAME, , D", RuleKind::ProcessName, "", "D", true},
        ProgramRuleCase{"nulByteMatchesNothing", "PROCESS-PATH, /bin/a\\x00b, D", RuleKind::ProcessPath,
                        std::string("/bin/a\0b", 8), "D", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ConfigParser, neverRepeatsSecretsInItsMessages) {
    // "ws = maybe" forces at least one error, and the extra passwd key and the VMess user id give
    // more chances for a message to quote a value. No message may contain any part of these
    // values.
    ConfigParseResult result =
        parseConfig("[Proxy]\nT = trojan, h.example, 443, password = hunter2-secret, passwd = hunter3-secret, "
                    "ws = maybe\nV = vmess, h.example, 443, username = user-id-secret\n");
    ASSERT_FALSE(result.errors.empty());
    // Both vectors are copied into the initializer list, and errors are checked before warnings.
    for (const auto& issues : {result.errors, result.warnings}) {
        for (const ConfigIssue& issue : issues) {
            EXPECT_EQ(issue.message.find("secret"), std::string::npos) << issue.message;
        }
    }
}

TEST(ConfigParser, acceptsCarriageReturnsCommentsAndDnsServerPorts) {
    // The text has CR LF endings and a leading # comment line. A bracketed IPv6 server is stored
    // without its brackets, and a server without a port gets 53.
    ConfigParseResult result = parseConfig("# written by hand\r\n[General]\r\n"
                                           "dns-server = 127.0.0.1:5353, [::1]:53, ::1\r\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    const auto& servers = result.config->general.dnsServers;
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].port, 5353);
    EXPECT_EQ(servers[1].address, "::1");
    EXPECT_EQ(servers[2].address, "::1");
    EXPECT_EQ(servers[2].port, 53);
}

} // namespace
} // namespace veskel

namespace veskel {
namespace {

// kept is the number of blocks that must survive. firstSkipped is the quoted text the single
// warning must contain.
struct SkippedBlockCase {
    const char* what;
    std::string value;
    std::size_t kept;
    const char* firstSkipped;
};

class SkippedBlocks : public ::testing::TestWithParam<SkippedBlockCase> {};

TEST_P(SkippedBlocks, costOnlyTheirEntry) {
    ConfigParseResult result = parseConfig("[Proxy]\nD = direct\n[Rule]\nIP-CIDR, " + GetParam().value + ", D\n");
    ASSERT_TRUE(result.config) << result.errors.front().message;
    EXPECT_EQ(result.config->rules[0].blocks.size(), GetParam().kept);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].line, 4);
    EXPECT_NE(result.warnings[0].message.find(GetParam().firstSkipped), std::string::npos)
        << result.warnings[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkippedBlocks,
    ::testing::Values(SkippedBlockCase{"prefixTooLong", "1.0.1.0/24;1.0.2.0/33", 1, "\"1.0.2.0/33\""},
                      SkippedBlockCase{"v6PrefixTooLong", "2001:db8::/129", 0, "\"2001:db8::/129\""},
                      SkippedBlockCase{"spaceInside", "10.0.0.0/8; 1.2.3. 4/32 ;\r\n", 1, "\"1.2.3. 4/32\""},
                      SkippedBlockCase{"controlBytes", "\x01\x7f;192.168.0.0/16", 1, "\"??\""}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace veskel
