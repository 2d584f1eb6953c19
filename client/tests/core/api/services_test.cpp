// The account, node and store services and the login model against a loopback HTTPS server: the requests they
// build and what they make of the answers.
#include <functional>
#include <map>

#include <QtTest>

#include "core/account/user_model.h"
#include "core/store/payment_model.h"
#include "core/api/plan_service.h"
#include "core/api/server_service.h"
#include "core/api/user_service.h"
#include "core/base/errors.h"
#include "core/prefs/preference_keys.h"
#include "support/api_test_support.h"

using Json = nlohmann::ordered_json;
using Pairs = QList<NameValue>;

// Checks the account, node and store services, plus the login and payment models, against a
// loopback server that records each request and answers with a canned body. Each test gets a fresh
// ApiTestEnvironment from init and gives the server one answer through answer() or through its own
// handler. It then awaits a service coroutine and inspects both the decoded value or thrown error
// and the recorded request. Call tables map a row's name to a coroutine, so one data-driven test
// can reach many endpoints. Outcomes are reduced to short strings (a value, "refused:" plus the
// service's message, or "decode"), so a single column can state success, refusal and malformed
// answers alike.
class TestServices : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void callsSendTheirRequests_data();
    void callsSendTheirRequests();
    void refusalsCarryTheServiceWords_data();
    void refusalsCarryTheServiceWords();
    void adverts_data();
    void adverts();
    void passwordDigest_data();
    void passwordDigest();
    void aRefusedLoginStoresNothing();
    void typedAnswers_data();
    void typedAnswers();
    void paymentProposesTheDefaultCoupon_data();
    void paymentProposesTheDefaultCoupon();
    void aPaidOrderRefreshesTheUserRecord_data();
    void aPaidOrderRefreshesTheUserRecord();

    void userInfo_data();
    void userInfo();
    void couponLists_data();
    void couponLists();

    void nodeList_data();
    void nodeList();
    void nodeConnect_data();
    void nodeConnect();
    void configAndAlternateAddress();
    void alternateAddressEnvelope_data();
    void alternateAddressEnvelope();
    void reachabilityProbeCarriesNothingOfOurs();

    void planList_data();
    void planList();
    void ordersAndDevices_data();
    void ordersAndDevices();
    void uploadImage_data();
    void uploadImage();
    void uploadImageFailures();

private:
    // Replaces whatever handler the server had with one that returns the same JSON body to every
    // request, whatever its path. A test that needs different answers per path sets its own
    // handler instead, as the paid-order test does.
    void answer(const QByteArray& json) {
        _env->server.setHandler([json](const RecordedRequest&) { return TestResponse::json(json); });
    }
    // Writes the token through preferences and waits for the write. A failing QVERIFY here returns
    // only from this helper, so the calling test carries on with no token stored but is already
    // marked failed.
    void storeToken(const QString& token) { QVERIFY(await(_env->preferences.writeToken(token))); }

    // Rebuilt by init and dropped by cleanup, so no recorded request, handler, stored token or
    // file carries over from one test function or data row to the next.
    std::unique_ptr<ApiTestEnvironment> _env;
};

namespace {

// Builds one expected name/value pair from UTF-8 literals, so rows holding non-ASCII text compare
// equal to what the recorded request decodes.
NameValue pair(const char* name, const char* value) {
    return {QString::fromUtf8(name), QString::fromUtf8(value)};
}

// A service call by name, given the row's parameters: the body it hands back, or none for a typed call.
using Call = std::function<QCoro::Task<std::optional<Json>>(HttpUtil&, Json)>;

// Reads a string parameter from the row's JSON. A missing key gives an empty string, which is how
// rows without, say, an "inviter" or "image" key still produce a call.
QString text(const Json& params, const char* key) {
    return QString::fromStdString(params.value(key, std::string()));
}

// A typed call: its value is dropped; what it decodes is tested on its own.
template <typename F> Call typed(F call) {
    // Gives every table entry the same signature. The wrapped call is awaited for its effect on
    // the server, and any exception it throws (refusal or decode error) passes straight to the
    // test. Its decoded value is discarded.
    return [call](HttpUtil& h, Json p) -> QCoro::Task<std::optional<Json>> {
        co_await call(h, std::move(p));
        co_return std::nullopt;
    };
}

const std::map<QString, Call>& calls() {
    // Built once, on the first lookup, as a function-local static. Lookups use at(), so a row
    // naming a call that is not in this table throws std::out_of_range instead of silently sending
    // nothing.
    static const std::map<QString, Call> table{
        {QStringLiteral("login"),
         typed([](HttpUtil& h, Json p) { return UserService(h).login(text(p, "username"), text(p, "password")); })},
        {QStringLiteral("register"), typed([](HttpUtil& h, Json p) {
             return UserService(h).registerUser(text(p, "email"), text(p, "password"), text(p, "verifyCode"),
                                                text(p, "vyrDigitalId"));
         })},
        {QStringLiteral("sendCode"), typed([](HttpUtil& h, Json p) {
             // The row's integer "type" is cast straight to the purpose enum. The two sendCode
             // rows use 1 and 2 and expect that same number echoed in both "type" and
             // "codeBizType".
             return UserService(h).sendCode(text(p, "username"), UserService::CodePurpose(p.value("type", 0)));
         })},
        {QStringLiteral("resetPass"), typed([](HttpUtil& h, Json p) {
             return UserService(h).resetPass(text(p, "email"), text(p, "password"), text(p, "verifyCode"));
         })},
        {QStringLiteral("syncDigitalId"), typed([](HttpUtil& h, Json p) {
             return UserService(h).syncDigitalId(text(p, "vyrDigitalId"), text(p, "email"));
         })},
        {QStringLiteral("buy"), typed([](HttpUtil& h, Json p) {
             return PlanService(h).buy(text(p, "busiCode"), text(p, "setmealNo"), text(p, "couponNos"));
         })},
        {QStringLiteral("queryOrder"),
         typed([](HttpUtil& h, Json p) { return PlanService(h).queryOrder(text(p, "orderNo")); })},
        {QStringLiteral("cancelPay"),
         typed([](HttpUtil& h, Json p) { return PlanService(h).cancelPay(text(p, "orderNo")); })},
        {QStringLiteral("couponList"),
         typed([](HttpUtil& h, Json p) { return PlanService(h).couponList(text(p, "setmealNo")); })},
        {QStringLiteral("unBound"),
         typed([](HttpUtil& h, Json p) { return PlanService(h).unBound(text(p, "deviceId")); })},
        {QStringLiteral("feedback"), typed([](HttpUtil& h, Json p) {
             return PlanService(h).feedback(FeedbackReport{text(p, "image"), text(p, "email"), text(p, "contact"),
                                                           text(p, "advise"), text(p, "feedbackType")});
         })},
        {QStringLiteral("setInviter"),
         typed([](HttpUtil& h, Json p) { return PlanService(h).setInviter(text(p, "inviter")); })},
        {QStringLiteral("banner"), typed([](HttpUtil& h, Json) { return PlanService(h).banner(); })},
        {QStringLiteral("notice"), typed([](HttpUtil& h, Json) { return PlanService(h).notice(); })},
    };
    return table;
}

// The request's own parameters: what is left of a GET query or a POST form without the common parameters. A
// caller's key that replaced a common one (a different value) counts as its own.
Pairs ownParameters(const RecordedRequest& request) {
    // The nine parameters every request carries, with the values a parameter must have to count as
    // common. versionNumber allows the build's version or an empty string because the banner
    // request sends it empty. deviceId and deviceName come from HttpUtil itself, so the comparison
    // holds on any machine.
    const std::map<QString, QStringList> common{
        {QStringLiteral("appName"), {QStringLiteral("Quorine")}},
        {QStringLiteral("versionNumber"), {QStringLiteral(QUORINE_VERSION), QString()}},
        {QStringLiteral("versionType"), {QStringLiteral("1")}},
        {QStringLiteral("deviceId"), {HttpUtil::getDeviceId()}},
        {QStringLiteral("deviceName"), {HttpUtil::getDeviceInfo()}},
        {QStringLiteral("platform"), {QStringLiteral("3")}},
        {QStringLiteral("channelType"), {QStringLiteral("1")}},
        {QStringLiteral("channelId"), {QStringLiteral("1")}},
        {QStringLiteral("channelNo"), {QStringLiteral("50001")}}};
    Pairs own;
    // GET requests are checked through their query string and every other method through the form
    // body. The recorded order is kept, so comparing the result with a row's expected list also
    // checks the order of the call's own parameters.
    for (const NameValue& item : request.method == "GET" ? request.query() : request.form()) {
        auto it = common.find(item.first);
        // A common name carrying a value outside its allowed list is kept as the caller's own. For
        // example, unBound sends deviceId=D1, which differs from this device's identifier, so it
        // stays in the result and the row expects pair("deviceId", "D1").
        if (it == common.end() || !it->second.contains(item.second)) {
            own.append(item);
        }
    }
    return own;
}

// Starts a node object with id 1 and the region name the connect test expects back, then appends
// the caller's text right after the region, so that text has to begin with a comma.
QByteArray node(const char* fields) {
    return QByteArray(R"({"id": 1, "serverRegion": "东京")") + fields + "}";
}

} // namespace

// QtTest runs init and cleanup around each test function and around each row of a data-driven one,
// so every row starts with a new server, preferences store and temporary folder.
void TestServices::init() {
    _env = std::make_unique<ApiTestEnvironment>();
}

void TestServices::cleanup() {
    _env.reset();
}

// One row per call: the table name, the parameters it is given, and the method, path and own
// parameters the server should record. Passwords are expected as the same digests the
// passwordDigest rows give for the same input, never as plain text.
void TestServices::callsSendTheirRequests_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<Json>("params");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Pairs>("expected");
    QTest::newRow("login") << "login" << Json{{"username", "a+b@x.cn"}, {"password", "abc"}} << QByteArray("POST")
                           << QByteArray("/auth/login")
                           << Pairs{pair("username", "a+b@x.cn"), pair("password", "9098b617171e5464c43a69093fed6963"),
                                    pair("userType", "2")};
    // An empty vyrDigitalId is still sent, as a key with an empty value, rather than left out of
    // the form.
    QTest::newRow("register with blank old account")
        << "register" << Json{{"email", "e@x.cn"}, {"password", "abc"}, {"verifyCode", "1234"}, {"vyrDigitalId", ""}}
        << QByteArray("POST") << QByteArray("/auth/register")
        << Pairs{pair("email", "e@x.cn"), pair("password", "9098b617171e5464c43a69093fed6963"),
                 pair("verifyCode", "1234"), pair("vyrDigitalId", ""), pair("userType", "2")};
    QTest::newRow("registration code") << "sendCode" << Json{{"username", "e@x.cn"}, {"type", 1}} << QByteArray("POST")
                                       << QByteArray("/auth/sendCode")
                                       << Pairs{pair("username", "e@x.cn"), pair("type", "1"), pair("codeBizType", "1"),
                                                pair("userType", "2")};
    QTest::newRow("password reset code") << "sendCode" << Json{{"username", "e@x.cn"}, {"type", 2}}
                                         << QByteArray("POST") << QByteArray("/auth/sendCode")
                                         << Pairs{pair("username", "e@x.cn"), pair("type", "2"),
                                                  pair("codeBizType", "2"), pair("userType", "2")};
    // An empty password is still digested: the row expects the digest listed for the empty string
    // in passwordDigest_data, so a blank password never reaches the server as a blank field.
    QTest::newRow("reset password") << "resetPass" << Json{{"email", "e@x.cn"}, {"password", ""}, {"verifyCode", "9"}}
                                    << QByteArray("POST") << QByteArray("/auth/retrievePassword")
                                    << Pairs{pair("email", "e@x.cn"),
                                             pair("password", "d47674ac2c7e54972b55dccb0338e717"),
                                             pair("verifyCode", "9"), pair("userType", "2")};
    QTest::newRow("link old account") << "syncDigitalId" << Json{{"vyrDigitalId", "old"}, {"email", "e@x.cn"}}
                                      << QByteArray("GET") << QByteArray("/user/syncDigitalId")
                                      << Pairs{pair("vyrDigitalId", "old"), pair("email", "e@x.cn")};
    // An empty couponNos is sent as an empty field, so an order without a coupon still carries the
    // key.
    QTest::newRow("order without coupon")
        << "buy" << Json{{"busiCode", "ALI"}, {"setmealNo", "P1"}, {"couponNos", ""}} << QByteArray("POST")
        << QByteArray("/payin/order") << Pairs{pair("busiCode", "ALI"), pair("setmealNo", "P1"), pair("couponNos", "")};
    QTest::newRow("query order") << "queryOrder" << Json{{"orderNo", "O1"}} << QByteArray("POST")
                                 << QByteArray("/order/qrCode/orderInfo") << Pairs{pair("orderNo", "O1")};
    QTest::newRow("cancel order") << "cancelPay" << Json{{"orderNo", "O1"}} << QByteArray("POST")
                                  << QByteArray("/order/cancel") << Pairs{pair("orderNo", "O1")};
    // The params hold operType, but couponList reads only setmealNo, so this row shows that the
    // service adds operType=2 by itself.
    QTest::newRow("coupons for a plan") << "couponList" << Json{{"operType", 2}, {"setmealNo", "P1"}}
                                        << QByteArray("GET") << QByteArray("/member-coupon/list/setmeal")
                                        << Pairs{pair("operType", "2"), pair("setmealNo", "P1")};
    QTest::newRow("remove device") << "unBound" << Json{{"deviceId", "D1"}} << QByteArray("GET")
                                   << QByteArray("/device/remove") << Pairs{pair("deviceId", "D1")};
    QTest::newRow("feedback")
        << "feedback"
        << Json{{"image", "https://x/1.png"}, {"email", "e"}, {"contact", "c"}, {"advise", "a"}, {"feedbackType", "1"}}
        << QByteArray("POST") << QByteArray("/feedback/submit")
        << Pairs{pair("image", "https://x/1.png"), pair("email", "e"), pair("contact", "c"), pair("advise", "a"),
                 pair("feedbackType", "1")};
    // The leading and trailing spaces of the invitation code reach the server unchanged, so the
    // call does not trim it.
    QTest::newRow("invitation code") << "setInviter" << Json{{"inviter", " ab1 "}} << QByteArray("POST")
                                     << QByteArray("/user/setInviter") << Pairs{pair("inviter", " ab1 ")};
    // Calls that take no arguments still send one fixed own parameter each: advertType=2 for
    // adverts and noticeType=1 for notices.
    QTest::newRow("banner") << "banner" << Json::object() << QByteArray("GET") << QByteArray("/advert/list")
                            << Pairs{pair("advertType", "2")};
    QTest::newRow("notice") << "notice" << Json::object() << QByteArray("GET") << QByteArray("/notice/list")
                            << Pairs{pair("noticeType", "1")};
}

void TestServices::callsSendTheirRequests() {
    QFETCH(QString, call);
    QFETCH(Json, params);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(Pairs, expected);
    // An answer every call accepts, typed or not.
    const QByteArray accepted = R"({"success":true,"code":200,"msg":"ok","data":{"access_token":"t","orderNo":"O1",)"
                                R"("payUrl":"https://pay.example/O1","state":3,"data":[]}})";
    answer(accepted);
    const std::optional<Json> body = await(calls().at(call)(_env->http, params));
    if (body) {
        QCOMPARE(QByteArray::fromStdString(body->dump()), accepted);
    }
    // The server saw a single distinct target, so the call made no request to any other path as
    // part of its work.
    QCOMPARE(_env->server.distinctTargets().size(), 1);
    const RecordedRequest request = _env->lastRequest();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path(), path);
    QCOMPARE(ownParameters(request), expected);
    // A form's own keys come first and the common ones follow.
    if (method == "POST") {
        QCOMPARE(request.form().mid(0, expected.size()), expected);
        // Nine entries beyond the own keys means each common parameter appears exactly once. None
        // was replaced by an own key, and none was dropped or added.
        QCOMPARE(request.form().size(), expected.size() + 9);
    } else {
        // GET queries start with the common parameters instead, so position 1 holds versionNumber.
        // That is the build's version for every GET row here except banner, which sends it empty.
        QCOMPARE(request.query().at(1).second,
                 call == QLatin1String("banner") ? QString() : QStringLiteral(QUORINE_VERSION));
    }
    if (call == QLatin1String("unBound")) {
        // The device to remove takes the place of this device's own identifier.
        QCOMPARE(request.query().at(3), pair("deviceId", "D1"));
        // Nine entries in total: the removed device's identifier replaced the common deviceId in
        // place rather than being appended as a tenth.
        QCOMPARE(request.query().size(), 9);
    }
}

// Calls whose success carries no decoded value. These rows need only a name and parameters, since
// the test varies only the refusal bodies.
void TestServices::refusalsCarryTheServiceWords_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<Json>("params");
    QTest::newRow("link old account") << "syncDigitalId" << Json{{"vyrDigitalId", "old"}, {"email", "e@x.cn"}};
    QTest::newRow("remove device") << "unBound" << Json{{"deviceId", "D1"}};
    QTest::newRow("feedback")
        << "feedback" << Json{{"image", ""}, {"email", "e"}, {"contact", ""}, {"advise", "a"}, {"feedbackType", "1"}};
    QTest::newRow("invitation code") << "setInviter" << Json{{"inviter", "x"}};
}

// A refusal is ServiceRefusal with the service's words (or none); an answer of another shape is not a refusal.
void TestServices::refusalsCarryTheServiceWords() {
    QFETCH(QString, call);
    QFETCH(Json, params);
    // Two refusals in turn. With a msg, its text must become the exception's words. Without msg,
    // the message must be empty rather than the call failing to decode.
    const std::vector<std::pair<QByteArray, QString>> refusals{
        {R"({"success":false,"msg":"不行"})", QStringLiteral("不行")}, {R"({"success":false})", QString()}};
    for (const auto& [body, words] : refusals) {
        answer(body);
        try {
            await(calls().at(call)(_env->http, params));
            // Reached only if the call returned normally on a refusal body; QFAIL then ends this
            // row.
            QFAIL("a refusal passed for an accepted call");
        } catch (const ServiceRefusal& refusal) {
            QCOMPARE(QString::fromStdString(refusal.what()), words);
        }
    }
    // "success" given as the string "true" is neither boolean true nor boolean false, so these
    // calls treat the answer as malformed and throw DecodeError rather than ServiceRefusal.
    answer(R"({"success":"true","msg":"ok"})");
    QVERIFY_THROWS_EXCEPTION(DecodeError, await(calls().at(call)(_env->http, params)));
}

// count -1 marks a row where banner must throw ServiceRefusal. Otherwise count is the number of
// adverts and firstPicture is the first advert's imgUrl.
void TestServices::adverts_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("firstPicture");
    // An empty object still counts as an advert, so entries are not filtered for missing fields.
    QTest::newRow("two") << QByteArray(R"({"code":200,"data":[{"imgUrl":"https://a/1.png","jumpUrl":"https://a"},{}]})")
                         << 2 << QStringLiteral("https://a/1.png");
    // A non-text or null imgUrl does not fail the call; the advert is kept with an empty picture
    // address.
    QTest::newRow("picture not text") << QByteArray(R"({"code":200,"data":[{"imgUrl":5}]})") << 1 << QString();
    QTest::newRow("picture null") << QByteArray(R"({"code":200,"data":[{"imgUrl":null}]})") << 1 << QString();
    // A count of -1: the service refused (anything but "code" 200).
    QTest::newRow("not code 200") << QByteArray(R"({"code":500,"data":[{"imgUrl":"https://a/1.png"}]})") << -1
                                  << QString();
    // banner checks "code" rather than "success": an answer with success true but no code 200 is
    // refused.
    QTest::newRow("success only") << QByteArray(R"({"success":true,"data":[{"imgUrl":"https://a/1.png"}]})") << -1
                                  << QString();
    // A data field that is not a list yields an empty result, not an error.
    QTest::newRow("data not a list") << QByteArray(R"({"code":200,"data":{}})") << 0 << QString();
}

void TestServices::adverts() {
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    QFETCH(QString, firstPicture);
    answer(body);
    if (count < 0) {
        QVERIFY_THROWS_EXCEPTION(ServiceRefusal, await(PlanService(_env->http).banner()));
        return;
    }
    const std::vector<BannerEntity> adverts = await(PlanService(_env->http).banner());
    QCOMPARE(int(adverts.size()), count);
    // The front advert is read only when one exists, since the "data not a list" row ends with an
    // empty vector.
    if (count > 0) {
        QCOMPARE(QString::fromStdString(adverts.front().imgUrl), firstPicture);
    }
}

// Digests that generateMD5 must reproduce exactly, as lower-case hex text.
void TestServices::passwordDigest_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QString() << QStringLiteral("d47674ac2c7e54972b55dccb0338e717");
    QTest::newRow("ascii") << QStringLiteral("abc") << QStringLiteral("9098b617171e5464c43a69093fed6963");
    // Inner and trailing spaces are hashed as given, so no trimming happens before hashing.
    QTest::newRow("spaces kept") << QStringLiteral("Pass word ") << QStringLiteral("6b717ab452990a3f7b14833b4f262adf");
    // toStdString hands generateMD5 the UTF-8 bytes, so a non-ASCII password is hashed as its
    // UTF-8 encoding. The refused-login test expects this same digest on the wire.
    QTest::newRow("UTF-8") << QStringLiteral("密码123") << QStringLiteral("d1b8a05f3cff25be2d14c04a8554d932");
}

void TestServices::passwordDigest() {
    QFETCH(QString, password);
    QFETCH(QString, digest);
    QCOMPARE(QString::fromStdString(UserService::generateMD5(password.toStdString())), digest);
}

// UserModel.logIn on a refused login: the refusal reaches the caller with the server's message,
// and the model neither announces a change nor keeps a token.
void TestServices::aRefusedLoginStoresNothing() {
    answer(R"({"success":false,"msg":"密码错误"})");
    UserModel model(_env->preferences, _env->users);
    // Counts changed emissions from before the call, so any emission during the refused logIn
    // would be caught.
    QSignalSpy changed(&model, &BaseModel::changed);
    try {
        await(model.logIn(QStringLiteral("u@x.cn"), QStringLiteral("密码123")));
        QFAIL("a refused login went through");
    } catch (const ServiceRefusal& refusal) {
        QCOMPARE(QString::fromUtf8(refusal.what()), QStringLiteral("密码错误"));
    }
    QCOMPARE(_env->lastRequest().path(), QByteArray("/auth/login"));
    // The model sends the password as the digest passwordDigest_data lists for "密码123", with
    // userType=2, just like a direct UserService login.
    QCOMPARE(ownParameters(_env->lastRequest()),
             (Pairs{pair("username", "u@x.cn"), pair("password", "d1b8a05f3cff25be2d14c04a8554d932"),
                    pair("userType", "2")}));
    // No changed signal, one request only (no follow-up fetch after the refusal) and no token in
    // preferences afterwards. A refusal leaves the stored session as it was, which here is empty.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!_env->lastRequest().body.contains("%E5%AF%86"));
    QCOMPARE(_env->server.requests.size(), 1);
    QCOMPARE(await(_env->preferences.readToken()), std::nullopt);
}

namespace {

// A typed call by name, its value summed up as text: the token, the order, "paid" or "unpaid", the proposed
// coupon and the count; empty for the calls without a value.
using TypedCall = std::function<QCoro::Task<QString>(HttpUtil&)>;

// Typed calls with fixed arguments, each reduced to a summary string so that typedAnswers can
// compare success, refusal and decode failure in one column.
const std::map<QString, TypedCall>& typedCalls() {
    static const std::map<QString, TypedCall> table{
        {QStringLiteral("login"),
         [](HttpUtil& h) -> QCoro::Task<QString> {
             co_return (co_await UserService(h).login(QStringLiteral("e@x.cn"), QStringLiteral("pw"))).accessToken;
         }},
        {QStringLiteral("register"),
         [](HttpUtil& h) -> QCoro::Task<QString> {
             co_await UserService(h).registerUser(QStringLiteral("e@x.cn"), QStringLiteral("pw"), QStringLiteral("1"),
                                                  QString());
             co_return QString();
         }},
        {QStringLiteral("sendCode"),
         [](HttpUtil& h) -> QCoro::Task<QString> {
             co_await UserService(h).sendCode(QStringLiteral("e@x.cn"), UserService::CodePurpose::passwordReset);
             co_return QString();
         }},
        {QStringLiteral("resetPass"),
         [](HttpUtil& h) -> QCoro::Task<QString> {
             co_await UserService(h).resetPass(QStringLiteral("e@x.cn"), QStringLiteral("pw"), QStringLiteral("1"));
             co_return QString();
         }},
        {QStringLiteral("buy"),
         [](HttpUtil& h) -> QCoro::Task<QString> {
             const OrderRecord order =
                 co_await PlanService(h).buy(QStringLiteral("ALI"), QStringLiteral("P1"), QString());
             // Number and payment address separated by one space. A null payUrl gives a trailing
             // space, as the "order without address" row expects.
             co_return order.orderNo + u' ' + order.payUrl;
         }},
        {QStringLiteral("queryOrder"),
         [](HttpUtil& h) -> QCoro::Task<QString> {
             // queryOrder yields a bool, shown as "paid" for true and "unpaid" for false.
             co_return co_await PlanService(h).queryOrder(QStringLiteral("O1")) ? QStringLiteral("paid")
                                                                                : QStringLiteral("unpaid");
         }},
        {QStringLiteral("cancelPay"),
         [](HttpUtil& h) -> QCoro::Task<QString> {
             co_await PlanService(h).cancelPay(QStringLiteral("O1"));
             co_return QString();
         }},
        {QStringLiteral("couponList"),
         [](HttpUtil& h) -> QCoro::Task<QString> {
             const PlanCoupons coupons = co_await PlanService(h).couponList(QStringLiteral("P1"));
             // Default coupon number, a colon, then the count. A null default gives an empty
             // number, so "no coupons" reads ":0".
             co_return coupons.defaultCouponNo + u':' + QString::number(coupons.coupons.size());
         }},
    };
    return table;
}

} // namespace

void TestServices::typedAnswers_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("body");
    // "=" and the value's summary; "refused:" and the message; "decode" for a DecodeError.
    QTest::addColumn<QString>("outcome");
    // Adds one row from plain C strings. In the outcome, "=" alone stands for a call with no
    // value.
    const auto row = [](const char* name, const char* call, const char* body, const char* outcome) {
        QTest::newRow(name) << QString::fromUtf8(call) << QByteArray(body) << QString::fromUtf8(outcome);
    };
    row("login", "login", R"({"success":true,"data":{"access_token":"tok"}})", "=tok");
    row("login refused", "login", R"({"success":false,"msg":"密码错误"})", "refused:密码错误");
    row("login refused without msg", "login", R"({"success":false})", "refused:");
    // A login answer with success true but no token, or with a token that is not text, is a decode
    // error, never an empty token.
    row("login without token", "login", R"({"success":true,"data":{}})", "decode");
    row("login token not text", "login", R"({"success":true,"data":{"access_token":5}})", "decode");
    // login relies on "success": an answer carrying only a code and msg is neither accepted nor
    // refused, so it fails to decode.
    row("login gateway error", "login", R"({"code":502,"msg":"bad gateway"})", "decode");
    row("register", "register", R"({"success":true,"data":null})", "=");
    row("register refused", "register", R"({"success":false,"msg":"验证码错误"})", "refused:验证码错误");
    row("register success as text", "register", R"({"success":"true"})", "decode");
    row("reset", "resetPass", R"({"success":true})", "=");
    row("reset refused", "resetPass", R"({"success":false,"msg":"用户不存在"})", "refused:用户不存在");
    // sendCode reads "code" instead: 200 accepts, and any other code refuses with msg. Without
    // code 200, even success true or a non-object body is a refusal with empty words, never a
    // decode error.
    row("code sent", "sendCode", R"({"code":200,"msg":"ok"})", "=");
    row("code refused", "sendCode", R"({"code":500,"msg":"发送太频繁"})", "refused:发送太频繁");
    row("code with success only", "sendCode", R"({"success":true})", "refused:");
    row("code answer not an object", "sendCode", R"([200])", "refused:");
    row("order", "buy", R"({"success":true,"data":{"orderNo":"O1","payUrl":"https://pay/O1"}})", "=O1 https://pay/O1");
    row("order without address", "buy", R"({"success":true,"data":{"orderNo":"O1","payUrl":null}})", "=O1 ");
    row("order refused", "buy", R"({"success":false,"msg":"套餐已下架"})", "refused:套餐已下架");
    row("order without number", "buy", R"({"success":true,"data":{"payUrl":"https://pay"}})", "decode");
    row("order without data", "buy", R"({"success":true})", "decode");
    row("paid", "queryOrder", R"({"code":200,"data":{"state":3}})", "=paid");
    row("awaiting payment", "queryOrder", R"({"code":200,"data":{"state":1}})", "=unpaid");
    // Only the number 3 means paid; the text "3" and state 1 both read as unpaid. A non-200 code
    // refuses even when data says state 3.
    row("state as text", "queryOrder", R"({"code":200,"data":{"state":"3"}})", "=unpaid");
    row("query refused", "queryOrder", R"({"code":500,"data":{"state":3}})", "refused:");
    row("query refused with msg", "queryOrder", R"({"code":500,"msg":"订单不存在"})", "refused:订单不存在");
    row("query answer not an object", "queryOrder", R"("paid")", "refused:");
    row("cancelled", "cancelPay", R"({"success":true})", "=");
    row("cancel refused", "cancelPay", R"({"success":false,"msg":"订单已支付"})", "refused:订单已支付");
    // cancelPay handles this shape differently from register: success as text is refused with the
    // msg here, where register throws DecodeError. A bare true body is refused with empty words.
    row("cancel success as text", "cancelPay", R"({"success":"true","msg":"x"})", "refused:x");
    row("cancel answer not an object", "cancelPay", R"(true)", "refused:");
    // Both coupons share couponNo "n", and the count of 2 shows that the list keeps duplicates.
    // The summary simply echoes defaultCouponNo.
    row("coupons", "couponList",
        R"({"success":true,"data":{"defaultCouponNo":"C2","data":[{"couponName":"a","couponNo":"n","state":1,)"
        R"("thresholdAmount":"0"},{"couponName":"b","couponNo":"n","state":1,"thresholdAmount":"0",)"
        R"("memberCouponNo":"C2"}]}})",
        "=C2:2");
    row("no coupons", "couponList", R"({"success":true,"data":{"defaultCouponNo":null,"data":[]}})", "=:0");
    row("coupons refused", "couponList", R"({"success":false,"msg":"请登录"})", "refused:请登录");
    // A data.data that is not a list, or a coupon lacking required fields, fails decoding rather
    // than being skipped.
    row("coupons not a list", "couponList", R"({"success":true,"data":{"data":{}}})", "decode");
    row("bad coupon", "couponList", R"({"success":true,"data":{"data":[{"state":1}]}})", "decode");
}

// Runs the named typed call and turns its value or its exception into the outcome column's form.
// Any other exception type is not caught and fails the test.
void TestServices::typedAnswers() {
    QFETCH(QString, call);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    answer(body);
    QString found;
    try {
        // Prefixing '=' makes a call with no value produce just "=".
        found = u'=' + await(typedCalls().at(call)(_env->http));
    } catch (const ServiceRefusal& refusal) {
        found = QStringLiteral("refused:") + QString::fromUtf8(refusal.what());
    } catch (const DecodeError&) {
        found = QStringLiteral("decode");
    }
    QCOMPARE(found, outcome);
}

// Rows for PaymentModel::coupons, which proposes the listed coupon whose memberCouponNo equals
// defaultCouponNo.
void TestServices::paymentProposesTheDefaultCoupon_data() {
    QTest::addColumn<QByteArray>("body");
    // "none" for a refusal; "decode"; otherwise the proposed coupon, its amount and the discount, and the count.
    QTest::addColumn<QString>("outcome");
    // Builds a two-coupon answer: C1 with amount "1.50", and C2 with the caller's amount text,
    // both usable, under the given default. The pieces are raw JSON, so strings are passed quoted
    // and null unquoted.
    const auto list = [](const char* defaultNo, const char* amount) -> QByteArray {
        return QByteArray(R"({"success":true,"data":{"defaultCouponNo":)") + defaultNo +
               R"(,"data":[{"couponName":"a","couponNo":"n","state":1,"thresholdAmount":"0","memberCouponNo":"C1",)" +
               R"("amount":"1.50","usable":1},{"couponName":"b","couponNo":"n","state":1,"thresholdAmount":"0",)" +
               R"("memberCouponNo":"C2","amount":)" + amount + R"(,"usable":1}]}})";
    };
    // Proposing C2 gives its number, its amount text as sent ("2.5"), the discount formatted to
    // two decimals ("2.50") and the list size 2.
    QTest::newRow("the default one") << list(R"("C2")", R"("2.5")") << QStringLiteral("C2 2.5 2.50 2");
    // With no default, or a default matching neither memberCouponNo, nothing is proposed. Number
    // and amount are empty, the discount is 0.00, and the list still holds both coupons.
    QTest::newRow("no default") << list("null", R"("2.5")") << QStringLiteral("  0.00 2");
    QTest::newRow("a default not in the list") << list(R"("C9")", R"("2.5")") << QStringLiteral("  0.00 2");
    // Only the proposed coupon's amount is parsed. "2,5" on C2 fails when C2 is the default, while
    // "x" on C2 passes when C1 is proposed.
    QTest::newRow("the default's amount is not a number") << list(R"("C2")", R"("2,5")") << QStringLiteral("decode");
    QTest::newRow("another's amount is not checked") << list(R"("C1")", R"("x")") << QStringLiteral("C1 1.50 1.50 2");
    // A refusal makes coupons return no value rather than throw.
    QTest::newRow("refused") << QByteArray(R"({"success":false,"msg":"请登录"})") << QStringLiteral("none");
}

void TestServices::paymentProposesTheDefaultCoupon() {
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    answer(body);
    PaymentModel payments(_env->plans, _env->users);
    QString found;
    try {
        const std::optional<PaymentModel::Coupons> coupons = await(payments.coupons(QStringLiteral("P1")));
        // Joins number, amount text, two-decimal discount and list size with single spaces. Empty
        // fields leave adjacent spaces, hence the two leading spaces in the rows without a
        // proposal.
        found = !coupons ? QStringLiteral("none")
                         : QStringList{coupons->couponNo, coupons->amount, coupons->discount.toFixed2(),
                                       QString::number(coupons->list.size())}
                               .join(u' ');
    } catch (const DecodeError&) {
        found = QStringLiteral("decode");
    }
    QCOMPARE(found, outcome);
    // Checked after every row, refusal and decode rows included, so the request goes out the same
    // way whatever the answer.
    QCOMPARE(ownParameters(_env->lastRequest()), (Pairs{pair("operType", "2"), pair("setmealNo", "P1")}));
}

void TestServices::aPaidOrderRefreshesTheUserRecord_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("paid");
    QTest::newRow("paid") << QByteArray(R"({"code":200,"data":{"state":3}})") << true;
    QTest::newRow("not paid") << QByteArray(R"({"code":200,"data":{"state":1}})") << false;
}

// PaymentModel.settle with a UserModel. After the order query, a paid result must make the user
// model fetch /user/info and take the new record; an unpaid one must leave it untouched.
void TestServices::aPaidOrderRefreshesTheUserRecord() {
    QFETCH(QByteArray, query);
    QFETCH(bool, paid);
    storeToken(QStringLiteral("tok"));
    // Answers /user/info with a user record, and every other path, including the order query, with
    // the row's body.
    _env->server.setHandler([query](const RecordedRequest& request) {
        return TestResponse::json(
            request.path() == "/user/info" ? QByteArray(R"({"data":{"email":"e@x.cn","level":2}})") : query);
    });
    UserModel users(_env->preferences, _env->users);
    PaymentModel payments(_env->plans, _env->users);
    // settle's result follows the order state, where the number 3 means paid.
    QCOMPARE(await(payments.settle(QStringLiteral("O1"), &users)), paid);
    // The first recorded request is the order query, with orderNo as its only own parameter.
    QCOMPARE(_env->server.requests.first().path(), QByteArray("/order/qrCode/orderInfo"));
    QCOMPARE(ownParameters(_env->server.requests.first()), Pairs{pair("orderNo", "O1")});
    if (paid) {
        // QTRY_COMPARE polls because the user record may arrive after settle has returned.
        // value_or yields an empty email while no record is set.
        QTRY_COMPARE(users.userEntity().value_or(UserEntity{}).email, std::string("e@x.cn"));
        QCOMPARE(_env->server.requests.last().path(), QByteArray("/user/info"));
    } else {
        // Waits briefly, so a late refresh would already have been recorded before the test checks
        // that only the order query went out.
        QTest::qWait(50);
        QCOMPARE(_env->server.requests.size(), 1);
        QVERIFY(!users.userEntity());
    }
}

// fails marks answers for which getUserInfo must throw DecodeError. Otherwise level and email are
// the values decoded.
void TestServices::userInfo_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<qint64>("level");
    QTest::addColumn<QString>("email");
    // An empty data object decodes with defaults: level 1 and an empty email.
    QTest::newRow("empty data") << QByteArray(R"({"success":true,"data":{}})") << false << qint64(1) << QString();
    // getUserInfo does not require "success"; data alone is enough.
    QTest::newRow("not a member") << QByteArray(R"({"data":{"level":0,"email":"e@x.cn"}})") << false << qint64(0)
                                  << QStringLiteral("e@x.cn");
    // A refusal-shaped answer without data is a decode error for this call, not a ServiceRefusal.
    QTest::newRow("no data") << QByteArray(R"({"success":false,"msg":"expired"})") << true << qint64(0) << QString();
    QTest::newRow("data not an object") << QByteArray(R"({"data":[]})") << true << qint64(0) << QString();
    QTest::newRow("email as number") << QByteArray(R"({"data":{"email":5}})") << true << qint64(0) << QString();
    QTest::newRow("body is text") << QByteArray(R"("x")") << true << qint64(0) << QString();
}

void TestServices::userInfo() {
    QFETCH(QByteArray, body);
    QFETCH(bool, fails);
    QFETCH(qint64, level);
    QFETCH(QString, email);
    answer(body);
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(UserService(_env->http).getUserInfo()));
        return;
    }
    const UserEntity user = await(UserService(_env->http).getUserInfo());
    QCOMPARE(_env->lastRequest().path(), QByteArray("/user/info"));
    QCOMPARE(user.level, level);
    QCOMPARE(QString::fromStdString(user.email), email);
    // No decodable row carries inviteNum, so it must default to zero.
    QCOMPARE(user.inviteNum, 0);
}

// home picks couponHomeList or couponList; count -1 means DecodeError is expected.
void TestServices::couponLists_data() {
    QTest::addColumn<bool>("home");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    const QByteArray coupon = R"({"couponName":"c","couponNo":"n","state":1,"thresholdAmount":"0"})";
    // On the home list, a null or missing data gives an empty list rather than an error.
    QTest::newRow("home, null data") << true << QByteArray(R"({"data":null})") << 0;
    QTest::newRow("home, no data") << true << QByteArray(R"({"success":true})") << 0;
    QTest::newRow("all, two coupons") << false << "{\"data\":[" + coupon + "," + coupon + "]}" << 2;
    // A data object in place of an array fails the full list. On the home list, a coupon lacking
    // its other fields fails too.
    QTest::newRow("all, data object") << false << QByteArray(R"({"data":{}})") << -1;
    QTest::newRow("home, one bad coupon") << true << QByteArray(R"({"data":[{"couponName":"c"}]})") << -1;
}

void TestServices::couponLists() {
    QFETCH(bool, home);
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    answer(body);
    UserService service(_env->http);
    if (count < 0) {
        // The ternary picks which coroutine to await, so one body covers both endpoints.
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(home ? service.couponHomeList() : service.couponList()));
        return;
    }
    QCOMPARE(await(home ? service.couponHomeList() : service.couponList()).size(), size_t(count));
    QCOMPARE(_env->lastRequest().path(),
             home ? QByteArray("/member-coupon/list/home") : QByteArray("/member-coupon/list"));
}

// names lists the node names in answer order, or holds one "refused:" entry. fails means
// DecodeError is expected instead.
void TestServices::nodeList_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("fails");
    // The list keeps the order it was sent in (id 2 before id 1), and a null group_id is accepted.
    QTest::newRow("two nodes in order")
        << QByteArray(R"({"success":true,"data":{"nodeList":[{"id":2,"serverRegion":"b","group_id":null},
                      {"id":1,"serverRegion":"a"}]}})")
        << QStringList{QStringLiteral("b"), QStringLiteral("a")} << false;
    QTest::newRow("empty list") << QByteArray(R"({"success":true,"data":{"nodeList":[]}})") << QStringList() << false;
    QTest::newRow("refusal") << QByteArray(R"({"success":false,"msg":"请登录"})")
                             << QStringList{QStringLiteral("refused:请登录")} << false;
    // A missing nodeList, a node without serverRegion, or an id given as text fails the whole list
    // rather than dropping the bad node.
    QTest::newRow("no nodeList") << QByteArray(R"({"success":true,"data":{}})") << QStringList() << true;
    QTest::newRow("item without region")
        << QByteArray(R"({"success":true,"data":{"nodeList":[{"id":1,"serverRegion":"a"},{"id":2}]}})") << QStringList()
        << true;
    QTest::newRow("item with id as text")
        << QByteArray(R"({"success":true,"data":{"nodeList":[{"id":"1","serverRegion":"a"}]}})") << QStringList()
        << true;
    // Only an explicit false is a refusal (an expired login); any other shape is a failed call.
    QTest::newRow("gateway error without success")
        << QByteArray(R"({"code":500,"msg":"upstream down"})") << QStringList() << true;
    QTest::newRow("success null") << QByteArray(R"({"success":null,"msg":"x"})") << QStringList() << true;
    QTest::newRow("success as text") << QByteArray(R"({"success":"false","msg":"x"})") << QStringList() << true;
    QTest::newRow("success as number") << QByteArray(R"({"success":0,"msg":"x"})") << QStringList() << true;
    QTest::newRow("answer is an array") << QByteArray(R"([{"success":false}])") << QStringList() << true;
    // A refusal without msg still counts as a refusal, with empty words.
    QTest::newRow("refusal without msg") << QByteArray(R"({"success":false})")
                                         << QStringList{QStringLiteral("refused:")} << false;
}

void TestServices::nodeList() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QFETCH(bool, fails);
    answer(body);
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(ServerService(_env->http).server()));
        return;
    }
    QStringList received;
    // A refusal is caught and recorded as one entry, so refusal rows compare through the same
    // names column.
    try {
        for (const ServerEntity& node : await(ServerService(_env->http).server())) {
            received.append(QString::fromStdString(node.name));
        }
    } catch (const ServiceRefusal& refusal) {
        received.append(u"refused:" + QString::fromStdString(refusal.what()));
    }
    QCOMPARE(received, names);
    QCOMPARE(_env->lastRequest().path(), QByteArray("/node/list"));
}

// plain is the credentials JSON to encrypt, and refusal is a plain body to answer with instead. id
// and nameOrError are the decoded id and name, "refused:" plus words, or "decode".
void TestServices::nodeConnect_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("nameOrError");
    // Credential fields arrive as text, ports included. The numeric nodePort in the last row makes
    // the node fail to decode.
    QTest::newRow("credentials") << node(R"(, "nodeIp": "1.2.3.4", "nodePort": "443", "nodePwd": "pw",
        "foreignNodeIp": "5.6.7.8", "foreignNodePort": "8443", "foreignSni": "f.example"})")
                                 << QByteArray() << qint64(1) << QStringLiteral("东京");
    QTest::newRow("refusal") << QByteArray() << QByteArray(R"({"success":false,"msg":"节点已满"})") << qint64(0)
                             << QStringLiteral("refused:节点已满");
    QTest::newRow("refusal with empty text")
        << QByteArray() << QByteArray(R"({"success":false,"msg":""})") << qint64(0) << QStringLiteral("refused:");
    // Unlike the other calls, serverConnect needs a msg on refusal. An empty msg is a refusal with
    // no words, but a missing msg is a decode error.
    QTest::newRow("refusal without text")
        << QByteArray() << QByteArray(R"({"success":false})") << qint64(0) << QStringLiteral("decode");
    // Decrypted text that is not JSON also fails as a decode error.
    QTest::newRow("credentials not JSON")
        << QByteArray("nothing here") << QByteArray() << qint64(0) << QStringLiteral("decode");
    QTest::newRow("credentials of wrong type")
        << node(R"(, "nodePort": 443})") << QByteArray() << qint64(0) << QStringLiteral("decode");
}

void TestServices::nodeConnect() {
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, refusal);
    QFETCH(qint64, id);
    QFETCH(QString, nameOrError);
    // Accepted answers come encrypted. The credentials are AES-CBC encrypted with the 16-byte key
    // (passed twice to aesCbcEncrypt) and Base64-encoded into "data". The key itself travels
    // RSA-encrypted with the environment's public key in an extra response header. A decoded node
    // therefore shows that serverConnect undid both layers.
    if (refusal.isEmpty()) {
        const QByteArray key = "0123456789abcdef";
        const QByteArray payload = testpki::aesCbcEncrypt(key, key, plain).toBase64();
        TestResponse response = TestResponse::json(R"({"success":true,"data":")" + payload + "\"}");
        response.headers.append({"xxr", testpki::rsaEncryptBase64(_env->rsaKeys.publicKeyPem, key)});
        // The prepared response is captured by value, so the handler returns the same answer on
        // each request.
        _env->server.setHandler([response](const RecordedRequest&) { return response; });
    } else {
        answer(refusal);
    }
    ServerService service(_env->http);
    if (nameOrError == QLatin1String("decode")) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(service.serverConnect(QStringLiteral("N1"))));
        return;
    }
    if (nameOrError.startsWith(u"refused:")) {
        try {
            await(service.serverConnect(QStringLiteral("N1")));
            QFAIL("a refusal passed for credentials");
        } catch (const ServiceRefusal& refusal) {
            QCOMPARE(u"refused:" + QString::fromStdString(refusal.what()), nameOrError);
        }
        // The node number goes out as nodeNo, the request's only own parameter, even when the
        // answer is a refusal.
        QCOMPARE(ownParameters(_env->lastRequest()), Pairs{pair("nodeNo", "N1")});
        return;
    }
    const ServerEntity node = await(service.serverConnect(QStringLiteral("N1")));
    QCOMPARE(ownParameters(_env->lastRequest()), Pairs{pair("nodeNo", "N1")});
    QCOMPARE(node.id, id);
    QCOMPARE(QString::fromStdString(node.name), nameOrError);
    if (id > 0) {
        // Host, password, foreign host and foreign port come from the decrypted node fields as set
        // optionals.
        QCOMPARE(node.host, std::optional<std::string>("1.2.3.4"));
        QCOMPARE(node.nodePwd, std::optional<std::string>("pw"));
        QCOMPARE(node.foreignHost, std::optional<std::string>("5.6.7.8"));
        QCOMPARE(node.foreignPort, std::optional<std::string>("8443"));
        QCOMPARE(node.sni, std::optional<std::string>(""));
    } else {
        QVERIFY(!node.host && !node.nodePwd && node.groupId.empty());
    }
}

// config keeps the fields it knows and ignores others such as "unknown". A null field stays unset.
void TestServices::configAndAlternateAddress() {
    ServerService service(_env->http);
    answer(R"({"data":{"privacyPolicy":"https://p","websiteUrl":null,"unknown":[1]}})");
    const ConfigEntity config = await(service.config());
    QCOMPARE(config.privacyPolicy, std::optional<std::string>("https://p"));
    QVERIFY(!config.websiteUrl);
    QCOMPARE(_env->lastRequest().path(), QByteArray("/config/list"));
    // config has no refusal path. A refusal-shaped answer without data, or a field of the wrong
    // type, is a decode error.
    answer(R"({"success":false,"msg":"x"})");
    QVERIFY_THROWS_EXCEPTION(DecodeError, await(service.config()));
    answer(R"({"data":{"privacyPolicy":5}})");
    QVERIFY_THROWS_EXCEPTION(DecodeError, await(service.config()));

    answer(R"({"success":true,"data":"https://alt.example"})");
    QCOMPARE(await(service.alternateUrlGet()), QStringLiteral("https://alt.example"));
    QCOMPARE(_env->lastRequest().path(), QByteArray("/config/alternateDomainName"));
    // An explicit false refuses even when data holds an address, and a data that is not a string
    // fails to decode.
    answer(R"({"success":false,"data":"https://ignored"})");
    QVERIFY_THROWS_EXCEPTION(ServiceRefusal, await(service.alternateUrlGet()));
    answer(R"({"success":true,"data":7})");
    QVERIFY_THROWS_EXCEPTION(DecodeError, await(service.alternateUrlGet()));
}

// address is the decoded address or "refused:" plus words. fails marks answers that must throw
// DecodeError.
void TestServices::alternateAddressEnvelope_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fails");
    QTest::newRow("address") << QByteArray(R"({"success":true,"msg":"ok","data":"https://alt.example"})")
                             << QStringLiteral("https://alt.example") << false;
    QTest::newRow("refusal") << QByteArray(R"({"success":false,"msg":"none","data":null})")
                             << QStringLiteral("refused:none") << false;
    QTest::newRow("refusal without anything")
        << QByteArray(R"({"success":false})") << QStringLiteral("refused:") << false;
    // Without a boolean success, or with success true but no string in data, alternateUrlGet
    // throws DecodeError even when an address is present.
    QTest::newRow("gateway error without success")
        << QByteArray(R"({"code":500,"msg":"upstream down","data":"https://x"})") << QString() << true;
    QTest::newRow("success as text") << QByteArray(R"({"success":"true","data":"https://x"})") << QString() << true;
    QTest::newRow("success without data") << QByteArray(R"({"success":true})") << QString() << true;
    QTest::newRow("data null") << QByteArray(R"({"success":true,"data":null})") << QString() << true;
    QTest::newRow("answer is text") << QByteArray(R"("https://x")") << QString() << true;
}

void TestServices::alternateAddressEnvelope() {
    QFETCH(QByteArray, body);
    QFETCH(QString, address);
    QFETCH(bool, fails);
    answer(body);
    ServerService service(_env->http);
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(service.alternateUrlGet()));
        return;
    }
    QString received;
    try {
        received = await(service.alternateUrlGet());
    } catch (const ServiceRefusal& refusal) {
        received = u"refused:" + QString::fromStdString(refusal.what());
    }
    QCOMPARE(received, address);
}

// The reachability probe carries none of the session. With a token stored, the request to the
// probe URL has no Authorization header, and its plain HTML answer comes back unchanged as text.
void TestServices::reachabilityProbeCarriesNothingOfOurs() {
    storeToken(QStringLiteral("tok"));
    _env->server.setHandler([](const RecordedRequest&) {
        return TestResponse{200, "text/html", {}, "<html>portal</html>"};
    });
    // A copy of the settings with the probe URL pointed at the loopback server. A separate
    // HttpUtil is built from it, so the shared one keeps the original settings.
    DeploymentSettings settings = _env->settings;
    settings.reachabilityProbeUrl = _env->server.baseUrl() + QStringLiteral("/probe");
    HttpUtil http(_env->preferences, settings);
    QCOMPARE(await(ServerService(http).baiduGet()), QStringLiteral("<html>portal</html>"));
    const RecordedRequest request = _env->lastRequest();
    // The raw target is exactly "/probe", so no query string, and thus none of the common
    // parameters, was appended.
    QCOMPARE(request.target, QByteArray("/probe"));
    QVERIFY(!request.header("Authorization"));

    // Pointing the probe at port 1 on loopback must surface as NetworkError rather than a decode
    // error or an empty answer.
    settings.reachabilityProbeUrl = QStringLiteral("https://127.0.0.1:1/");
    HttpUtil unreachable(_env->preferences, settings);
    QVERIFY_THROWS_EXCEPTION(NetworkError, await(ServerService(unreachable).baiduGet()));
}

// plans and payments are the lengths of setMealList and paySettingList, with -1 meaning
// DecodeError. success is the decoded success flag.
void TestServices::planList_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("plans");
    QTest::addColumn<int>("payments");
    QTest::addColumn<bool>("success");
    QTest::newRow("both lists")
        << QByteArray(R"({"success":true,"data":{"setMealList":[{"id":1,"name":"月卡"},{"id":2,"name":"年卡",
            "setMealNo":"P2"}],"paySettingList":[{"id":1,"name":"支付宝","isDefault":1}]}})")
        << 2 << 1 << true;
    // plan() does not throw on success false. The lists are still decoded, and the result carries
    // success false for the caller to act on.
    QTest::newRow("refused but listed") << QByteArray(
                                               R"({"success":false,"data":{"setMealList":[{"id":1,"name":"a"}]}})")
                                        << 1 << 0 << false;
    // A null list reads as empty.
    QTest::newRow("no lists") << QByteArray(R"({"success":true,"data":{"setMealList":null}})") << 0 << 0 << true;
    // Missing data, a non-boolean success or a plan without a name all fail decoding.
    QTest::newRow("no data") << QByteArray(R"({"success":true})") << -1 << -1 << false;
    QTest::newRow("success not boolean") << QByteArray(R"({"success":1,"data":{}})") << -1 << -1 << false;
    QTest::newRow("plan without name") << QByteArray(R"({"success":true,"data":{"setMealList":[{"id":1}]}})") << -1
                                       << -1 << false;
}

void TestServices::planList() {
    QFETCH(QByteArray, body);
    QFETCH(int, plans);
    QFETCH(int, payments);
    QFETCH(bool, success);
    answer(body);
    if (plans < 0) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(PlanService(_env->http).plan()));
        return;
    }
    const PlanListResult result = await(PlanService(_env->http).plan());
    QCOMPARE(_env->lastRequest().path(), QByteArray("/setmeal/list"));
    QCOMPARE(result.success, success);
    QCOMPARE(result.meal.size(), size_t(plans));
    QCOMPARE(result.pay.size(), size_t(payments));
}

// orders picks orderList or deviceList; count -1 marks a DecodeError.
void TestServices::ordersAndDevices_data() {
    QTest::addColumn<bool>("orders");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    const QByteArray order = R"({"orderNo":"O1","setMealName":"m","setMealNo":"P1","orderAmount":"9.9","payUrl":"",
        "state":3,"createTime":"c","payTime":"p","currencySymbol":"¥"})";
    const QByteArray device = R"({"id":1,"deviceId":"d","deviceName":"n","deviceModel":"m","createTime":"c",
        "updateTime":"u"})";
    QTest::newRow("orders") << true << "{\"data\":{\"records\":[" + order + "," + order + "]}}" << 2;
    // Replacing the text "p" with null makes payTime null, which the order decoder rejects.
    QTest::newRow("order with null payTime")
        << true << "{\"data\":{\"records\":[" + QByteArray(order).replace("\"p\"", "null") + "]}}" << -1;
    QTest::newRow("orders without records") << true << QByteArray(R"({"data":{}})") << -1;
    QTest::newRow("devices") << false << "{\"data\":{\"deviceList\":[" + device + "]}}" << 1;
    QTest::newRow("devices without data") << false << QByteArray(R"({"success":false})") << -1;
}

void TestServices::ordersAndDevices() {
    QFETCH(bool, orders);
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    answer(body);
    PlanService service(_env->http);
    if (count < 0) {
        // The await runs inside the macro's expression, so the exception is thrown while the macro
        // evaluates it.
        QVERIFY_THROWS_EXCEPTION(DecodeError,
                                 orders ? await(service.orderList()).size() : await(service.deviceList()).size());
        return;
    }
    const size_t received = orders ? await(service.orderList()).size() : await(service.deviceList()).size();
    QCOMPARE(received, size_t(count));
    // Each list is fetched with a single request to one target.
    QCOMPARE(_env->server.distinctTargets().size(), 1);
    const RecordedRequest request = _env->lastRequest();
    QCOMPARE(request.path(), orders ? QByteArray("/order/page") : QByteArray("/device/list"));
    if (orders) {
        // orderList puts its own size=100 ahead of the common parameters, so appName follows at
        // position 1.
        QCOMPARE(request.query().first(), pair("size", "100"));
        QCOMPARE(request.query().at(1), pair("appName", "Quorine"));
    }
}

// token is the stored token, if any, and authorization is the header value expected for it.
void TestServices::uploadImage_data() {
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QByteArray>("authorization");
    // With no token stored, the header is still sent, holding only the scheme word and a space.
    QTest::newRow("no token") << std::optional<QString>() << QByteArray("bearer ");
    QTest::newRow("token") << std::optional<QString>(QStringLiteral("tok")) << QByteArray("bearer tok");
}

void TestServices::uploadImage() {
    QFETCH(std::optional<QString>, token);
    QFETCH(QByteArray, authorization);
    if (token) {
        storeToken(*token);
    }
    // The file name contains double quotes, which the multipart header must not carry as they
    // stand.
    const QString path = _env->folder.filePath(QStringLiteral("shot \"1\".png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // PNG signature bytes followed by 5000 bytes of 0x01, so the body check shows that binary
    // content is sent unaltered.
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(5000, '\x01');
    file.write(picture);
    file.close();
    answer(R"({"success":true,"data":"https://img.example/1.png"})");

    QCOMPARE(await(PlanService(_env->http).uploadImage(path)), QStringLiteral("https://img.example/1.png"));
    const RecordedRequest request = _env->lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/feedback/uploadImage"));
    QCOMPARE(request.header("Authorization"), authorization);
    QCOMPARE(request.header("Accept-Language"), QByteArray("zh-CN"));
    QVERIFY(request.header("Content-Type").value_or("").startsWith("multipart/form-data; boundary="));
    // Each double quote in the file name becomes an underscore in the filename parameter.
    QVERIFY(request.body.contains("Content-Disposition: form-data; name=\"file\"; filename=\"shot _1_.png\""));
    QVERIFY(request.body.contains(picture));
    // A single Content-Disposition means a single part, the file. The appName check confirms that
    // no common parameters are added as form fields.
    QCOMPARE(request.body.count("Content-Disposition"), 1);
    QVERIFY(!request.body.contains("appName"));
}

// uploadImage failures: a missing file is an AppError, and data that is not a non-empty string is
// a DecodeError. Success false is a refusal with msg, and an HTTP 413 status is a NetworkError.
void TestServices::uploadImageFailures() {
    PlanService service(_env->http);
    // "none.png" is never created in the temporary folder, so there is no file to read.
    QVERIFY_THROWS_EXCEPTION(AppError, await(service.uploadImage(_env->folder.filePath(QStringLiteral("none.png")))));
    const QString path = _env->folder.filePath(QStringLiteral("a.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();
    answer(R"({"success":true,"data":{"url":"x"}})");
    QVERIFY_THROWS_EXCEPTION(DecodeError, await(service.uploadImage(path)));
    answer(R"({"success":true,"data":""})");
    QVERIFY_THROWS_EXCEPTION(DecodeError, await(service.uploadImage(path)));
    answer(R"({"success":false,"msg":"只能上传图片文件","data":null})");
    try {
        await(service.uploadImage(path));
        QFAIL("a refused upload gave an address");
    } catch (const ServiceRefusal& refusal) {
        QCOMPARE(QString::fromUtf8(refusal.what()), QStringLiteral("只能上传图片文件"));
    }
    // A non-2xx status with a plain-text body surfaces as NetworkError rather than as a decode
    // error.
    _env->server.setHandler([](const RecordedRequest&) { return TestResponse{413, "text/plain", {}, "too big"}; });
    QVERIFY_THROWS_EXCEPTION(NetworkError, await(service.uploadImage(path)));
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication. The moc include supplies the
// meta-object code for this Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServices)
#include "services_test.moc"
