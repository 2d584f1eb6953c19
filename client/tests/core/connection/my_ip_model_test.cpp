// Location and routing lists: the address test for both families, and the whole lookup against a loopback HTTPS
// server playing the list files and the two what-is-my-IP services.
#include <QtTest>

#include "support/api_test_support.h"
#include "core/prefs/preference_keys.h"
#include "core/connection/my_ip_model.h"
#include "core/connection/routing_lists.h"
#include "core/prefs/preference_keys.h"
#include "support/test_main.h"

namespace {

// Longer than 1000 characters, so that it counts as a real download: filler blocks, then the blocks tested.
QString longList(const QString& tail) {
    // 100 filler blocks of 13 or 14 characters: 10×13 + 90×14 = 1390 characters, plus 99
    // separators, already gives 1489 before the tail is added.
    QStringList blocks;
    for (int i = 0; i < 100; ++i) {
        blocks.append(QStringLiteral("100.64.%1.0/24").arg(i));
    }
    // One more ";" joins the tail onto the filler; an empty tail would leave a trailing ";".
    return blocks.join(u';') + u';' + tail;
}

// Two IPv4 blocks come before two IPv6 blocks, in the same order of families as the built-in list.
const QString chinaTail = QStringLiteral("1.0.1.0/24;1.0.2.0/23;240e::/20;2408:8000::/20");

// The default is 404 with an empty body, so any path missing from a served map answers 404.
struct Answer {
    int status = 404;
    QByteArray body;
};

} // namespace

// The metatype declaration lets Answer be used as a QTest data column.
Q_DECLARE_METATYPE(Answer)

class MyIpModelTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void ipToBinStr_data();
    void ipToBinStr();
    void isIpInCidr_data();
    void isIpInCidr();
    void builtInListsHaveTheirShape();

    void lookupLocatesTheUser_data();
    void lookupLocatesTheUser();
    void shortOrMissingListFallsBack_data();
    void shortOrMissingListFallsBack();
    void domainSectionsAreStored_data();
    void domainSectionsAreStored();
    void listRedirectsAreLimited_data();
    void listRedirectsAreLimited();
    void normalizedList_data();
    void normalizedList();
    void downloadedListsAreStoredClean_data();
    void downloadedListsAreStoredClean();

private:
    void serve(const QMap<QByteArray, Answer>& answers);
    std::unique_ptr<MyIpModel> model();
    // This returns the raw stored preference, or nullopt if the key was never written.
    std::optional<QString> stored(QLatin1StringView key) { return _env->preferences.getString(key); }

    std::unique_ptr<ApiTestEnvironment> _env;
    // This is a copy of the environment's settings with every download URL pointed at the loopback
    // server.
    DeploymentSettings _settings;
};

void MyIpModelTest::init() {
    _env = std::make_unique<ApiTestEnvironment>();
    _settings = _env->settings;
    // All four URLs point at the test server, so no lookup here reaches a real service.
    _settings.chinaIpListUrl = _env->server.baseUrl() + QStringLiteral("/ipcn");
    _settings.routingDomainsUrl = _env->server.baseUrl() + QStringLiteral("/domains");
    _settings.myIpServiceUrl1 = _env->server.baseUrl() + QStringLiteral("/myip/1");
    _settings.myIpServiceUrl2 = _env->server.baseUrl() + QStringLiteral("/myip/2");
}

void MyIpModelTest::cleanup() {
    _env.reset();
}

void MyIpModelTest::serve(const QMap<QByteArray, Answer>& answers) {
    // The map is captured by value, and answers.value() gives a default Answer (404, empty body)
    // for any path not listed.
    _env->server.setHandler([answers](const RecordedRequest& request) {
        const Answer answer = answers.value(request.path());
        TestResponse response{answer.status, "text/plain", {}, answer.body};
        // For a 302, the body holds the redirect target; it is moved into the Location header and
        // the body is cleared.
        if (answer.status == 302) {
            response.headers.append({"Location", answer.body});
            response.body.clear();
        }
        return response;
    });
}

std::unique_ptr<MyIpModel> MyIpModelTest::model() {
    // The model is built on the test's own _settings, not on _env->settings, so it uses the
    // loopback URLs.
    return std::make_unique<MyIpModel>(_env->preferences, _settings, _env->http.pictures());
}

// On success the expected text is 32 or 128 characters of '0' and '1', one per address bit; on any
// error it is empty.
void MyIpModelTest::ipToBinStr_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("expected");
    // Each byte becomes eight bits: 1 → 00000001, 0 → 00000000, 1 → 00000001, 7 → 00000111.
    QTest::newRow("v4") << QStringLiteral("1.0.1.7") << 4 << QStringLiteral("00000001000000000000000100000111");
    QTest::newRow("v4 with a line break")
        << QStringLiteral("192.168.0.255\n") << 4 << QStringLiteral("11000000101010000000000011111111");
    // 256 does not fit in one byte, so the whole address is rejected.
    QTest::newRow("v4 part too large") << QStringLiteral("1.0.1.256") << 4 << QString();
    QTest::newRow("v4 three parts") << QStringLiteral("1.0.1") << 4 << QString();
    QTest::newRow("v4 not a number") << QStringLiteral("1.0.x.7") << 4 << QString();
    QTest::newRow("v6 read as v4") << QStringLiteral("240e::1") << 4 << QString();
    // 240e gives 0010010000001110; the six groups that :: elides give 96 zeros; the final group
    // 0001 gives 12 more zeros then "0001", so 96 + 12 = 108 zeros in the middle.
    QTest::newRow("v6 with ::") << QStringLiteral("240e::1") << 6
                                << QStringLiteral("0010010000001110") + QString(108, u'0') + QStringLiteral("0001");
    // ffff gives 16 ones; six zero groups give 96 zeros; 8000 gives a one followed by fifteen
    // zeros.
    QTest::newRow("v6 full") << QStringLiteral("ffff:0:0:0:0:0:0:8000") << 6
                             << QString(16, u'1') + QString(96, u'0') + QStringLiteral("1000000000000000");
    QTest::newRow("v6 with a line break") << QStringLiteral("::1\n") << 6 << QString(127, u'0') + u'1';
    QTest::newRow("v6 bad digit") << QStringLiteral("24g0::1") << 6 << QString();
    QTest::newRow("v4 read as v6") << QStringLiteral("1.0.1.7") << 6 << QString();
    // Only versions 4 and 6 are read; any other version gives empty text.
    QTest::newRow("unknown version") << QStringLiteral("1.0.1.7") << 5 << QString();
}

void MyIpModelTest::ipToBinStr() {
    QFETCH(QString, ip);
    QFETCH(int, version);
    QFETCH(QString, expected);
    QCOMPARE(MyIpModel::ipToBinStr(ip, version), expected);
}

void MyIpModelTest::isIpInCidr_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("inside");
    const QString mixed = QStringLiteral("1.0.1.0/24;1.0.2.0/23;240e::/20;2408:8000::/20");
    QTest::newRow("v4 first block") << QStringLiteral("1.0.1.7\n") << mixed << 4 << true;
    QTest::newRow("v4 second block edge") << QStringLiteral("1.0.3.255") << mixed << 4 << true;
    QTest::newRow("v4 just outside") << QStringLiteral("1.0.4.0") << mixed << 4 << false;
    QTest::newRow("v4 after v4 blocks ran out") << QStringLiteral("8.8.8.8") << mixed << 4 << false;
    // The IPv6 address still matches even though IPv4 blocks come first: 240e:3b0 shares the first
    // 20 bits of 240e::, since 03b0 starts with a zero nibble.
    QTest::newRow("v6 behind v4 blocks") << QStringLiteral("240e:3b0:1::5") << mixed << 6 << true;
    QTest::newRow("v6 second v6 block") << QStringLiteral("2408:8123::1") << mixed << 6 << true;
    QTest::newRow("v6 outside") << QStringLiteral("2001:db8::1") << mixed << 6 << false;
    QTest::newRow("empty entry before the match")
        << QStringLiteral("1.0.1.7") << QStringLiteral("9.9.9.0/24;;1.0.1.0/24") << 4 << true;
    // Each rejected entry fails in a different way: no address, a prefix that is not a number, a
    // prefix over 32, or no prefix at all; the scan moves past all of them to the valid block.
    QTest::newRow("malformed entries skipped")
        << QStringLiteral("1.0.1.7") << QStringLiteral("garbage;9.9.9.0/x;9.9.9.0/33;1.0.1.0;1.0.1.0/24") << 4 << true;
    // A prefix of 0 compares no bits, so every IPv4 address is inside.
    QTest::newRow("prefix 0 holds everything") << QStringLiteral("8.8.8.8") << QStringLiteral("0.0.0.0/0") << 4 << true;
    QTest::newRow("full-length prefix") << QStringLiteral("2001:db8::1") << QStringLiteral("2001:db8::1/128") << 6
                                        << true;
    // A block of one family never holds an address of the other family.
    QTest::newRow("v4 list for v6 address") << QStringLiteral("240e::1") << QStringLiteral("1.0.1.0/24") << 6 << false;
    QTest::newRow("empty list") << QStringLiteral("1.0.1.7") << QString() << 4 << false;
    QTest::newRow("malformed address") << QStringLiteral("not an address") << mixed << 4 << false;
    QTest::newRow("built-in list, v4") << QStringLiteral("1.0.1.7\n") << RoutingLists::chinaIpList() << 4 << true;
    QTest::newRow("built-in list, v4 abroad") << QStringLiteral("8.8.8.8") << RoutingLists::chinaIpList() << 4 << false;
    QTest::newRow("built-in list, v6") << QStringLiteral("240e:1::1") << RoutingLists::chinaIpList() << 6 << true;
    QTest::newRow("built-in list, v6 abroad")
        << QStringLiteral("2001:4860::8888") << RoutingLists::chinaIpList() << 6 << false;
}

void MyIpModelTest::isIpInCidr() {
    QFETCH(QString, ip);
    QFETCH(QString, list);
    QFETCH(int, version);
    QFETCH(bool, inside);
    QCOMPARE(MyIpModel::isIpInCidr(ip, list, version), inside);
}

void MyIpModelTest::builtInListsHaveTheirShape() {
    const QStringList blocks = RoutingLists::chinaIpList().split(u';');
    QVERIFY(blocks.size() > 5000);
    QVERIFY(blocks.first().startsWith(QStringLiteral("1.0.1.0/24")));
    // IPv4 blocks come first, in ascending order; then only IPv6 blocks.
    const qsizetype firstV6 =
        blocks.indexOf(*std::find_if(blocks.begin(), blocks.end(), [](const QString& b) { return b.contains(u':'); }));
    QVERIFY(firstV6 > 0);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // Every block before firstV6 is IPv4 and every block from it on is IPv6, so the two
        // families never interleave.
        QCOMPARE(blocks[i].contains(u':'), i >= firstV6);
        const int version = i >= firstV6 ? 6 : 4;
        // The address part of each block must convert in its own family; the failing block is
        // printed when it does not.
        QVERIFY2(!MyIpModel::ipToBinStr(blocks[i].section(u'/', 0, 0), version).isEmpty(), qPrintable(blocks[i]));
    }
    for (qsizetype i = 1; i < firstV6; ++i) {
        // Bit strings of equal length compare as text the same way the addresses compare as
        // numbers, so strict < means ascending order with no repeats.
        QVERIFY2(MyIpModel::ipToBinStr(blocks[i - 1].section(u'/', 0, 0), 4) <
                     MyIpModel::ipToBinStr(blocks[i].section(u'/', 0, 0), 4),
                 qPrintable(blocks[i]));
    }
    QCOMPARE(RoutingLists::foreignDomains().split(u';').size(), 24);
    QCOMPARE(RoutingLists::foreignDomainKeywords().split(u';').size(), 12);
}

void MyIpModelTest::lookupLocatesTheUser_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<Answer>("myIp1");
    QTest::addColumn<Answer>("myIp2");
    QTest::addColumn<bool>("inChina");
    const QString list = longList(chinaTail);
    // The default Answer makes the second service answer 404.
    QTest::newRow("v4 in China") << list << Answer{200, "1.0.1.7\n"} << Answer{} << true;
    QTest::newRow("v4 abroad") << list << Answer{200, "8.8.8.8\n"} << Answer{} << false;
    QTest::newRow("v6 in China") << list << Answer{200, "2408:8123::1\n"} << Answer{} << true;
    QTest::newRow("v6 abroad") << list << Answer{200, "2001:db8::1"} << Answer{} << false;
    QTest::newRow("service 2 answers") << list << Answer{503, "busy"} << Answer{200, "8.8.8.8"} << false;
    // When neither service answers, these rows expect the lookup to report in China.
    QTest::newRow("no service answers") << list << Answer{503, "busy"} << Answer{404, ""} << true;
    QTest::newRow("empty entry before the match")
        << longList(QStringLiteral(";;1.0.1.0/24")) << Answer{200, "1.0.1.7"} << Answer{} << true;
}

void MyIpModelTest::lookupLocatesTheUser() {
    QFETCH(QString, list);
    QFETCH(Answer, myIp1);
    QFETCH(Answer, myIp2);
    QFETCH(bool, inChina);
    // The list is served as Latin-1 bytes.
    serve({{"/ipcn", Answer{200, list.toLatin1()}},
           {"/myip/1", myIp1},
           {"/myip/2", myIp2},
           {"/domains", Answer{200, "a.example;b.example|kw1|cn.example|cnkw"}}});
    auto located = model();
    QCOMPARE(await(located->getIPInfo()), inChina);
    QCOMPARE(located->inChina(), inChina);
    // The verdict is also stored under isCnip.
    QCOMPARE(_env->preferences.getBool(PrefKeys::isCnip), std::optional<bool>(inChina));
    // Stored and used without the empty entries.
    const QString clean = RoutingLists::normalized(list);
    QCOMPARE(stored(PrefKeys::ipcn), std::optional<QString>(clean));
    QCOMPARE(located->ipcn(), clean);
    // myIp() is the body of the first service that answered 200, kept as sent, including any
    // trailing line break.
    QCOMPARE(located->myIp(), myIp1.status == 200   ? QString::fromLatin1(myIp1.body)
                              : myIp2.status == 200 ? QString::fromLatin1(myIp2.body)
                                                    : QString());
    // Downloads carry nothing of the API client: no parameters, no token.
    for (const RecordedRequest& request : _env->server.requests) {
        QVERIFY2(!request.target.contains('?'), request.target.constData());
        QVERIFY(!request.header("authorization"));
    }
}

void MyIpModelTest::shortOrMissingListFallsBack_data() {
    QTest::addColumn<Answer>("download");
    QTest::addColumn<QString>("storedList");
    QTest::addColumn<QByteArray>("myIp");
    QTest::addColumn<QString>("expectedList");
    QTest::addColumn<bool>("inChina");
    const QString storedList = longList(QStringLiteral("8.8.8.0/24"));
    QTest::newRow("short download, stored list used")
        << Answer{200, "1.0.1.0/24"} << storedList << QByteArray("8.8.8.8") << storedList << true;
    QTest::newRow("short download, nothing stored: used unchanged")
        << Answer{200, "1.0.1.0/24"} << QString() << QByteArray("1.0.1.7") << QStringLiteral("1.0.1.0/24") << true;
    QTest::newRow("no download, nothing stored: built-in list, in China")
        << Answer{404, ""} << QString() << QByteArray("1.0.1.7") << RoutingLists::chinaIpList() << true;
    QTest::newRow("no download, nothing stored: built-in list, abroad")
        << Answer{404, ""} << QString() << QByteArray("8.8.8.8") << RoutingLists::chinaIpList() << false;
}

void MyIpModelTest::shortOrMissingListFallsBack() {
    QFETCH(Answer, download);
    QFETCH(QString, storedList);
    QFETCH(QByteArray, myIp);
    QFETCH(QString, expectedList);
    QFETCH(bool, inChina);
    // Rows without a list leave the key unwritten, so the later check can expect nullopt.
    if (!storedList.isEmpty()) {
        _env->preferences.setString(PrefKeys::ipcn, storedList);
    }
    // With no /domains entry, the domain file answers 404.
    serve({{"/ipcn", download}, {"/myip/1", Answer{200, myIp}}});
    auto located = model();
    QCOMPARE(await(located->getIPInfo()), inChina);
    QCOMPARE(located->ipcn(), expectedList);
    // A short or missing download is never stored.
    QCOMPARE(stored(PrefKeys::ipcn), storedList.isEmpty() ? std::nullopt : std::optional<QString>(storedList));
}

void MyIpModelTest::domainSectionsAreStored_data() {
    QTest::addColumn<QByteArray>("domains");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<bool>("result");
    QTest::newRow("four sections") << QByteArray("a.example;b.example|kw1;kw2|cn.example|cnkw")
                                   << QStringList{QStringLiteral("a.example;b.example"), QStringLiteral("kw1;kw2"),
                                                  QStringLiteral("cn.example"), QStringLiteral("cnkw")}
                                   << false;
    QTest::newRow("two sections: stored, then the lookup fails")
        << QByteArray("a.example|kw1") << QStringList{QStringLiteral("a.example"), QStringLiteral("kw1")} << true;
    // No file means a 404: no domain key is written and the result is false.
    QTest::newRow("no file") << QByteArray() << QStringList{} << false;
}

void MyIpModelTest::domainSectionsAreStored() {
    QFETCH(QByteArray, domains);
    QFETCH(QStringList, sections);
    QFETCH(bool, result);
    serve({{"/ipcn", Answer{200, longList(chinaTail).toLatin1()}},
           {"/myip/1", Answer{200, "8.8.8.8"}},
           {"/domains", domains.isEmpty() ? Answer{404, ""} : Answer{200, domains}}});
    auto located = model();
    QCOMPARE(await(located->getIPInfo()), result);
    // inChina() follows the returned value even where the stored isCnip says false.
    QCOMPARE(located->inChina(), result);
    // Written before the failure, the abroad verdict stays stored.
    QCOMPARE(_env->preferences.getBool(PrefKeys::isCnip), std::optional<bool>(false));
    const std::array keys{PrefKeys::osDomains, PrefKeys::osDomainKeys, PrefKeys::cnDomains, PrefKeys::cnDomainKeys};
    for (size_t i = 0; i < keys.size(); ++i) {
        // Keys past the number of sections served must stay unwritten.
        const auto expected =
            i < size_t(sections.size()) ? std::optional<QString>(sections[qsizetype(i)]) : std::nullopt;
        QCOMPARE(stored(keys[i]), expected);
    }
}

void MyIpModelTest::listRedirectsAreLimited_data() {
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("inChina");
    QTest::newRow("two redirects followed") << 2 << false;
    QTest::newRow("three redirects refused") << 3 << true;
}

void MyIpModelTest::listRedirectsAreLimited() {
    QFETCH(int, redirects);
    QFETCH(bool, inChina);
    QMap<QByteArray, Answer> answers{{"/list", Answer{200, longList(chinaTail).toLatin1()}},
                                     {"/myip/1", Answer{200, "8.8.8.8"}}};
    QByteArray next = "/list";
    // The chain is built from the end backwards. For 2: /hop2 redirects to /list and /hop1
    // redirects to /hop2; then /ipcn copies /hop1's answer, so /ipcn → /hop2 → /list takes two
    // redirects.
    for (int hop = redirects; hop > 0; --hop) {
        const QByteArray path = "/hop" + QByteArray::number(hop);
        answers.insert(path, Answer{302, _env->server.baseUrl().toLatin1() + next});
        next = path;
    }
    // /ipcn takes the first hop's answer, so the request for /ipcn is itself the first redirect.
    answers.insert("/ipcn", answers.value(next));
    serve(answers);
    auto located = model();
    QCOMPARE(await(located->getIPInfo()), inChina);
    // The list is stored only when the whole chain was followed.
    QCOMPARE(stored(PrefKeys::ipcn).has_value(), !inChina);
}

// Each entry is trimmed of spaces, tabs, CR and LF; empty and blank entries are dropped; the rest
// are joined with ";".
void MyIpModelTest::normalizedList_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("expected");
    QTest::newRow("clean") << QStringLiteral("a;b") << QStringLiteral("a;b");
    QTest::newRow("trailing line break") << QStringLiteral("a;b\n") << QStringLiteral("a;b");
    QTest::newRow("CRLF after each entry") << QStringLiteral("a\r\n;b\r\n") << QStringLiteral("a;b");
    QTest::newRow("spaces and tabs") << QStringLiteral(" a ;\tb") << QStringLiteral("a;b");
    QTest::newRow("empty entries") << QStringLiteral(";a;;b;") << QStringLiteral("a;b");
    QTest::newRow("blank entries") << QStringLiteral("a; ;\n;b") << QStringLiteral("a;b");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("only a line break") << QStringLiteral("\r\n") << QString();
}

void MyIpModelTest::normalizedList() {
    QFETCH(QString, list);
    QFETCH(QString, expected);
    QCOMPARE(RoutingLists::normalized(list), expected);
}

void MyIpModelTest::downloadedListsAreStoredClean_data() {
    QTest::addColumn<QByteArray>("chinaList");
    QTest::addColumn<QByteArray>("domains");
    QTest::addColumn<QStringList>("sections");
    const QByteArray list = longList(chinaTail).toLatin1();
    const QStringList clean{QStringLiteral("a.example;b.example"), QStringLiteral("kw1;kw2"),
                            QStringLiteral("cn.example"), QStringLiteral("cnkw")};
    QTest::newRow("trailing line breaks") << list + "\n"
                                          << QByteArray("a.example;b.example|kw1;kw2|cn.example|cnkw\n") << clean;
    // Every ";" in the list is followed by CRLF, and the list ends with one more CRLF.
    QTest::newRow("CRLF line breaks") << QByteArray(list).replace(";", ";\r\n") + "\r\n"
                                      << QByteArray("a.example;\r\nb.example\r\n|kw1;kw2|cn.example|cnkw\r\n") << clean;
    QTest::newRow("empty entries") << ";" + list + ";;"
                                   << QByteArray(";a.example;;b.example;|kw1;;kw2|cn.example;|;cnkw;") << clean;
    // A section holding only a line break is stored as an empty string, not left unwritten.
    QTest::newRow("an empty section") << list << QByteArray("a.example;b.example|\n|cn.example|cnkw")
                                      << QStringList{clean[0], QString(), clean[2], clean[3]};
}

void MyIpModelTest::downloadedListsAreStoredClean() {
    QFETCH(QByteArray, chinaList);
    QFETCH(QByteArray, domains);
    QFETCH(QStringList, sections);
    serve(
        {{"/ipcn", Answer{200, chinaList}}, {"/myip/1", Answer{200, "1.0.1.7\n"}}, {"/domains", Answer{200, domains}}});
    auto located = model();
    QVERIFY(await(located->getIPInfo()));
    // longList() holds no empty or blank entries, so the cleaned download must equal it exactly.
    QCOMPARE(stored(PrefKeys::ipcn), std::optional<QString>(longList(chinaTail)));
    QCOMPARE(located->ipcn(), longList(chinaTail));
    const std::array keys{PrefKeys::osDomains, PrefKeys::osDomainKeys, PrefKeys::cnDomains, PrefKeys::cnDomainKeys};
    for (size_t i = 0; i < keys.size(); ++i) {
        QCOMPARE(stored(keys[i]), std::optional<QString>(sections[qsizetype(i)]));
    }
    // The built-in list is as clean as a stored one.
    QCOMPARE(RoutingLists::normalized(RoutingLists::chinaIpList()), RoutingLists::chinaIpList());
}

QUORINE_TEST_MAIN(MyIpModelTest)
#include "my_ip_model_test.moc"
