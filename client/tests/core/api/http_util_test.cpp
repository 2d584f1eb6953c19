// The shared HTTP client against a loopback HTTPS server: parameters, headers, bodies, decoding, the
// node-connect decryption, failures, and the download.
#include <QtTest>

#include "core/api/app_urls.h"
#include "core/api/http_util.h"
#include "core/api/plan_service.h"
#include "core/api/server_service.h"
#include "core/base/errors.h"
#include "core/prefs/preference_keys.h"
#include "support/api_test_support.h"

using Json = nlohmann::ordered_json;
using Names = QList<QString>;
using Pairs = QList<NameValue>;

// QFETCH can only carry types known to Qt's meta-type system, so the JSON parameter column and the
// SSL error column need these declarations.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(QSslError::SslError)

class TestHttpUtil : public QObject {
    Q_OBJECT
private slots:
    // init and cleanup run around every test function and every data row, so each one gets a fresh
    // server, preferences, folder and client.
    void init();
    void cleanup();

    // Each slot ending in _data fills a table, and QtTest runs the slot of the same name once per
    // row, reading the columns with QFETCH.
    void getBuildsQueryInOrder_data();
    void getBuildsQueryInOrder();
    void postWritesCommonParametersOverForm();
    void formValuesKeepReservedCharacters();
    void tokenHeadersAndRequestHook_data();
    void tokenHeadersAndRequestHook();
    void advertListSendsEmptyVersion();
    void orderListKeepsItsOwnQueryFirst();

    void decodesByContentType_data();
    void decodesByContentType();
    void failuresAreErrors_data();
    void failuresAreErrors();
    void sameOriginRedirectIsFollowed();
    void untrustedCertificatesAreRefused_data();
    void untrustedCertificatesAreRefused();
    void deploymentAuthorityIsTrustedBesideTheSystemStore();
    void chainsAreJudgedByAuthorityAndHost_data();
    void chainsAreJudgedByAuthorityAndHost();
    void slowAnswerTimesOut();
    void logsNeverShowTheToken();

    void nodeConnectIsDecrypted_data();
    void nodeConnectIsDecrypted();
    void nodeConnectFailures_data();
    void nodeConnectFailures();
    void nodeConnectRefusalCarriesItsMessage();

    void downloadWritesFileAndReportsProgress_data();
    void downloadWritesFileAndReportsProgress();
    void downloadFailuresLeaveNoFile_data();
    void downloadFailuresLeaveNoFile();
    void downloadNeverReplacesAFile();
    void downloadNeverWritesThroughALink_data();
    void downloadNeverWritesThroughALink();
    void downloadCancel();

private:
    // The response is copied into the handler, so it outlives this call; every request that
    // follows gets the same canned answer until the handler is replaced.
    void answer(TestResponse response) {
        _env->server.setHandler([response](const RecordedRequest&) { return response; });
    }
    // Blocks on the client's future, so callers can compare the decoded JSON directly or wrap the
    // call in QVERIFY_THROWS_EXCEPTION to see the error it raises.
    Json get(const QString& url, const Json& params = Json::object()) { return await(_env->http.get(url, params)); }

    // Created in init and dropped in cleanup; the _data slots run outside that window, so they
    // must not use it.
    std::unique_ptr<ApiTestEnvironment> _env;
};

namespace {

// The build's version, which every service call is expected to send as versionNumber unless a
// service blanks it.
const QString version = QStringLiteral(QUORINE_VERSION);

// The six pairs that open each service call's parameters, in this order: appName at index 0,
// versionNumber at 1, versionType at 5 when the caller sent none. Later tests count on those
// positions.
Pairs commonLeading(const QString& versionNumber = version) {
    return {{QStringLiteral("appName"), QStringLiteral("Quorine")},
            {QStringLiteral("versionNumber"), versionNumber},
            {QStringLiteral("versionType"), QStringLiteral("1")},
            {QStringLiteral("deviceId"), HttpUtil::getDeviceId()},
            {QStringLiteral("deviceName"), HttpUtil::getDeviceInfo()},
            {QStringLiteral("platform"), QStringLiteral("3")}};
}

// The three pairs that close the parameter list; their values are fixed and a caller's value for
// the same key never replaces them.
Pairs channel() {
    return {{QStringLiteral("channelType"), QStringLiteral("1")},
            {QStringLiteral("channelId"), QStringLiteral("1")},
            {QStringLiteral("channelNo"), QStringLiteral("50001")}};
}

// Builds the pair from UTF-8, so rows with non-ASCII values compare equal to what the recorded
// request decodes.
NameValue pair(const char* name, const char* value) {
    return {QString::fromUtf8(name), QString::fromUtf8(value)};
}

// Gives a prefix of a 40-character ASCII string, so lengths up to 40 are exact; rows use 12, 16,
// 20, 24 and 32.
QString keyOfLength(int length) {
    return QStringLiteral("k3y-0123456789abcdefghijklmnopqrstuvwxyz").left(length);
}

// The service's side of the node-connect envelope.
TestResponse encryptedNode(const QByteArray& publicKeyPem, const QString& keyText, const QByteArray& plain) {
    // The same Latin-1 bytes serve as the AES key, and their first 16 bytes as the IV; with a
    // 16-byte key the IV equals the key.
    const QByteArray key = keyText.toLatin1();
    // The client has to Base64-decode this ciphertext from the data field before it can decrypt
    // it.
    const QByteArray payload = testpki::aesCbcEncrypt(key, key.left(16), plain).toBase64();
    TestResponse response = TestResponse::json(R"({"success":true,"msg":"ok","data":")" + payload + "\"}");
    // The AES key travels RSA-encrypted under the environment's public key in the xxr header; the
    // client's settings carry the matching private key.
    response.headers.append({"xxr", testpki::rsaEncryptBase64(publicKeyPem, key)});
    return response;
}

// A Qt message handler is a bare function pointer with no context, so the captured lines go to
// this global; the test clears it before each capture.
QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedLog.append(message);
}

} // namespace

// Each test gets a new environment, so servers, stored tokens and files never carry over between
// tests.
void TestHttpUtil::init() {
    _env = std::make_unique<ApiTestEnvironment>();
}

void TestHttpUtil::cleanup() {
    _env.reset();
}

// Caller keys sit between the leading and the channel pairs, in insertion order (ordered_json),
// and non-string values become text: 2 becomes "2", true becomes "true".
void TestHttpUtil::getBuildsQueryInOrder_data() {
    QTest::addColumn<Json>("params");
    QTest::addColumn<Pairs>("expected");
    QTest::newRow("no parameters") << Json::object() << commonLeading() + channel();
    QTest::newRow("caller keys between") << Json{{"nodeNo", "N1"}, {"size", 2}, {"on", true}}
                                         << commonLeading() +
                                                Pairs{pair("nodeNo", "N1"), pair("size", "2"), pair("on", "true")} +
                                                channel();
    // A caller appName keeps index 0 but takes the caller's value, so leading keys can be
    // overridden in place.
    Pairs replaced = commonLeading();
    replaced[0].second = QStringLiteral("Other");
    QTest::newRow("caller appName replaces") << Json{{"appName", "Other"}} << replaced + channel();
    // A caller channel key keeps its place but never its value.
    QTest::newRow("caller channelNo does not")
        << Json{{"channelNo", "9"}, {"x", "y"}}
        << commonLeading() +
               Pairs{pair("channelNo", "50001"), pair("x", "y"), pair("channelType", "1"), pair("channelId", "1")};
}

// A GET puts every parameter in the query and sends an empty body; AppUrls::config resolves to
// /config/list.
void TestHttpUtil::getBuildsQueryInOrder() {
    QFETCH(Json, params);
    QFETCH(Pairs, expected);
    answer(TestResponse::json("{}"));
    get(_env->url(AppUrls::config), params);
    QCOMPARE(_env->lastRequest().method, QByteArray("GET"));
    QCOMPARE(_env->lastRequest().path(), QByteArray("/config/list"));
    QCOMPARE(_env->lastRequest().query(), expected);
    QCOMPARE(_env->lastRequest().body, QByteArray());
}

// In a POST the caller's keys come first in the form. versionType and channelNo stay where the
// caller put them but take the fixed values "1" and "50001", not "7" and "2". The common and
// channel keys not yet present follow.
void TestHttpUtil::postWritesCommonParametersOverForm() {
    answer(TestResponse::json(R"({"success":true})"));
    const Json body = await(
        _env->http.post(_env->url(AppUrls::login), Json{{"username", "u"}, {"versionType", "7"}, {"channelNo", "2"}}));
    // The body returns as parsed JSON, and dumping it again yields the same compact text.
    QCOMPARE(QByteArray::fromStdString(body.dump()), QByteArray(R"({"success":true})"));
    const RecordedRequest request = _env->lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    // Expected is the three caller pairs, then the six common ones. That puts appName at 3,
    // versionNumber at 4 and the common versionType at 5, and index 5 is the one removed.
    Pairs expected = Pairs{pair("username", "u"), pair("versionType", "1"), pair("channelNo", "50001")};
    expected += commonLeading();
    expected.removeAt(5); // versionType already has its place
    expected += Pairs{pair("channelType", "1"), pair("channelId", "1")};
    QCOMPARE(request.form(), expected);
    // A POST carries nothing in the query, apart from hook pairs when a token or auth data is
    // stored.
    QCOMPARE(request.query(), Pairs());
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.header("Accept-Language"), QByteArray("zh-CN"));
}

// Plus, ampersand, equals, a literal %2B and non-ASCII text must come back unchanged on the server
// side, so the client has to percent-encode them rather than pass them raw.
void TestHttpUtil::formValuesKeepReservedCharacters() {
    answer(TestResponse::json("{}"));
    const Json params{{"username", "a+b@example.com"}, {"note", "x&y=z %2B 东京"}};
    await(_env->http.post(_env->url(AppUrls::login), params));
    // In a POST the caller's pairs come first in the form, so they sit at index 0.
    QCOMPARE(_env->lastRequest().form().mid(0, 2),
             (Pairs{pair("username", "a+b@example.com"), pair("note", "x&y=z %2B 东京")}));
    get(_env->url(AppUrls::config), params);
    // In a GET the six common pairs come first, so the caller's pairs start at index 6.
    QCOMPARE(_env->lastRequest().query().mid(6, 2),
             (Pairs{pair("username", "a+b@example.com"), pair("note", "x&y=z %2B 东京")}));
}

// An absent optional means nothing is stored or no header is sent, while an empty string is a
// stored or sent empty value. The rows show that a GET always sends Authorization, with "bearer "
// when no token is stored and an empty value for a stored empty token. A POST sends the header
// only when the token is non-empty.
void TestHttpUtil::tokenHeadersAndRequestHook_data() {
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<std::optional<QString>>("authData");
    QTest::addColumn<std::optional<QByteArray>>("getAuthorization");
    QTest::addColumn<std::optional<QByteArray>>("postAuthorization");
    QTest::addColumn<Pairs>("hookParameters");
    using Text = std::optional<QString>;
    using Bytes = std::optional<QByteArray>;
    QTest::newRow("no token") << Text() << Text() << Bytes("bearer ") << Bytes() << Pairs();
    QTest::newRow("empty token") << Text(QString()) << Text() << Bytes("") << Bytes()
                                 << Pairs{pair("QUORINE_TOKEN", "")};
    QTest::newRow("token") << Text(QStringLiteral("t0k+en")) << Text() << Bytes("bearer t0k+en")
                           << Bytes("bearer t0k+en") << Pairs{pair("QUORINE_TOKEN", "t0k+en")};
    QTest::newRow("token and auth data") << Text(QStringLiteral("tok")) << Text(QStringLiteral("a&d"))
                                         << Bytes("bearer tok") << Bytes("bearer tok")
                                         << Pairs{pair("QUORINE_TOKEN", "tok"), pair("QUORINE_AUTH_DATA", "a&d")};
    QTest::newRow("auth data only") << Text() << Text(QStringLiteral("ad")) << Bytes("bearer ") << Bytes()
                                    << Pairs{pair("QUORINE_AUTH_DATA", "ad")};
}

void TestHttpUtil::tokenHeadersAndRequestHook() {
    QFETCH(std::optional<QString>, token);
    QFETCH(std::optional<QString>, authData);
    QFETCH(std::optional<QByteArray>, getAuthorization);
    QFETCH(std::optional<QByteArray>, postAuthorization);
    QFETCH(Pairs, hookParameters);
    // The values are written again before each request, so the GET and the POST run under the same
    // stored preferences.
    auto store = [&] {
        if (token) {
            QVERIFY(await(_env->preferences.writeToken(*token)));
        }
        if (authData) {
            _env->preferences.setString(PrefKeys::authData, *authData);
        }
    };
    answer(TestResponse::json("{}"));
    store();

    get(_env->url(AppUrls::userInfo), Json{{"a", "1"}});
    RecordedRequest request = _env->lastRequest();
    QCOMPARE(request.header("Authorization"), getAuthorization);
    QCOMPARE(request.header("Accept-Language"), QByteArray("zh-CN"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // The hook pairs (token, then auth data) come last, after the channel pairs.
    QCOMPARE(request.query(), commonLeading() + Pairs{pair("a", "1")} + channel() + hookParameters);

    store();
    await(_env->http.post(_env->url(AppUrls::login), Json{{"a", "1"}}));
    request = _env->lastRequest();
    QCOMPARE(request.header("Authorization"), postAuthorization);
    // In a POST the hook pairs go to the query while the other parameters go in the form.
    QCOMPARE(request.query(), hookParameters);
}

// PlanService::banner sends versionNumber blank at index 1. versionNumber() reports the value the
// last request sent, so the next plain call restores the build version.
void TestHttpUtil::advertListSendsEmptyVersion() {
    answer(TestResponse::json(R"({"code":200,"data":[]})"));
    await(PlanService(_env->http).banner());
    QCOMPARE(_env->lastRequest().path(), QByteArray("/advert/list"));
    QCOMPARE(_env->lastRequest().query().at(1), pair("versionNumber", ""));
    QCOMPARE(_env->http.versionNumber(), QString());
    get(_env->url(AppUrls::notice));
    QCOMPARE(_env->lastRequest().query().at(1), NameValue(QStringLiteral("versionNumber"), version));
    QCOMPARE(_env->http.versionNumber(), version);
    QCOMPARE(_env->http.versionType(), QStringLiteral("1"));
}

// AppUrls::orderList carries its own query, and those pairs keep first place ahead of the common
// ones; the path resolves to /order/page.
void TestHttpUtil::orderListKeepsItsOwnQueryFirst() {
    answer(TestResponse::json("{}"));
    get(_env->url(AppUrls::orderList) + QStringLiteral("?size=100"));
    QCOMPARE(_env->lastRequest().path(), QByteArray("/order/page"));
    QCOMPARE(_env->lastRequest().query(), Pairs{pair("size", "100")} + commonLeading() + channel());
}

// JSON content types, including a charset parameter and the +json suffix, are parsed. Any other
// type, or none at all, becomes a JSON string of the body, even when the body is valid JSON.
void TestHttpUtil::decodesByContentType_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("JSON object") << QByteArray("application/json") << QByteArray(R"({"b":1,"a":[2]})")
                                 << QByteArray(R"({"b":1,"a":[2]})");
    QTest::newRow("JSON with charset") << QByteArray("application/json; charset=utf-8") << QByteArray("[\"东\"]")
                                       << QByteArray("[\"东\"]");
    QTest::newRow("problem JSON") << QByteArray("application/problem+json") << QByteArray("{}") << QByteArray("{}");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the exact digits come back only
    // if integers are parsed as 64-bit.
    QTest::newRow("64-bit integer") << QByteArray("application/json") << QByteArray("9007199254740993")
                                    << QByteArray("9007199254740993");
    QTest::newRow("plain text") << QByteArray("text/plain") << QByteArray("hello") << QByteArray("\"hello\"");
    QTest::newRow("JSON labelled HTML") << QByteArray("text/html") << QByteArray("{}") << QByteArray("\"{}\"");
    QTest::newRow("no content type") << QByteArray() << QByteArray("x") << QByteArray("\"x\"");
}

void TestHttpUtil::decodesByContentType() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, decoded);
    // Fields in order: status, content type, extra headers, body.
    answer(TestResponse{200, contentType, {}, body});
    QCOMPARE(QByteArray::fromStdString(get(_env->url(AppUrls::config)).dump()), decoded);
}

// With decodeError false the row expects a NetworkError, with true a DecodeError. Any status
// outside 2xx counts as a failure, including 199 and 300.
void TestHttpUtil::failuresAreErrors_data() {
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("decodeError");
    // One byte over the client's answer limit; the two oversized rows send it with and without a
    // Content-Length, the fifth field choosing the latter.
    const QByteArray tooLarge(HttpUtil::maxAnswerSize + 1, ' ');
    QTest::newRow("404") << TestResponse{404, "application/json", {}, R"({"success":false})"} << "/x" << false;
    QTest::newRow("500") << TestResponse{500, "text/plain", {}, "boom"} << "/x" << false;
    QTest::newRow("199") << TestResponse{199, "text/plain", {}, ""} << "/x" << false;
    QTest::newRow("300") << TestResponse{300, "text/plain", {}, ""} << "/x" << false;
    // A Location that points back at /loop never ends, and a Location to port 1 leaves the origin;
    // both are refused as network failures.
    QTest::newRow("redirect loop") << TestResponse{302, "", {{"Location", "/loop"}}, ""} << "/loop" << false;
    QTest::newRow("redirect to another host")
        << TestResponse{302, "", {{"Location", "https://localhost:1/x"}}, ""} << "/x" << false;
    QTest::newRow("oversized with length") << TestResponse{200, "application/json", {}, tooLarge} << "/x" << false;
    QTest::newRow("oversized without length")
        << TestResponse{200, "application/json", {}, tooLarge, true} << "/x" << false;
    QTest::newRow("not JSON") << TestResponse::json("<html>oops</html>") << "/x" << true;
    QTest::newRow("truncated JSON") << TestResponse::json(R"({"success": tr)") << "/x" << true;
    QTest::newRow("invalid UTF-8 in JSON") << TestResponse::json("[\"\xff\"]") << "/x" << true;
    // 100000 nested arrays are well-formed JSON, yet they must be refused as too deep.
    QTest::newRow("nested too deeply") << TestResponse::json(QByteArray(100000, '[') + QByteArray(100000, ']')) << "/x"
                                       << true;
    // The loop appends maxValues zeros after the first one, giving one value over the limit. With
    // a limit of 3 it would be [0,0,0,0].
    QByteArray tooManyValues = "[0";
    for (qint64 i = 0; i < JsonLimits::maxValues; ++i) {
        tooManyValues += ",0";
    }
    QTest::newRow("too many values") << TestResponse::json(tooManyValues + "]") << "/x" << true;
}

void TestHttpUtil::failuresAreErrors() {
    QFETCH(TestResponse, response);
    QFETCH(QString, path);
    QFETCH(bool, decodeError);
    answer(response);
    // The failing path is joined to the base URL, so the redirect-loop row requests /loop itself.
    const QString url = _env->server.baseUrl() + path;
    if (decodeError) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, get(url));
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(_env->http.post(url)));
    } else {
        // GET and POST must raise the same error class for the same answer.
        QVERIFY_THROWS_EXCEPTION(NetworkError, get(url));
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(_env->http.post(url)));
    }
}

// A 301 to a path on the same origin is followed with the token still sent, which gives two
// distinct targets. A file: URL is refused outright.
void TestHttpUtil::sameOriginRedirectIsFollowed() {
    QVERIFY(await(_env->preferences.writeToken(QStringLiteral("tok"))));
    _env->server.setHandler([](const RecordedRequest& request) {
        return request.path() == "/moved" ? TestResponse{301, "", {{"Location", "/config/list"}}, ""}
                                          : TestResponse::json(R"({"moved":true})");
    });
    QCOMPARE(QByteArray::fromStdString(get(_env->server.baseUrl() + QStringLiteral("/moved")).dump()),
             QByteArray(R"({"moved":true})"));
    QCOMPARE(_env->server.distinctTargets().size(), 2);
    QCOMPARE(_env->lastRequest().path(), QByteArray("/config/list"));
    QCOMPARE(_env->lastRequest().header("Authorization"), QByteArray("bearer tok"));
    QVERIFY_THROWS_EXCEPTION(NetworkError, get(QStringLiteral("file:///etc/hostname")));
}

// The "unknown issuer" row serves a certificate from a CA the client does not trust. The "another
// name" row trusts the server's CA but the certificate lacks the loopback names, so the host check
// fails. The last row adds no authority at all.
void TestHttpUtil::untrustedCertificatesAreRefused_data() {
    QTest::addColumn<bool>("loopbackNames");
    QTest::addColumn<QString>("extraAuthority");
    QTest::addColumn<QSslError::SslError>("reported");
    QTest::newRow("unknown issuer") << true << "test service's" << QSslError::UnableToGetLocalIssuerCertificate;
    QTest::newRow("deployment's authority, another name") << false << "issuer" << QSslError::HostNameMismatch;
    QTest::newRow("no extra authority") << true << "" << QSslError::UnableToGetLocalIssuerCertificate;
}

// Through the API client's manager and the download's own; the download names Qt's reason.
void TestHttpUtil::untrustedCertificatesAreRefused() {
    QFETCH(bool, loopbackNames);
    QFETCH(QString, extraAuthority);
    QFETCH(QSslError::SslError, reported);
    const TestCertificates other =
        testpki::makeServerCertificates(_env->folder.path(), QStringLiteral("other"), loopbackNames);
    TestHttpsServer server(other);
    server.setHandler([](const RecordedRequest&) { return TestResponse::json("{}"); });
    // Maps the row's label to the CA file the client is built with; an empty path adds no
    // authority.
    const QString authorityFile = extraAuthority == u"issuer"           ? other.caFile
                                  : extraAuthority == u"test service's" ? _env->certificates.caFile
                                                                        : QString();
    // A separate client, so its trust settings are exactly the row's and never the environment's.
    HttpUtil http(_env->preferences, ApiTestEnvironment::settingsFor(authorityFile, _env->rsaKeys.privateKeyPem));
    QVERIFY_THROWS_EXCEPTION(NetworkError, await(http.get(server.baseUrl() + QStringLiteral("/config/list"))));
    QVERIFY_THROWS_EXCEPTION(NetworkError, await(http.post(server.baseUrl() + QStringLiteral("/auth/login"))));
    const QString path = _env->folder.filePath(QStringLiteral("setup.exe"));
    try {
        await(http.download(server.baseUrl() + QStringLiteral("/setup.exe"), path, nullptr, nullptr));
        QFAIL("the download should fail");
    } catch (const NetworkError& error) {
        // Only the download is checked for Qt's wording of the reported SSL error.
        QVERIFY2(QString::fromStdString(error.what()).contains(QSslError(reported).errorString()), error.what());
    }
    QVERIFY(!QFile::exists(path));
    // Nothing reached the handler, so the TLS handshake failed before any HTTP request was read.
    QVERIFY(server.requests.isEmpty());
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(other.certificateFile);
    QVERIFY(!http.networks().trustsCertificateChain(chain, QStringLiteral("127.0.0.1")));
}

// The environment's client names the test service's CA as the deployment's own: both managers reach the service,
// and Qt's certificate settings stay its defaults, the system store consulted on demand.
void TestHttpUtil::deploymentAuthorityIsTrustedBesideTheSystemStore() {
    answer(TestResponse::json(R"({"ok":true})"));
    QCOMPARE(QByteArray::fromStdString(get(_env->url(AppUrls::config)).dump()), QByteArray(R"({"ok":true})"));
    const QString path = _env->folder.filePath(QStringLiteral("setup.exe"));
    await(_env->http.download(_env->server.baseUrl() + QStringLiteral("/setup.exe"), path, nullptr, nullptr));
    QVERIFY(QFile::exists(path));
    // The client's extra authority is not added to Qt's global default configuration.
    QVERIFY(QSslConfiguration::defaultConfiguration().caCertificates().isEmpty());
}

// The test certificate holds both the loopback address and localhost, so only those two hosts
// pass; another name, another address and an empty host fail.
void TestHttpUtil::chainsAreJudgedByAuthorityAndHost_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("its address") << "127.0.0.1" << true;
    QTest::newRow("its name") << "localhost" << true;
    QTest::newRow("another name") << "example.org" << false;
    QTest::newRow("another address") << "127.0.0.2" << false;
    QTest::newRow("no host") << "" << false;
}

// The deployment's authority and one of the system folder (looked up there by hash) are trusted alike, and only
// for the names the certificate holds.
void TestHttpUtil::chainsAreJudgedByAuthorityAndHost() {
    QFETCH(QString, host);
    QFETCH(bool, trusted);
    // A certificate signed by the environment's CA, which the client holds as its deployment
    // authority.
    const QList<QSslCertificate> deploymentSigned = QSslCertificate::fromPath(_env->certificates.certificateFile);
    QCOMPARE(_env->http.networks().trustsCertificateChain(deploymentSigned, host), trusted);

    const TestCertificates system = testpki::makeServerCertificates(_env->folder.path(), QStringLiteral("system"));
    const QList<QSslCertificate> systemSigned = QSslCertificate::fromPath(system.certificateFile);
    // Before its CA is placed in the folder, a certificate from the freshly made "system" CA is
    // untrusted even for the loopback address.
    QVERIFY(!_env->http.networks().trustsCertificateChain(systemSigned, QStringLiteral("127.0.0.1")));
    QTemporaryDir systemFolder;
    testpki::addToCertificateFolder(system.caFile, systemFolder.path());
    // A null result means the variable was unset, and the guard then unsets it rather than setting
    // it to empty. The guard restores it even when a QCOMPARE returns early.
    const QByteArray previous = qgetenv("SSL_CERT_DIR");
    qputenv("SSL_CERT_DIR", QFile::encodeName(systemFolder.path()));
    const auto restore =
        qScopeGuard([&previous] { previous.isNull() ? qunsetenv("SSL_CERT_DIR") : qputenv("SSL_CERT_DIR", previous); });
    QCOMPARE(_env->http.networks().trustsCertificateChain(systemSigned, host), trusted);
    // A client without the deployment authority still trusts the system folder's CA but no longer
    // the deployment's.
    const HttpUtil withoutExtra(_env->preferences, ApiTestEnvironment::settingsFor({}, _env->rsaKeys.privateKeyPem));
    QCOMPARE(withoutExtra.networks().trustsCertificateChain(systemSigned, host), trusted);
    QVERIFY(!withoutExtra.networks().trustsCertificateChain(deploymentSigned, host));
}

// The server never answers, so only the client's own timeout can end the request with a
// NetworkError.
void TestHttpUtil::slowAnswerTimesOut() {
    TestResponse silent;
    silent.hang = true;
    answer(silent);
    QVERIFY_THROWS_EXCEPTION(NetworkError, get(_env->url(AppUrls::config)));
}

void TestHttpUtil::logsNeverShowTheToken() {
    // The token and auth data are written before each of the three requests, so each one runs with
    // both secrets stored.
    auto storeSecrets = [this] {
        QVERIFY(await(_env->preferences.writeToken(QStringLiteral("SECRET-TOKEN-4711"))));
        _env->preferences.setString(PrefKeys::authData, QStringLiteral("SECRET-AUTH-0815"));
    };
    capturedLog.clear();
    // Every Qt message during the three requests lands in capturedLog, from the success, the 500
    // and the POST.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    answer(TestResponse::json("{}"));
    storeSecrets();
    get(_env->url(AppUrls::config));
    answer(TestResponse{500, "text/plain", {}, "boom"});
    storeSecrets();
    QVERIFY_THROWS_EXCEPTION(NetworkError, get(_env->url(AppUrls::config)));
    storeSecrets();
    QVERIFY_THROWS_EXCEPTION(NetworkError, await(_env->http.post(_env->url(AppUrls::login))));
    // The old handler is restored before the checks, so a failing check does not leave capturing
    // installed.
    qInstallMessageHandler(previous);
    // The token really is in the first request's query (the hook pair), so the log's silence is a
    // real check and not an absence.
    QVERIFY(_env->server.requests.first().target.contains("SECRET-TOKEN-4711"));
    QVERIFY(!capturedLog.isEmpty());
    for (const QString& line : std::as_const(capturedLog)) {
        QVERIFY2(!line.contains(QStringLiteral("SECRET")), qPrintable(line));
    }
    storeSecrets();
    // The server still answers 500 here, so the request throws, and the exception text must be
    // free of the secrets too.
    try {
        get(_env->url(AppUrls::config));
        QFAIL("the request should fail");
    } catch (const NetworkError& error) {
        QVERIFY2(!QString::fromUtf8(error.what()).contains(QStringLiteral("SECRET")), error.what());
    }
}

// The key length picks the AES variant: 16, 24 or 32 bytes. The decrypted text is cut at the
// object's closing brace, so trailing text is dropped. A payload with no closing brace, or an
// empty payload, yields empty text.
void TestHttpUtil::nodeConnectIsDecrypted_data() {
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("data");
    const QByteArray node = R"({"id":3,"serverRegion":"香港","nodeIp":"1.2.3.4","nodePort":"443","nodePwd":"p"})";
    QTest::newRow("AES-128") << keyOfLength(16) << node << node;
    QTest::newRow("AES-192") << keyOfLength(24) << node << node;
    QTest::newRow("AES-256") << keyOfLength(32) << node << node;
    QTest::newRow("text after the object") << keyOfLength(16) << node + "  trailing}" << node;
    QTest::newRow("no closing brace") << keyOfLength(16) << QByteArray("{\"id\":1") << QByteArray();
    QTest::newRow("empty payload") << keyOfLength(16) << QByteArray() << QByteArray();
}

void TestHttpUtil::nodeConnectIsDecrypted() {
    QFETCH(QString, keyText);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, data);
    TestResponse response = encryptedNode(_env->rsaKeys.publicKeyPem, keyText, plain);
    // For the empty row the data field is an empty string rather than a ciphertext.
    if (plain.isEmpty()) {
        response.body = R"({"success":true,"data":""})";
    }
    answer(response);
    QCOMPARE(QByteArray::fromStdString(await(ServerService(_env->http).nodeText(QStringLiteral("N3")))), data);
    // nodeNo follows the six common pairs, so it sits at index 6.
    QCOMPARE(_env->lastRequest().query().at(6), pair("nodeNo", "N3"));
}

void TestHttpUtil::nodeConnectFailures_data() {
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("expectedError");
    // The data slot runs outside init and cleanup, when _env is empty, so the shared key pair the
    // environment uses is fetched directly.
    const QByteArray publicKey = ApiTestEnvironment::sharedRsaKeys().publicKeyPem;
    const QByteArray node = R"({"id":1})";
    TestResponse noHeader = encryptedNode(publicKey, keyOfLength(16), node);
    noHeader.headers.clear();
    TestResponse textSuccess = encryptedNode(publicKey, keyOfLength(16), node);
    textSuccess.body.replace("\"success\":true", "\"success\":\"true\"");
    TestResponse noSuccess = TestResponse::json(R"({"data":"x"})");
    TestResponse notObject = TestResponse::json(R"([true])");
    TestResponse headerNotBase64 = encryptedNode(publicKey, keyOfLength(16), node);
    // Replacing the headers keeps the valid body, so only the header's decoding can fail.
    headerNotBase64.headers = {{"xxr", "***"}};
    TestResponse shortKey = encryptedNode(publicKey, keyOfLength(16), node);
    // The body is still encrypted under a 16-byte key, but the header now gives 12 key bytes,
    // which is no AES key length.
    shortKey.headers = {{"xxr", testpki::rsaEncryptBase64(publicKey, keyOfLength(12).toLatin1())}};
    TestResponse oddKey = encryptedNode(publicKey, keyOfLength(20), node);
    TestResponse dataNotBase64 = encryptedNode(publicKey, keyOfLength(16), node);
    dataNotBase64.body = R"({"success":true,"data":"!!!"})";
    TestResponse partialBlock = encryptedNode(publicKey, keyOfLength(16), node);
    // 20 raw bytes is not a multiple of the 16-byte block, so CBC decryption cannot proceed.
    partialBlock.body = R"({"success":true,"data":")" + QByteArray(20, 'a').toBase64() + "\"}";
    TestResponse dataNumber = encryptedNode(publicKey, keyOfLength(16), node);
    dataNumber.body = R"({"success":true,"data":5})";
    TestResponse wrongAesKey = encryptedNode(publicKey, keyOfLength(16), node + QByteArray(40, 'z'));
    // Sixteen bytes that differ from the encrypting key; decryption must fail as crypto, not yield
    // garbage.
    wrongAesKey.headers = {{"xxr", testpki::rsaEncryptBase64(publicKey, "ZZZZZZZZZZZZZZZZ")}};
    // The split: a body that is not an object, a success that is not a boolean, or data that is
    // not a string gives a DecodeError; header, key, Base64 or cipher problems give a CryptoError.
    QTest::newRow("missing xxr") << noHeader << "crypto";
    QTest::newRow("success as text") << textSuccess << "decode";
    QTest::newRow("success missing") << noSuccess << "decode";
    QTest::newRow("body not an object") << notObject << "decode";
    QTest::newRow("header not base64") << headerNotBase64 << "crypto";
    QTest::newRow("key text of 12") << shortKey << "crypto";
    QTest::newRow("key text of 20") << oddKey << "crypto";
    QTest::newRow("payload not base64") << dataNotBase64 << "crypto";
    QTest::newRow("payload partial block") << partialBlock << "crypto";
    QTest::newRow("payload not text") << dataNumber << "decode";
    QTest::newRow("wrong AES key") << wrongAesKey << "crypto";
}

void TestHttpUtil::nodeConnectFailures() {
    QFETCH(TestResponse, response);
    QFETCH(QString, expectedError);
    answer(response);
    ServerService nodes(_env->http);
    if (expectedError == QLatin1String("crypto")) {
        QVERIFY_THROWS_EXCEPTION(CryptoError, await(nodes.nodeText(QStringLiteral("N1"))));
    } else {
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(nodes.nodeText(QStringLiteral("N1"))));
    }
}

void TestHttpUtil::nodeConnectRefusalCarriesItsMessage() {
    // success false with a msg raises ServiceRefusal whose text is exactly the msg, non-ASCII
    // intact, instead of trying to decrypt data.
    answer(TestResponse::json(R"({"success":false,"msg":"节点不可用","data":"x"})"));
    try {
        await(ServerService(_env->http).nodeText(QStringLiteral("N1")));
        QFAIL("a refusal must not pass for a node");
    } catch (const ServiceRefusal& refusal) {
        QCOMPARE(QString::fromStdString(refusal.what()), QStringLiteral("节点不可用"));
    }
}

void TestHttpUtil::downloadWritesFileAndReportsProgress_data() {
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<int>("redirects");
    QTest::newRow("with length") << true << 0;
    QTest::newRow("without length") << false << 0;
    QTest::newRow("five redirects") << true << 5;
}

void TestHttpUtil::downloadWritesFileAndReportsProgress() {
    QFETCH(bool, withLength);
    QFETCH(int, redirects);
    // The bytes follow i*7, so a dropped or shifted chunk changes the compared content.
    QByteArray content(300000, '\0');
    for (qsizetype i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    _env->server.setHandler([&](const RecordedRequest& request) {
        // Each path is /N; while N is below the row's count the answer redirects to /N+1, so five
        // redirects walk /0 to /5.
        const int step = request.path().mid(1).toInt();
        if (step < redirects) {
            return TestResponse{302, "", {{"Location", "/" + QByteArray::number(step + 1)}}, ""};
        }
        return TestResponse{200, "application/octet-stream", {}, content, !withLength};
    });
    const QString path = _env->folder.filePath(QStringLiteral("setup.exe"));
    // -2 matches neither a size nor -1, so a progress callback that never ran fails both
    // comparisons.
    qint64 lastReceived = -2;
    qint64 lastTotal = -2;
    await(_env->http.download(_env->server.baseUrl() + QStringLiteral("/0"), path, std::make_shared<CancelToken>(),
                              [&](qint64 received, qint64 total) {
                                  lastReceived = received;
                                  lastTotal = total;
                              }));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    // The last progress call reports the full size received, and a total of -1 when the server
    // sent no length.
    QCOMPARE(lastReceived, content.size());
    QCOMPARE(lastTotal, withLength ? content.size() : -1);
    QList<QByteArray> chain;
    for (int step = 0; step <= redirects; ++step) {
        chain.append("/" + QByteArray::number(step));
    }
    QCOMPARE(_env->server.distinctTargets(), chain);
    // The download is not a service call: no parameters, no token.
    QCOMPARE(_env->lastRequest().query(), Pairs());
    QVERIFY(!_env->lastRequest().header("Authorization"));
}

// A 404, a redirect to itself and a non-HTTP scheme each fail with a NetworkError; the response of
// the last row is never used.
void TestHttpUtil::downloadFailuresLeaveNoFile_data() {
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("url");
    QTest::newRow("404") << TestResponse{404, "text/plain", {}, "missing"} << "/setup.exe";
    QTest::newRow("redirect loop") << TestResponse{302, "", {{"Location", "/setup.exe"}}, ""} << "/setup.exe";
    QTest::newRow("not a web address") << TestResponse{} << "ftp://127.0.0.1/setup.exe";
}

void TestHttpUtil::downloadFailuresLeaveNoFile() {
    QFETCH(TestResponse, response);
    QFETCH(QString, url);
    answer(response);
    const QString path = _env->folder.filePath(QStringLiteral("setup.exe"));
    const QString target = url.startsWith(u'/') ? _env->server.baseUrl() + url : url;
    QVERIFY_THROWS_EXCEPTION(NetworkError, await(_env->http.download(target, path, nullptr, nullptr)));
    QVERIFY(!QFile::exists(path));
    // Neither the target nor the .part file beside it may remain after a failure.
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
}

// A file already at the target path makes the download fail with an AppError, and the file keeps
// its bytes with no .part file left behind.
void TestHttpUtil::downloadNeverReplacesAFile() {
    answer(TestResponse{200, "application/octet-stream", {}, "new content"});
    const QString path = _env->folder.filePath(QStringLiteral("kept.exe"));
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("the user's own file");
    existing.close();
    QVERIFY_THROWS_EXCEPTION(
        AppError, await(_env->http.download(_env->server.baseUrl() + QStringLiteral("/x"), path, nullptr, nullptr)));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("the user's own file"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
}

void TestHttpUtil::downloadNeverWritesThroughALink_data() {
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<bool>("whileRunning");
    QTest::newRow("at the name") << "setup.exe" << false;
    QTest::newRow("at the part name") << "setup.exe.part" << false;
    QTest::newRow("at the name, made while the download runs") << "setup.exe" << true;
}

// A link that leads nowhere (yet): following it would create a file of the link-maker's choosing.
void TestHttpUtil::downloadNeverWritesThroughALink() {
    QFETCH(QString, linkName);
    QFETCH(bool, whileRunning);
    const QString path = _env->folder.filePath(QStringLiteral("setup.exe"));
    const QString link = _env->folder.filePath(linkName);
    const QString target = _env->folder.filePath(QStringLiteral("chosen-by-another"));
    if (!whileRunning) {
        QVERIFY(QFile::link(target, link));
    }
    // With whileRunning the link appears during the request, after the download has started but
    // before the body arrives.
    _env->server.setHandler([=](const RecordedRequest&) {
        if (whileRunning) {
            QFile::link(target, link);
        }
        return TestResponse{200, "application/octet-stream", {}, "installer"};
    });
    QVERIFY_THROWS_EXCEPTION(AppError, await(_env->http.download(_env->server.baseUrl() + QStringLiteral("/setup.exe"),
                                                                 path, nullptr, nullptr)));
    QVERIFY(!QFileInfo::exists(target));
    // The link itself stays in place as a link; it is not replaced with a file.
    QVERIFY(QFileInfo(link).isSymLink());
    if (linkName == u"setup.exe") {
        // When the link sits at the final name, the .part file written alongside must still be
        // cleaned up.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
    }
}

// The server hangs, so only cancellation can end the first download. The timer fires 100 ms later
// through the event loop that await keeps running.
void TestHttpUtil::downloadCancel() {
    TestResponse silent;
    silent.hang = true;
    answer(silent);
    const QString path = _env->folder.filePath(QStringLiteral("setup.exe"));
    auto token = std::make_shared<CancelToken>();
    QTimer::singleShot(100, token.get(), &CancelToken::cancel);
    // QtTest fails on an unexpected message, so each expected cancellation message is declared
    // first.
    QTest::ignoreMessage(QtInfoMsg, "下载已取消！");
    QVERIFY_THROWS_EXCEPTION(
        DownloadCancelledError,
        await(_env->http.download(_env->server.baseUrl() + QStringLiteral("/big"), path, token, nullptr)));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    // A token cancelled before the start stops the download at once.
    QTest::ignoreMessage(QtInfoMsg, "下载已取消！");
    QVERIFY_THROWS_EXCEPTION(
        DownloadCancelledError,
        await(_env->http.download(_env->server.baseUrl() + QStringLiteral("/big"), path, token, nullptr)));
}

// Runs the tests under a QCoreApplication with no GUI; the moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestHttpUtil)
#include "http_util_test.moc"
