// The records' strict typing, defaults, stored forms and list conversions.
#include <functional>
#include <map>

#include <QtTest>

#include "api/config_entity.h"
#include "api/coupon_entity.h"
#include "api/my_device_entity.h"
#include "api/my_order_entity.h"
#include "api/pay_entity.h"
#include "api/plan_entity.h"
#include "api/server_entity.h"
#include "api/user_entity.h"
#include "app/errors.h"

using Json = nlohmann::ordered_json;

// Each record decodes strictly: wrong types, missing required keys and nulls in required fields
// throw DecodeError, while absent or null optionals take defaults. Stored forms are checked for
// key order and for what a write and a read back lose.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void rejectsWrongShapes_data();
    void rejectsWrongShapes();
    void acceptsAbsentAndNullOptionals_data();
    void acceptsAbsentAndNullOptionals();

    void serverDefaults();
    void serverStoredFormKeepsKeyOrderAndLosesForeignEndpoint();
    void serverToStringHidesPassword();
    void serverUnavailablePlaceholder();
    void serverListKeepsOrder();
    void serverFromJsonRejectsText();

    void userDefaultsAndRoundTrip();
    void planStoredFormDropsPlanNumber();
    void payRoundTrip();
    void couponDefaultsAndUnkeptFields();
    void configIgnoresOtherKeys();
};

namespace {

// Throws nlohmann's parse_error on malformed text; the tables only hold well-formed JSON, so a
// failure there comes from decoding.
Json parse(const QByteArray& text) {
    return Json::parse(text.toStdString());
}

// Decodes `json` as the named record, for the tables that cover every record.
void decodeAs(const QString& record, const Json& json) {
    // Built once; each entry discards the decoded value, since the tables only check whether
    // decoding throws.
    static const std::map<QString, std::function<void(const Json&)>> decoders{
        {QStringLiteral("server"),
         [](const Json& j) {
             ServerEntity::fromMap(j);
         }},
        {QStringLiteral("user"),
         [](const Json& j) {
             UserEntity::fromMap(j);
         }},
        {QStringLiteral("config"),
         [](const Json& j) {
             ConfigEntity::fromMap(j);
         }},
        {QStringLiteral("plan"),
         [](const Json& j) {
             PlanEntity::fromMap(j);
         }},
        {QStringLiteral("pay"),
         [](const Json& j) {
             PayEntity::fromMap(j);
         }},
        {QStringLiteral("coupon"),
         [](const Json& j) {
             CouponEntity::fromMap(j);
         }},
        {QStringLiteral("order"),
         [](const Json& j) {
             MyOrderEntity::fromMap(j);
         }},
        {QStringLiteral("device"),
         [](const Json& j) {
             MyDeviceEntity::fromMap(j);
         }},
        {QStringLiteral("serverList"),
         [](const Json& j) {
             serverEntityFromList(j);
         }},
        {QStringLiteral("planList"),
         [](const Json& j) {
             planEntityFromList(j);
         }},
        {QStringLiteral("couponList"),
         [](const Json& j) {
             couponEntityFromList(j);
         }},
        {QStringLiteral("orderList"),
         [](const Json& j) {
             myOrderEntityFromList(j);
         }},
        {QStringLiteral("deviceList"),
         [](const Json& j) {
             myDeviceEntityFromList(j);
         }},
        {QStringLiteral("payList"),
         [](const Json& j) {
             payEntityFromList(j);
         }},
    };
    // at() throws std::out_of_range for an unknown name, which is not a DecodeError, so a
    // misspelled record in a table row fails its test instead of passing.
    decoders.at(record)(json);
}

// Every server key filled, with foreign endpoint values that differ from the local ones so that
// their loss on a round trip shows.
const char* const fullServer = R"({"id": 7, "group_id": ["a", "b"], "parent_id": 3, "tags": ["t"],
    "serverRegion": "东京", "rate": "1.0", "nodeIp": "10.0.0.1", "nodePort": "443", "nodePwd": "secret-pass",
    "show": 1, "sort": 2, "created_at": 100, "updated_at": 200, "type": "trojan", "last_check_at": "5",
    "countryIcon": "https://x/jp.png", "nodeNo": "N7", "congestionStateLabel": "繁忙", "sni": "cn.example",
    "foreignNodeIp": "20.0.0.2", "foreignNodePort": "8443", "foreignSni": "os.example"})";

const char* const fullOrder = R"({"orderNo": "O1", "setMealName": "月卡", "setMealNo": "P1", "orderAmount": "9.90",
    "payUrl": "", "state": 1, "createTime": "2026-01-01", "payTime": "", "currencySymbol": "¥"})";

const char* const fullDevice = R"({"id": 1, "deviceId": "d", "deviceName": "n", "deviceModel": "m",
    "createTime": "c", "updateTime": "u"})";

// A coupon with all keys, to which with() removes or retypes one key per table row.
const char* const fullCoupon = R"({"amount": "5", "iconUrl": "i", "endTime": "e", "rule": "r",
    "memberCouponNo": "M1", "couponName": "新人券", "couponNo": "C1", "state": 1, "usable": 1,
    "thresholdAmount": "10"})";

// `base` with `key` set to the JSON text `value`, or removed when `value` is empty.
QByteArray with(const char* base, const char* key, const char* value) {
    // Json is ordered_json, so kept keys stay in place and a new key goes last. Example:
    // with(minimalServer, "id", R"("1")") gives {"id":"1","serverRegion":"x"}.
    Json json = Json::parse(base);
    // The value is parsed as JSON text, so a JSON string must be given quoted; an empty C string
    // cannot be valid JSON and is taken to mean removal.
    if (*value == '\0') {
        json.erase(key);
    } else {
        json[key] = Json::parse(value);
    }
    return QByteArray::fromStdString(json.dump());
}

} // namespace

void TestRecords::rejectsWrongShapes_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    // Only the two keys the server record requires; rows that add an optional key test that key's
    // type alone.
    const char* minimalServer = R"({"id": 1, "serverRegion": "x"})";
    QTest::newRow("server not an object") << "server" << QByteArray("[1]");
    // Rows cover a missing key, text for a number, a fraction for an integer, a number for text
    // and null for a required field, record by record.
    QTest::newRow("server id missing") << "server" << with(minimalServer, "id", "");
    QTest::newRow("server id text") << "server" << with(minimalServer, "id", R"("1")");
    QTest::newRow("server id fraction") << "server" << with(minimalServer, "id", "1.5");
    QTest::newRow("server id null") << "server" << with(minimalServer, "id", "null");
    QTest::newRow("server region missing") << "server" << with(minimalServer, "serverRegion", "");
    QTest::newRow("server region number") << "server" << with(minimalServer, "serverRegion", "5");
    QTest::newRow("server port number") << "server" << with(minimalServer, "nodePort", "443");
    QTest::newRow("server tag not text") << "server" << with(minimalServer, "tags", R"(["a", 1])");
    QTest::newRow("server group text") << "server" << with(minimalServer, "group_id", R"("g")");
    QTest::newRow("server show text") << "server" << with(minimalServer, "show", R"("1")");
    QTest::newRow("server password number") << "server" << with(minimalServer, "nodePwd", "1");
    QTest::newRow("server foreign port number") << "server" << with(minimalServer, "foreignNodePort", "1");
    QTest::newRow("user not an object") << "user" << QByteArray(R"("x")");
    QTest::newRow("user email number") << "user" << QByteArray(R"({"email": 1})");
    QTest::newRow("user level text") << "user" << QByteArray(R"({"level": "1"})");
    QTest::newRow("user inviteNum text") << "user" << QByteArray(R"({"inviteNum": "3"})");
    QTest::newRow("config link number") << "config" << QByteArray(R"({"privacyPolicy": 1})");
    QTest::newRow("plan name missing") << "plan" << QByteArray(R"({"id": 1})");
    QTest::newRow("plan price number") << "plan" << QByteArray(R"({"id": 1, "name": "n", "price": 9.9})");
    QTest::newRow("plan promoteType text") << "plan" << QByteArray(R"({"id": 1, "name": "n", "promoteType": "1"})");
    QTest::newRow("pay id missing") << "pay" << QByteArray(R"({"name": "n"})");
    QTest::newRow("pay isDefault text") << "pay" << QByteArray(R"({"id": 1, "name": "n", "isDefault": "1"})");
    QTest::newRow("coupon threshold missing") << "coupon" << with(fullCoupon, "thresholdAmount", "");
    QTest::newRow("coupon number missing") << "coupon" << with(fullCoupon, "couponNo", "");
    QTest::newRow("coupon icon number") << "coupon" << with(fullCoupon, "iconUrl", "1");
    QTest::newRow("coupon rule number") << "coupon" << with(fullCoupon, "rule", "1");
    QTest::newRow("coupon usable text") << "coupon" << with(fullCoupon, "usable", R"("1")");
    QTest::newRow("coupon state null") << "coupon" << with(fullCoupon, "state", "null");
    QTest::newRow("order payTime null") << "order" << with(fullOrder, "payTime", "null");
    QTest::newRow("order state text") << "order" << with(fullOrder, "state", R"("3")");
    QTest::newRow("order payUrl missing") << "order" << with(fullOrder, "payUrl", "");
    QTest::newRow("device id text") << "device" << with(fullDevice, "id", R"("1")");
    QTest::newRow("device model missing") << "device" << with(fullDevice, "deviceModel", "");
    QTest::newRow("server list not array") << "serverList" << QByteArray(R"({"id": 1})");
    QTest::newRow("server list element not object") << "serverList" << QByteArray(R"([1])");
    // One bad element fails the whole list; no partial list comes back.
    QTest::newRow("server list one bad element")
        << "serverList" << QByteArray(R"([{"id": 1, "serverRegion": "a"}, {"id": "2", "serverRegion": "b"}])");
    QTest::newRow("plan list one without name") << "planList" << QByteArray(R"([{"id": 1, "name": "a"}, {"id": 2}])");
    QTest::newRow("coupon list null") << "couponList" << QByteArray("null");
    // A list with a single bad order, built by wrapping with()'s output in brackets.
    QTest::newRow("order list one null payTime") << "orderList"
                                                 << "[" + with(fullOrder, "payTime", "null") + "]";
    QTest::newRow("device list object") << "deviceList" << QByteArray(fullDevice);
    QTest::newRow("pay list element null") << "payList" << QByteArray("[null]");
}

void TestRecords::rejectsWrongShapes() {
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    // A decode that succeeds, or throws any other type, fails the row.
    QVERIFY_THROWS_EXCEPTION(DecodeError, decodeAs(record, parse(json)));
}

void TestRecords::acceptsAbsentAndNullOptionals_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("server minimal") << "server" << QByteArray(R"({"id": 1, "serverRegion": "x"})");
    // Nulls count as absent for optional fields, and a negative id is accepted.
    QTest::newRow("server nulls") << "server"
                                  << QByteArray(R"({"id": -5, "serverRegion": "x", "group_id": null, "tags": null,
            "nodePort": null, "show": null, "congestionStateLabel": null, "foreignNodeIp": null})");
    // The largest int64 must decode without overflow.
    QTest::newRow("server id at int64 limit") << "server" << QByteArray(R"({"id": 9223372036854775807,
        "serverRegion": "x"})");
    QTest::newRow("user empty") << "user" << QByteArray("{}");
    QTest::newRow("user nulls") << "user" << QByteArray(R"({"email": null, "level": null})");
    QTest::newRow("config empty") << "config" << QByteArray("{}");
    QTest::newRow("plan minimal") << "plan" << QByteArray(R"({"id": 1, "name": "n", "price": null})");
    QTest::newRow("pay minimal") << "pay" << QByteArray(R"({"id": 1, "name": "n"})");
    QTest::newRow("coupon without optionals")
        << "coupon" << QByteArray(R"({"couponName": "c", "couponNo": "n", "state": 2, "thresholdAmount": "0"})");
    QTest::newRow("order full") << "order" << QByteArray(fullOrder);
    QTest::newRow("device full") << "device" << QByteArray(fullDevice);
    // Only the server list's empty case is covered here.
    QTest::newRow("empty lists") << "serverList" << QByteArray("[]");
}

// Passes when decoding throws nothing; the values are not checked.
void TestRecords::acceptsAbsentAndNullOptionals() {
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    decodeAs(record, parse(json));
}

void TestRecords::serverDefaults() {
    // A null group_id reads as an empty group, not an error.
    const ServerEntity node = ServerEntity::fromMap(parse(R"({"id": 1, "serverRegion": "x", "group_id": null})"));
    QCOMPARE(node.groupId.size(), 0u);
    // These optionals stay empty, while the ones compared below take read defaults instead.
    QVERIFY(!node.parentId && !node.rate && !node.host && !node.port && !node.show && !node.iconUrl && !node.type);
    QCOMPARE(node.nodePwd, std::optional<std::string>(""));
    QCOMPARE(node.lastCheckAt, std::optional<std::string>("0"));
    QCOMPARE(node.nodeNo, std::optional<std::string>(""));
    QCOMPARE(node.congestionStateLabel, std::optional<std::string>("空闲"));
    QCOMPARE(node.sni, std::optional<std::string>(""));
    QCOMPARE(node.foreignHost, std::optional<std::string>(""));
    QCOMPARE(node.foreignPort, std::optional<std::string>(""));
    QCOMPARE(node.foreignSni, std::optional<std::string>(""));
}

// The stored form writes the foreign endpoint under foreignHost and foreignPort, but reading only
// looks at foreignNodeIp and foreignNodePort, so a stored record reads back with both empty while
// foreignSni, written under the same key, survives.
void TestRecords::serverStoredFormKeepsKeyOrderAndLosesForeignEndpoint() {
    const ServerEntity node = ServerEntity::fromMap(parse(fullServer));
    QCOMPARE(node.foreignHost, std::optional<std::string>("20.0.0.2"));
    QCOMPARE(node.foreignPort, std::optional<std::string>("8443"));

    const Json stored = node.toMap();
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) {
        keys.push_back(item.key());
    }
    const std::vector<std::string> expected{
        "id",         "group_id",    "parent_id",   "tags",          "serverRegion", "countryIcon",
        "rate",       "nodeIp",      "nodePort",    "nodePwd",       "show",         "sort",
        "created_at", "updated_at",  "type",        "last_check_at", "nodeNo",       "congestionStateLabel",
        "sni",        "foreignHost", "foreignPort", "foreignSni"};
    // toMap writes a fixed key order, which the ordered Json keeps.
    QCOMPARE(keys, expected);

    ServerEntity expectedBack = node;
    expectedBack.foreignHost = "";
    expectedBack.foreignPort = "";
    QCOMPARE(ServerEntity::fromMap(stored), expectedBack);
    // The text form goes through toJson and fromJson and loses the same two fields.
    QCOMPARE(ServerEntity::fromJson(node.toJson()), expectedBack);

    // A record with none fields writes nulls and reads back with the read defaults.
    const Json placeholder = ServerEntity::unavailable("gone").toMap();
    // An unavailable record still writes all 22 keys, with nulls for its empty fields.
    QCOMPARE(placeholder.size(), 22u);
    QVERIFY(placeholder["nodeIp"].is_null());
    // The null label reads back as the read default, so the round trip does not give back the
    // placeholder itself.
    QCOMPARE(ServerEntity::fromMap(placeholder).congestionStateLabel, std::optional<std::string>("空闲"));
}

void TestRecords::serverToStringHidesPassword() {
    // The password's key and value are both left out, while other fields show as name: "value".
    const std::string text = ServerEntity::fromMap(parse(fullServer)).toString();
    QVERIFY(text.find("secret-pass") == std::string::npos);
    QVERIFY(text.find("nodePwd") == std::string::npos);
    QVERIFY(text.find("nodeNo: \"N7\"") != std::string::npos);
    QVERIFY(text.find("foreignSni: \"os.example\"") != std::string::npos);
}

// Unlike a read record, the placeholder has id -1, the given text as its name and every optional
// empty, with no read defaults.
void TestRecords::serverUnavailablePlaceholder() {
    const ServerEntity node = ServerEntity::unavailable("节点维护中");
    QCOMPARE(node.id, -1);
    QCOMPARE(node.name, std::string("节点维护中"));
    QVERIFY(node.groupId.empty() && node.tags.empty());
    QVERIFY(!node.host && !node.port && !node.nodePwd && !node.nodeNo && !node.sni && !node.foreignHost &&
            !node.foreignPort && !node.foreignSni && !node.congestionStateLabel && !node.lastCheckAt);
}

void TestRecords::serverListKeepsOrder() {
    // Ids given out of order come back in list order; serverRegion is read into name.
    const auto nodes = serverEntityFromList(parse(R"([{"id": 3, "serverRegion": "c"}, {"id": 1, "serverRegion": "a"},
        {"id": 2, "serverRegion": "b"}])"));
    QCOMPARE(nodes.size(), 3u);
    QCOMPARE(nodes[0].id, 3);
    QCOMPARE(nodes[1].name, std::string("a"));
    QCOMPARE(nodes[2].id, 2);
}

void TestRecords::serverFromJsonRejectsText() {
    // Empty, truncated and non-object text all give DecodeError, so callers need to catch only
    // that one type.
    QVERIFY_THROWS_EXCEPTION(DecodeError, ServerEntity::fromJson(""));
    QVERIFY_THROWS_EXCEPTION(DecodeError, ServerEntity::fromJson("{\"id\": 1, "));
    QVERIFY_THROWS_EXCEPTION(DecodeError, ServerEntity::fromJson("[]"));
}

void TestRecords::userDefaultsAndRoundTrip() {
    const UserEntity empty = UserEntity::fromMap(Json::object());
    // Without keys, level defaults to 1 and inviteNum to 0.
    QCOMPARE(empty.level, 1);
    QCOMPARE(empty.inviteNum, 0);
    QVERIFY(empty.email.empty() && empty.inviteCode.empty() && empty.invitationPageLink.empty() &&
            empty.setMealExpiredTime.empty());

    const UserEntity user = UserEntity::fromMap(parse(R"({"email": "a@b.c", "level": 0, "inviteCode": "IC",
        "invitationPageLink": "https://x/i", "inviteNum": 4, "setMealExpiredTime": "2027-01-01", "extra": 1})"));
    // An explicit 0 is kept and not replaced by the default of 1.
    QCOMPARE(user.level, 0);
    // The unknown "extra" key is dropped, and the other keys come out in a fixed order.
    QCOMPARE(QByteArray::fromStdString(user.toJson()),
             QByteArray(R"({"email":"a@b.c","level":0,"inviteCode":"IC","invitationPageLink":"https://x/i",)"
                        R"("inviteNum":4,"setMealExpiredTime":"2027-01-01"})"));
    QCOMPARE(UserEntity::fromMap(user.toMap()), user);
}

void TestRecords::planStoredFormDropsPlanNumber() {
    const PlanEntity plan = PlanEntity::fromMap(parse(R"({"id": 2, "name": "年卡", "price": "99", "salePrice": "88",
        "monAvgPrice": "¥7.3/月", "setMealNo": "P2", "promoteType": 1, "promoteDesc": "hot"})"));
    QCOMPARE(plan.setMealNo, std::optional<std::string>("P2"));
    // The plan number is written under "setmealNo", while reading expects "setMealNo", so it is
    // lost on reading back.
    QCOMPARE(QByteArray::fromStdString(plan.toJson()),
             QByteArray(R"({"id":2,"name":"年卡","price":"99","salePrice":"88","monAvgPrice":"¥7.3/月",)"
                        R"("setmealNo":"P2","promoteType":1,"promoteDesc":"hot"})"));
    PlanEntity expectedBack = plan;
    // Everything but the plan number survives the round trip.
    expectedBack.setMealNo.reset();
    QCOMPARE(PlanEntity::fromMap(parse(QByteArray::fromStdString(plan.toJson()))), expectedBack);
}

void TestRecords::payRoundTrip() {
    const PayEntity pay =
        PayEntity::fromMap(parse(R"({"id": 1, "name": "支付宝", "busiCode": "ALI", "isDefault": 1})"));
    // The absent iconUrl is written as null, which reads back as absent, so the record comes back
    // equal.
    QCOMPARE(QByteArray::fromStdString(pay.toJson()),
             QByteArray(R"({"id":1,"name":"支付宝","iconUrl":null,"busiCode":"ALI","isDefault":1})"));
    QCOMPARE(PayEntity::fromMap(parse(QByteArray::fromStdString(pay.toJson()))), pay);
}

void TestRecords::couponDefaultsAndUnkeptFields() {
    // usable defaults to 0 when absent; memberCouponNo is optional yet kept when present.
    const CouponEntity coupon = CouponEntity::fromMap(parse(with(fullCoupon, "usable", "")));
    QCOMPARE(coupon.usable, 0);
    QCOMPARE(coupon.memberCouponNo, std::optional<std::string>("M1"));
    QCOMPARE(coupon.thresholdAmount, std::string("10"));
    // A null usable also reads as 0.
    QCOMPARE(CouponEntity::fromMap(parse(with(fullCoupon, "usable", "null"))).usable, 0);
    QCOMPARE(CouponEntity::fromMap(parse(fullCoupon)).usable, 1);
}

void TestRecords::configIgnoresOtherKeys() {
    // Unknown keys are ignored, and a null link reads as empty, like an absent one.
    const ConfigEntity config =
        ConfigEntity::fromMap(parse(R"({"privacyPolicy": "https://p", "telegramUrl": null, "other": 5})"));
    QCOMPARE(config.privacyPolicy, std::optional<std::string>("https://p"));
    QVERIFY(!config.telegramUrl && !config.termsOfService && !config.websiteUrl);
}

// Runs with a QCoreApplication and no GUI: the records need no widgets.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
