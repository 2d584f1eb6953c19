// The node model against a loopback HTTPS service: list fetches and the choice they settle, the stored choice,
// and the choice of API address when the configuration cannot be fetched.
#include <QSignalSpy>
#include <QtTest>

#include "support/api_test_support.h"
#include "core/api/app_urls.h"
#include "core/api/record_json.h"
#include "core/connection/server_model.h"
#include "core/base/errors.h"
#include "core/prefs/preference_keys.h"
#include "support/test_main.h"

namespace {

using Json = nlohmann::ordered_json;

// Builds one node record in the shape the list fetch returns. Region and node number follow from
// the id, so id 11 gives "Region 11" and "N11". The label has a default, so a test can plant a
// record with a different label and tell a stored record from a fresh one.
Json nodeJson(int id, const char* label = "空闲") {
    return Json{{"id", id},
                {"serverRegion", "Region " + std::to_string(id)},
                {"nodeNo", "N" + std::to_string(id)},
                {"congestionStateLabel", label}};
}

// Wraps the records in the success envelope under data.nodeList. An empty id list gives an empty
// nodeList, which one of the empty-list rows relies on.
QByteArray nodeList(const std::vector<int>& ids) {
    Json list = Json::array();
    for (int id : ids) {
        list.push_back(nodeJson(id));
    }
    return QByteArray::fromStdString(Json{{"success", true}, {"msg", "ok"}, {"data", {{"nodeList", list}}}}.dump());
}

TestResponse answer(int status, const QByteArray& body) {
    return TestResponse{status, "application/json", {}, body};
}

// The one configuration answer the config tests serve; its popularUrl is what the configured cases
// compare against.
const QByteArray configAnswer = R"({"success":true,"msg":"ok","data":{"popularUrl":"https://hot.example/"}})";

} // namespace

// init builds a fresh environment before every test function and data row, so stored preferences
// and recorded requests never carry over from one case to the next.
class ServerModelTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstRunChoosesTheFirstNode();
    void storedRecordsHoldNoPassword();
    void theStoredListShowsUntilAFetchAnswers();
    void storedChoiceIsKept_data();
    void storedChoiceIsKept();
    void emptyListChangesNothing_data();
    void emptyListChangesNothing();
    void listFailureRises();
    void storedChoiceIsLoaded_data();
    void storedChoiceIsLoaded();
    void configFailureChoosesAnAddress_data();
    void configFailureChoosesAnAddress();
    void configFailureWithAConfigurationHeldIsSwallowed();
    void alternativeAddressIsChecked_data();
    void alternativeAddressIsChecked();
    void acceptedAlternative_data();
    void acceptedAlternative();

private:
    // Replaces the loopback handler with a fixed map from request path to answer. Any path missing
    // from the map gets 404 with body "{}". The lambda captures the map by value, so it stays
    // usable after serve returns.
    void serve(QMap<QByteArray, TestResponse> answers);
    // Paths of every request the loopback server recorded, in arrival order. Tests check which
    // calls were made and which came last.
    QStringList paths() const;
    // The stored JSON text of a key, as a value.
    Json storedJson(QLatin1StringView key, const char* fallback) {
        return Json::parse(_env->preferences.getString(key).value_or(QString::fromLatin1(fallback)).toStdString());
    }
    // An absent key reads as an empty JSON object.
    Json storedMap(QLatin1StringView key) { return storedJson(key, "{}"); }
    // Writes JSON text straight into the preference store, the way an earlier run would have left
    // it.
    void plant(QLatin1StringView key, const Json& value) {
        _env->preferences.setString(key, QString::fromStdString(value.dump()));
    }

    // Owns the loopback server and the preference store that the other members use, which is why
    // cleanup releases it last.
    std::unique_ptr<ApiTestEnvironment> _env;
    std::unique_ptr<HttpUtil> _http;
    std::unique_ptr<ServerService> _service;
    std::unique_ptr<ServerModel> _model;
    // The model's fallback API address: the path "/fallback" on the loopback server, which the
    // config-failure cases serve under.
    QString _fallbackUrl;
};

void ServerModelTest::init() {
    _env = std::make_unique<ApiTestEnvironment>();
    DeploymentSettings settings = _env->settings;
    // The reachability probe is pointed at "/probe" on the loopback server, so each test decides
    // the probe's answer through serve.
    settings.reachabilityProbeUrl = _env->server.baseUrl() + QStringLiteral("/probe");
    _http = std::make_unique<HttpUtil>(_env->preferences, settings);
    // The API base starts at the loopback root, so unprefixed paths like "/config/list" and
    // "/node/list" reach the primary address.
    _http->setApiBase(_env->server.baseUrl());
    _fallbackUrl = _env->server.baseUrl() + QStringLiteral("/fallback");
    _service = std::make_unique<ServerService>(*_http);
    _model = std::make_unique<ServerModel>(_env->preferences, *_service, _fallbackUrl);
}

// Releases in reverse order of construction: the model before the service it uses, the service
// before the HTTP client, the environment last.
void ServerModelTest::cleanup() {
    _model.reset();
    _service.reset();
    _http.reset();
    _env.reset();
}

void ServerModelTest::serve(QMap<QByteArray, TestResponse> answers) {
    _env->server.setHandler(
        [answers](const RecordedRequest& request) { return answers.value(request.path(), answer(404, "{}")); });
}

QStringList ServerModelTest::paths() const {
    QStringList seen;
    for (const RecordedRequest& request : _env->server.requests) {
        seen.append(QString::fromLatin1(request.path()));
    }
    return seen;
}

// On a first run with no stored choice, the first fetched node (id 11) is chosen at index 0. The
// choice is stored as a map and the index as the text "0". The list is stored as an array whose
// elements each decode back to the model's entry at the same position.
void ServerModelTest::firstRunChoosesTheFirstNode() {
    serve({{"/node/list", answer(200, nodeList({11, 12, 13}))}});
    QSignalSpy changed(_model.get(), &BaseModel::changed);
    QVERIFY(await(_model->getServerList()));

    QCOMPARE(_model->serverEntityList()->size(), size_t{3});
    QCOMPARE(_model->selectServerEntity()->id, 11);
    QCOMPARE(_model->selectServerIndex(), 0);
    // Only at least one change signal is required, not an exact count.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(storedMap(PrefKeys::selectServer), toStoredMap(*_model->selectServerEntity()));
    QCOMPARE(_env->preferences.getString(PrefKeys::selectServerIndex), std::optional<QString>(u"0"_qs));
    const Json list = storedJson(PrefKeys::serverNode, "[]");
    QCOMPARE(list.size(), size_t{3});
    for (size_t i = 0; i < list.size(); ++i) {
        QVERIFY(list[i].is_string());
        // Each stored element is a string holding one record's JSON rather than a nested object,
        // so it is decoded with serverFromJson.
        QCOMPARE(serverFromJson(list[i].get<std::string>()), (*_model->serverEntityList())[i]);
    }
}

// What one run fetched and stored, the next run's model shows before its own fetch; never over a fetched list.
void ServerModelTest::theStoredListShowsUntilAFetchAnswers() {
    serve({{"/node/list", answer(200, nodeList({11, 12, 13}))}});
    QVERIFY(await(_model->getServerList()));
    const std::vector<ServerEntity> fetched = *_model->serverEntityList();

    // A second model on the same store stands for the next run. No fetch has answered for it yet
    // when it reads the stored list.
    ServerModel next(_env->preferences, *_service, _fallbackUrl);
    QSignalSpy changed(&next, &BaseModel::changed);
    QVERIFY(next.getStoredServerList());
    QCOMPARE(*next.serverEntityList(), fetched);
    QCOMPARE(next.selectServerEntity()->id, 11);
    QVERIFY(changed.count() >= 1);
    // The single recorded request is the first model's fetch, so reading the stored list made no
    // request.
    QCOMPARE(paths(), QStringList({QStringLiteral("/node/list")})); // the first model's fetch only

    serve({{"/node/list", answer(200, nodeList({21, 22}))}});
    QVERIFY(await(next.getServerList()));
    // Once a fetch has answered, the stored list is refused with false and the fetched two-node
    // list stays in place.
    QVERIFY(!next.getStoredServerList());
    QCOMPARE(next.serverEntityList()->size(), size_t{2});
    QCOMPARE(next.serverEntityList()->front().id, 21);
}

void ServerModelTest::storedRecordsHoldNoPassword() {
    Json node = nodeJson(21);
    node["nodePwd"] = "secret-node-password";
    const Json body{{"success", true}, {"data", {{"nodeList", Json::array({node})}}}};
    serve({{"/node/list", answer(200, QByteArray::fromStdString(body.dump()))}});
    QVERIFY(await(_model->getServerList()));
    // The model holds the record as received; only the store leaves the password out.
    QCOMPARE(_model->selectServerEntity()->nodePwd, std::optional<std::string>("secret-node-password"));

    const Json chosen = storedMap(PrefKeys::selectServer);
    QVERIFY(!chosen.contains("nodePwd"));
    // The stored map holds exactly 21 keys without nodePwd, so dropping the password removes
    // nothing else.
    QCOMPARE(chosen.size(), size_t{21});
    // Decoding the stored map gives an empty password, not an absent one.
    QCOMPARE(fromMap<ServerEntity>(chosen).nodePwd, std::optional<std::string>(""));
    const Json list = storedJson(PrefKeys::serverNode, "[]");
    QCOMPARE(list.size(), size_t{1});
    QVERIFY(!Json::parse(list[0].get<std::string>()).contains("nodePwd"));
    // Flushes the store, then reads the raw file: "Region 21" shows the record is there, while
    // neither the password text nor its key appears.
    QVERIFY(_env->preferences.flush());
    QFile file(_env->preferences.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    QVERIFY(onDisk.contains("Region 21"));
    QVERIFY(!onDisk.contains("secret-node-password"));
    QVERIFY(!onDisk.contains("nodePwd"));
}

void ServerModelTest::storedChoiceIsKept_data() {
    QTest::addColumn<int>("storedId");
    QTest::addColumn<int>("expectedIndex");
    // Stored id 13 sits at position 2 of nodes 11, 12, 13, so the index moves to 2. Id 99 is
    // absent, so the planted index 1 stays.
    QTest::newRow("found at position 2") << 13 << 2;
    QTest::newRow("missing: position unchanged") << 99 << 1;
}

void ServerModelTest::storedChoiceIsKept() {
    QFETCH(int, storedId);
    QFETCH(int, expectedIndex);
    const ServerEntity stored = fromMap<ServerEntity>(nodeJson(storedId, "繁忙"));
    plant(PrefKeys::selectServer, toMap(stored));
    // The index is planted before the fetch so the missing-id row can show it left unchanged.
    _model->setSelectServerIndex(1);
    serve({{"/node/list", answer(200, nodeList({11, 12, 13}))}});

    QVERIFY(await(_model->getServerList()));
    // The chosen record is the stored one, with its old label, not the fresh record.
    QCOMPARE(*_model->selectServerEntity(), stored);
    QCOMPARE(_model->selectServerIndex(), expectedIndex);
    QCOMPARE(storedMap(PrefKeys::selectServer), toStoredMap(stored));
    QCOMPARE(_env->preferences.getString(PrefKeys::selectServerIndex),
             std::optional<QString>(QString::number(expectedIndex)));
}

// Both rows yield no usable list: an empty nodeList, and a refusal with success false and null
// data.
void ServerModelTest::emptyListChangesNothing_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty list") << nodeList({});
    QTest::newRow("refusal") << QByteArray(R"({"success":false,"msg":"login expired","data":null})");
}

void ServerModelTest::emptyListChangesNothing() {
    QFETCH(QByteArray, body);
    // First fills the model with nodes 11 and 12, then captures the whole store file for a
    // byte-for-byte comparison afterwards.
    serve({{"/node/list", answer(200, nodeList({11, 12}))}});
    QVERIFY(await(_model->getServerList()));
    const auto listBefore = _model->serverEntityList();
    // The writes run on the store's writer thread; the file is compared once they are all out.
    QVERIFY(_env->preferences.flush());
    const QString storeBefore = [&] {
        QFile file(_env->preferences.filePath());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }();

    serve({{"/node/list", answer(200, body)}});
    QSignalSpy changed(_model.get(), &BaseModel::changed);
    // For both rows the fetch resolves false and nothing moves: no change signal, the same list,
    // the same choice of 11, and an identical store file.
    QVERIFY(!await(_model->getServerList()));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(_model->serverEntityList(), listBefore);
    QCOMPARE(_model->selectServerEntity()->id, 11);
    QVERIFY(_env->preferences.flush());
    QFile file(_env->preferences.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), storeBefore);
}

// A 500 status raises NetworkError. A record carrying only an id raises DecodeError. Neither
// leaves a list in the model.
void ServerModelTest::listFailureRises() {
    serve({{"/node/list", answer(500, "{}")}});
    QVERIFY_THROWS_EXCEPTION(NetworkError, await(_model->getServerList()));
    serve({{"/node/list", answer(200, R"({"success":true,"data":{"nodeList":[{"id":1}]}})")}});
    QVERIFY_THROWS_EXCEPTION(DecodeError, await(_model->getServerList()));
    QVERIFY(!_model->serverEntityList());
}

void ServerModelTest::storedChoiceIsLoaded_data() {
    QTest::addColumn<bool>("withChoice");
    QTest::addColumn<QString>("indexText");
    QTest::addColumn<bool>("fails");
    // Rows: choice plus position loads both; a missing position gives index 0; without a choice
    // the planted position is ignored; a position that is not a number throws DecodeError.
    QTest::newRow("choice and position") << true << QStringLiteral("3") << false;
    QTest::newRow("choice without position") << true << QString() << false;
    QTest::newRow("no choice") << false << QStringLiteral("3") << false;
    QTest::newRow("position not a number") << true << QStringLiteral("third") << true;
}

void ServerModelTest::storedChoiceIsLoaded() {
    QFETCH(bool, withChoice);
    QFETCH(QString, indexText);
    QFETCH(bool, fails);
    const ServerEntity stored = fromMap<ServerEntity>(nodeJson(5));
    if (withChoice) {
        plant(PrefKeys::selectServer, toMap(stored));
    }
    if (!indexText.isEmpty()) {
        _env->preferences.setString(PrefKeys::selectServerIndex, indexText);
    }
    QSignalSpy changed(_model.get(), &BaseModel::changed);
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, _model->getSelectServer());
        return;
    }
    _model->getSelectServer();
    QCOMPARE(changed.count(), withChoice ? 1 : 0);
    QCOMPARE(_model->selectServerEntity(), withChoice ? std::optional<ServerEntity>(stored) : std::nullopt);
    // The index comes from the stored text only when a choice exists and text was planted, so the
    // "no choice" row keeps 0 despite its "3".
    QCOMPARE(_model->selectServerIndex(), withChoice && !indexText.isEmpty() ? indexText.toInt() : 0);
}

void ServerModelTest::configFailureChoosesAnAddress_data() {
    QTest::addColumn<QByteArray>("probe");
    QTest::addColumn<QString>("alternative");
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<bool>("configured");
    // The probe body is either the portal page or "no page". With the portal page the network
    // counts as working; with "no page" the base stays at the fallback, no alternative is asked
    // for, and no configuration arrives.
    QTest::newRow("network works, no alternative")
        << QByteArray("<html>portal</html>") << QString() << QStringLiteral("/fallback") << true;
    QTest::newRow("network works, alternative")
        << QByteArray("<html>portal</html>") << QStringLiteral("/alt") << QStringLiteral("/alt") << true;
    QTest::newRow("network down") << QByteArray("no page") << QStringLiteral("/alt") << QStringLiteral("/fallback")
                                  << false;
}

void ServerModelTest::configFailureChoosesAnAddress() {
    QFETCH(QByteArray, probe);
    QFETCH(QString, alternative);
    QFETCH(QString, basePath);
    QFETCH(bool, configured);
    const QString base = _env->server.baseUrl();
    // An empty alternative gets a refusal answer. Otherwise the data field is the full alternate
    // address: the loopback base plus the path.
    const QByteArray alternativeAnswer = alternative.isEmpty()
                                             ? QByteArray(R"({"success":false,"msg":"none"})")
                                             : R"({"success":true,"data":")" + (base + alternative).toUtf8() + "\"}";
    // The primary config fetch fails with 503. The last entry answers the retry from the expected
    // base, for example "/fallback/config/list" when basePath is "/fallback".
    serve({{"/config/list", answer(503, "{}")},
           {"/probe", TestResponse{200, "text/html", {}, probe}},
           {"/fallback/config/alternateDomainName", answer(200, alternativeAnswer)},
           {basePath.toLatin1() + "/config/list", answer(200, configAnswer)}});
    QSignalSpy changed(_model.get(), &BaseModel::changed);

    // The call is expected not to throw; the outcome is read from apiBase, configEntity and the
    // change signal.
    await(_model->getConfig());
    QCOMPARE(_http->apiBase(), base + basePath);
    QCOMPARE(_model->configEntity().has_value(), configured);
    QCOMPARE(changed.count(), configured ? 1 : 0);
    if (configured) {
        QCOMPARE(_model->configEntity()->popularUrl, std::optional<std::string>("https://hot.example/"));
        QCOMPARE(paths().last(), basePath + QStringLiteral("/config/list"));
    } else {
        // With the network down, the alternate-address endpoint is never asked.
        QVERIFY(!paths().contains(QStringLiteral("/fallback/config/alternateDomainName")));
    }
}

// Once a configuration is held, a later 503 changes neither the base nor the held configuration,
// and no reachability probe is sent.
void ServerModelTest::configFailureWithAConfigurationHeldIsSwallowed() {
    serve({{"/config/list", answer(200, configAnswer)}});
    await(_model->getConfig());
    QVERIFY(_model->configEntity());

    serve({{"/config/list", answer(503, "{}")}});
    const QString base = _http->apiBase();
    await(_model->getConfig());
    QCOMPARE(_http->apiBase(), base);
    QVERIFY(_model->configEntity());
    QVERIFY(!paths().contains(QStringLiteral("/probe")));
}

void ServerModelTest::alternativeAddressIsChecked_data() {
    // "{base}" stands for the loopback service's address.
    QTest::addColumn<QString>("alternative");
    QTest::addColumn<QString>("basePath");
    QTest::newRow("https") << QStringLiteral("{base}/alt") << QStringLiteral("/alt");
    QTest::newRow("trailing slash stripped") << QStringLiteral("{base}/alt/") << QStringLiteral("/alt");
    QTest::newRow("surrounding white space") << QStringLiteral(" {base}/alt\n") << QStringLiteral("/alt");
    // "{http}" becomes the same loopback address with https swapped for http, so this row checks
    // that plain http is refused.
    QTest::newRow("plain http refused") << QStringLiteral("{http}/alt") << QStringLiteral("/fallback");
    QTest::newRow("other scheme refused") << QStringLiteral("ftp://127.0.0.1/alt") << QStringLiteral("/fallback");
    QTest::newRow("no scheme refused") << QStringLiteral("alt.example/api") << QStringLiteral("/fallback");
    QTest::newRow("query refused") << QStringLiteral("{base}/alt?x=1") << QStringLiteral("/fallback");
    QTest::newRow("no host refused") << QStringLiteral("https:///alt") << QStringLiteral("/fallback");
}

void ServerModelTest::alternativeAddressIsChecked() {
    QFETCH(QString, alternative);
    QFETCH(QString, basePath);
    const QString base = _env->server.baseUrl();
    QString plainBase = base;
    plainBase.replace(u"https://"_qs, u"http://"_qs);
    // Fills the placeholders in place before the candidate is served as the alternate address.
    alternative.replace(u"{base}"_qs, base).replace(u"{http}"_qs, plainBase);
    const Json alternativeAnswer{{"success", true}, {"data", alternative.toStdString()}};
    serve({{"/config/list", answer(503, "{}")},
           {"/probe", TestResponse{200, "text/html", {}, "<html>portal</html>"}},
           {"/fallback/config/alternateDomainName", answer(200, QByteArray::fromStdString(alternativeAnswer.dump()))},
           {basePath.toLatin1() + "/config/list", answer(200, configAnswer)}});

    await(_model->getConfig());
    // Accepted candidates end as base plus "/alt" after trailing slash and white space are
    // stripped. Refused ones leave the base at the fallback.
    QCOMPARE(_http->apiBase(), base + basePath);
    // Whatever the address, the configuration is fetched once more from the base address kept.
    QVERIFY(_model->configEntity());
    QCOMPARE(paths().last(), basePath + QStringLiteral("/config/list"));
}

// Checks AppUrls::acceptedAlternative directly against deployment settings. Plain http is accepted
// only when the deployment itself uses http. https is accepted either way, and the scheme's case
// is kept as given. Other schemes, user info, fragments and blanks are refused.
void ServerModelTest::acceptedAlternative_data() {
    QTest::addColumn<QString>("deploymentScheme");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("accepted"); // null: refused
    QTest::newRow("https") << u"https"_qs << u"https://alt.example"_qs << u"https://alt.example"_qs;
    QTest::newRow("https with port and path")
        << u"https"_qs << u"https://alt.example:8443/api/"_qs << u"https://alt.example:8443/api"_qs;
    QTest::newRow("trailing slashes") << u"https"_qs << u"https://alt.example//"_qs << u"https://alt.example"_qs;
    QTest::newRow("http refused for an https deployment") << u"https"_qs << u"http://alt.example"_qs << QString();
    QTest::newRow("http for an http deployment") << u"http"_qs << u"http://alt.example/"_qs << u"http://alt.example"_qs;
    QTest::newRow("https for an http deployment")
        << u"http"_qs << u"https://alt.example"_qs << u"https://alt.example"_qs;
    QTest::newRow("upper-case scheme") << u"https"_qs << u"HTTPS://alt.example"_qs << u"HTTPS://alt.example"_qs;
    QTest::newRow("javascript") << u"https"_qs << u"javascript:alert(1)"_qs << QString();
    QTest::newRow("file") << u"https"_qs << u"file:///etc/passwd"_qs << QString();
    QTest::newRow("user info") << u"https"_qs << u"https://user:pw@alt.example"_qs << QString();
    QTest::newRow("fragment") << u"https"_qs << u"https://alt.example/#x"_qs << QString();
    QTest::newRow("blank") << u"https"_qs << u" / "_qs << QString();
}

void ServerModelTest::acceptedAlternative() {
    QFETCH(QString, deploymentScheme);
    QFETCH(QString, candidate);
    QFETCH(QString, accepted);
    DeploymentSettings settings;
    // All three deployment addresses share the row's scheme, which is what decides whether an http
    // candidate passes.
    settings.apiDefaultUrl = deploymentScheme + u"://api.example"_qs;
    settings.apiOverseasUrl = deploymentScheme + u"://api-os.example"_qs;
    settings.apiFallbackUrl = deploymentScheme + u"://api-fb.example"_qs;
    const std::optional<QString> result = AppUrls::acceptedAlternative(candidate, settings);
    // A null expected string means the candidate must be refused with nullopt.
    QCOMPARE(result, accepted.isNull() ? std::nullopt : std::optional<QString>(accepted));
}

QUORINE_TEST_MAIN(ServerModelTest)
#include "server_model_test.moc"
