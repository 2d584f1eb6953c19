// The records' strict typing, defaults, stored forms and list conversions.
#include <functional>
#include <map>

#include <QtTest>

#include "core/api/config_entity.h"
#include "core/api/coupon_entity.h"
#include "core/api/envelope.h"
#include "core/api/my_device_entity.h"
#include "core/api/my_order_entity.h"
#include "core/api/notice_entity.h"
#include "core/api/pay_entity.h"
#include "core/api/plan_entity.h"
#include "core/api/record_json.h"
#include "core/api/server_entity.h"
#include "core/api/user_entity.h"
#include "core/base/errors.h"

using Json = nlohmann::ordered_json;

// Each _data slot feeds rows to the test of the same name. The helpers in the anonymous namespaces
// build the JSON those rows use.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void anAnswerIsAcceptedOnlyWithABooleanSuccess_data();
    void anAnswerIsAcceptedOnlyWithABooleanSuccess();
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

    void fieldsMapKeyByKey_data();
    void fieldsMapKeyByKey();
    void nullTextIsEmpty_data();
    void nullTextIsEmpty();
    void firstNotice_data();
    void firstNotice();
};

namespace {

// Json::parse throws nlohmann's own exception on bad text. So the tables hold only well-formed
// JSON, and the rows test shapes and types, not syntax.
Json parse(const QByteArray& text) {
    return Json::parse(text.toStdString());
}

// Decodes `json` as the named record, for the tables that cover every record.
void decodeAs(const QString& record, const Json& json) {
    // Built once, on the first call. Each lambda drops its result, since these rows only care
    // whether decoding throws. at throws std::out_of_range for a record name not listed, which is
    // not a DecodeError.
    static const std::map<QString, std::function<void(const Json&)>> decoders{
        {QStringLiteral("server"),
         [](const Json& j) {
             fromMap<ServerEntity>(j);
         }},
        {QStringLiteral("user"),
         [](const Json& j) {
             fromMap<UserEntity>(j);
         }},
        {QStringLiteral("config"),
         [](const Json& j) {
             fromMap<ConfigEntity>(j);
         }},
        {QStringLiteral("plan"),
         [](const Json& j) {
             fromMap<PlanEntity>(j);
         }},
        {QStringLiteral("pay"),
         [](const Json& j) {
             fromMap<PayEntity>(j);
         }},
        {QStringLiteral("coupon"),
         [](const Json& j) {
             fromMap<CouponEntity>(j);
         }},
        {QStringLiteral("order"),
         [](const Json& j) {
             fromMap<MyOrderEntity>(j);
         }},
        {QStringLiteral("device"),
         [](const Json& j) {
             fromMap<MyDeviceEntity>(j);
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
    decoders.at(record)(json);
}

// Every server key has a distinct value, so a field read from or written to the wrong key changes
// the outcome. It includes the foreign endpoint keys that the stored form renames.
const char* const fullServer = R"({"id": 7, "group_id": ["a", "b"], "parent_id": 3, "tags": ["t"],
    "serverRegion": "东京", "rate": "1.0", "nodeIp": "10.0.0.1", "nodePort": "443", "nodePwd": "secret-pass",
    "show": 1, "sort": 2, "created_at": 100, "updated_at": 200, "type": "trojan", "last_check_at": "5",
    "countryIcon": "https://x/jp.png", "nodeNo": "N7", "congestionStateLabel": "繁忙", "sni": "cn.example",
    "foreignNodeIp": "20.0.0.2", "foreignNodePort": "8443", "foreignSni": "os.example"})";

// An order with every key present. payUrl and payTime are empty texts, which decode, unlike null.
const char* const fullOrder = R"({"orderNo": "O1", "setMealName": "月卡", "setMealNo": "P1", "orderAmount": "9.90",
    "payUrl": "", "state": 1, "createTime": "2026-01-01", "payTime": "", "currencySymbol": "¥"})";

const char* const fullDevice = R"({"id": 1, "deviceId": "d", "deviceName": "n", "deviceModel": "m",
    "createTime": "c", "updateTime": "u"})";

// A coupon with every key present; the rows remove or change one key at a time.
const char* const fullCoupon = R"({"amount": "5", "iconUrl": "i", "endTime": "e", "rule": "r",
    "memberCouponNo": "M1", "couponName": "新人券", "couponNo": "C1", "state": 1, "usable": 1,
    "thresholdAmount": "10"})";

// `base` with `key` set to the JSON text `value`, or removed when `value` is empty.
QByteArray with(const char* base, const char* key, const char* value) {
    // The base's key order is kept because the document is ordered_json. A key not in the base is
    // added at the end, and erasing an absent key leaves the object as it was. For example,
    // with(fullOrder, "payTime", "null") sets payTime to JSON null in its original place.
    Json json = Json::parse(base);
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
    // Only id and serverRegion are set. The rows show that these two are required, and that every
    // other key, when present, must have its own type.
    const char* minimalServer = R"({"id": 1, "serverRegion": "x"})";
    QTest::newRow("server not an object") << "server" << QByteArray("[1]");
    QTest::newRow("server id missing") << "server" << with(minimalServer, "id", "");
    QTest::newRow("server id text") << "server" << with(minimalServer, "id", R"("1")");
    // The id must be a whole number; a fraction is refused rather than truncated.
    QTest::newRow("server id fraction") << "server" << with(minimalServer, "id", "1.5");
    QTest::newRow("server id null") << "server" << with(minimalServer, "id", "null");
    QTest::newRow("server region missing") << "server" << with(minimalServer, "serverRegion", "");
    QTest::newRow("server region number") << "server" << with(minimalServer, "serverRegion", "5");
    // nodePort must be text even though it holds a port; the same holds for foreignNodePort.
    QTest::newRow("server port number") << "server" << with(minimalServer, "nodePort", "443");
    QTest::newRow("server tag not text") << "server" << with(minimalServer, "tags", R"(["a", 1])");
    // group_id must be an array, not a single text.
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
    // thresholdAmount and couponNo are required, unlike amount or memberCouponNo.
    QTest::newRow("coupon threshold missing") << "coupon" << with(fullCoupon, "thresholdAmount", "");
    QTest::newRow("coupon number missing") << "coupon" << with(fullCoupon, "couponNo", "");
    QTest::newRow("coupon icon number") << "coupon" << with(fullCoupon, "iconUrl", "1");
    QTest::newRow("coupon rule number") << "coupon" << with(fullCoupon, "rule", "1");
    QTest::newRow("coupon usable text") << "coupon" << with(fullCoupon, "usable", R"("1")");
    // state may not be null, although usable may be (see couponDefaultsAndUnkeptFields).
    QTest::newRow("coupon state null") << "coupon" << with(fullCoupon, "state", "null");
    // payTime may be an empty text but not null.
    QTest::newRow("order payTime null") << "order" << with(fullOrder, "payTime", "null");
    QTest::newRow("order state text") << "order" << with(fullOrder, "state", R"("3")");
    QTest::newRow("order payUrl missing") << "order" << with(fullOrder, "payUrl", "");
    QTest::newRow("device id text") << "device" << with(fullDevice, "id", R"("1")");
    QTest::newRow("device model missing") << "device" << with(fullDevice, "deviceModel", "");
    QTest::newRow("server list not array") << "serverList" << QByteArray(R"({"id": 1})");
    QTest::newRow("server list element not object") << "serverList" << QByteArray(R"([1])");
    // A single element with a text id makes the decoding of the whole list throw, even though the
    // first element is valid.
    QTest::newRow("server list one bad element")
        << "serverList" << QByteArray(R"([{"id": 1, "serverRegion": "a"}, {"id": "2", "serverRegion": "b"}])");
    QTest::newRow("plan list one without name") << "planList" << QByteArray(R"([{"id": 1, "name": "a"}, {"id": 2}])");
    // List decoders require an array; null is not taken as an empty list.
    QTest::newRow("coupon list null") << "couponList" << QByteArray("null");
    // The list's only element has a null payTime; one bad element is enough to refuse the list.
    QTest::newRow("order list one null payTime") << "orderList"
                                                 << "[" + with(fullOrder, "payTime", "null") + "]";
    // A single object is not accepted where a list is expected.
    QTest::newRow("device list object") << "deviceList" << QByteArray(fullDevice);
    QTest::newRow("pay list element null") << "payList" << QByteArray("[null]");
}

void TestRecords::rejectsWrongShapes() {
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    // The row passes only if a DecodeError is thrown. Parsing runs before decodeAs, so its
    // exceptions never count as the decoder's.
    QVERIFY_THROWS_EXCEPTION(DecodeError, decodeAs(record, parse(json)));
}

void TestRecords::acceptsAbsentAndNullOptionals_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("server minimal") << "server" << QByteArray(R"({"id": 1, "serverRegion": "x"})");
    QTest::newRow("server nulls") << "server"
                                  << QByteArray(R"({"id": -5, "serverRegion": "x", "group_id": null, "tags": null,
            "nodePort": null, "show": null, "congestionStateLabel": null, "foreignNodeIp": null})");
    // 9223372036854775807 is the largest signed 64-bit value, and it decodes without a
    // DecodeError.
    QTest::newRow("server id at int64 limit") << "server" << QByteArray(R"({"id": 9223372036854775807,
        "serverRegion": "x"})");
    QTest::newRow("user empty") << "user" << QByteArray("{}");
    // Null email and level are taken as absent, so the user decodes with its defaults.
    QTest::newRow("user nulls") << "user" << QByteArray(R"({"email": null, "level": null})");
    QTest::newRow("config empty") << "config" << QByteArray("{}");
    // price may be null, although a numeric price is refused.
    QTest::newRow("plan minimal") << "plan" << QByteArray(R"({"id": 1, "name": "n", "price": null})");
    QTest::newRow("pay minimal") << "pay" << QByteArray(R"({"id": 1, "name": "n"})");
    QTest::newRow("coupon without optionals")
        << "coupon" << QByteArray(R"({"couponName": "c", "couponNo": "n", "state": 2, "thresholdAmount": "0"})");
    QTest::newRow("order full") << "order" << QByteArray(fullOrder);
    QTest::newRow("device full") << "device" << QByteArray(fullDevice);
    // An empty array is a valid, empty list.
    QTest::newRow("empty lists") << "serverList" << QByteArray("[]");
}

void TestRecords::acceptsAbsentAndNullOptionals() {
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    // Nothing is checked beyond not throwing: QtTest fails the row if an exception escapes.
    decodeAs(record, parse(json));
}

void TestRecords::serverDefaults() {
    // A null group_id reads as an empty list.
    const ServerEntity node = fromMap<ServerEntity>(parse(R"({"id": 1, "serverRegion": "x", "group_id": null})"));
    QCOMPARE(node.groupId.size(), 0u);
    QVERIFY(!node.parentId && !node.rate && !node.host && !node.port && !node.show && !node.iconUrl && !node.type);
    // Absent texts get read defaults: an empty text for most, "0" for lastCheckAt and a fixed
    // label for congestionStateLabel. The fields checked just above stay empty optionals.
    QCOMPARE(node.nodePwd, std::optional<std::string>(""));
    QCOMPARE(node.lastCheckAt, std::optional<std::string>("0"));
    QCOMPARE(node.nodeNo, std::optional<std::string>(""));
    QCOMPARE(node.congestionStateLabel, std::optional<std::string>("空闲"));
    QCOMPARE(node.sni, std::optional<std::string>(""));
    QCOMPARE(node.foreignHost, std::optional<std::string>(""));
    QCOMPARE(node.foreignPort, std::optional<std::string>(""));
    QCOMPARE(node.foreignSni, std::optional<std::string>(""));
}

void TestRecords::serverStoredFormKeepsKeyOrderAndLosesForeignEndpoint() {
    const ServerEntity node = fromMap<ServerEntity>(parse(fullServer));
    QCOMPARE(node.foreignHost, std::optional<std::string>("20.0.0.2"));
    QCOMPARE(node.foreignPort, std::optional<std::string>("8443"));

    // The stored form writes countryIcon right after serverRegion, not in the answer's order. It
    // writes the foreign host and port under foreignHost and foreignPort, whereas the answer
    // carries them as foreignNodeIp and foreignNodePort.
    const Json stored = toMap(node);
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) {
        keys.push_back(item.key());
    }
    const std::vector<std::string> expected{
        "id",         "group_id",    "parent_id",   "tags",          "serverRegion", "countryIcon",
        "rate",       "nodeIp",      "nodePort",    "nodePwd",       "show",         "sort",
        "created_at", "updated_at",  "type",        "last_check_at", "nodeNo",       "congestionStateLabel",
        "sni",        "foreignHost", "foreignPort", "foreignSni"};
    QCOMPARE(keys, expected);

    // Reading the stored form finds no foreignNodeIp or foreignNodePort, so host and port fall
    // back to the empty default. foreignSni keeps its key and survives.
    ServerEntity expectedBack = node;
    expectedBack.foreignHost = "";
    expectedBack.foreignPort = "";
    QCOMPARE(fromMap<ServerEntity>(stored), expectedBack);
    // serverFromJson reads the same stored form from text and must give the same record.
    QCOMPARE(serverFromJson(toMap(node).dump()), expectedBack);

    // A record with none fields writes nulls and reads back with the read defaults.
    const Json placeholder = toMap(ServerEntity::unavailable("gone"));
    // All 22 keys are written even when every optional field is empty, each as null.
    QCOMPARE(placeholder.size(), 22u);
    QVERIFY(placeholder["nodeIp"].is_null());
    // A written null reads back like an absent key, so the congestion label gets its default
    // again.
    QCOMPARE(fromMap<ServerEntity>(placeholder).congestionStateLabel, std::optional<std::string>("空闲"));
}

void TestRecords::serverToStringHidesPassword() {
    // toString leaves out both the password key and its value; other texts appear as key: "value".
    const std::string text = fromMap<ServerEntity>(parse(fullServer)).toString();
    QVERIFY(text.find("secret-pass") == std::string::npos);
    QVERIFY(text.find("nodePwd") == std::string::npos);
    QVERIFY(text.find("nodeNo: \"N7\"") != std::string::npos);
    QVERIFY(text.find("foreignSni: \"os.example\"") != std::string::npos);
}

void TestRecords::serverUnavailablePlaceholder() {
    // Unlike the read defaults, unavailable leaves every optional text and both lists empty, with
    // id -1 and the given text as the name.
    const ServerEntity node = ServerEntity::unavailable("节点维护中");
    QCOMPARE(node.id, -1);
    QCOMPARE(node.name, std::string("节点维护中"));
    QVERIFY(node.groupId.empty() && node.tags.empty());
    QVERIFY(!node.host && !node.port && !node.nodePwd && !node.nodeNo && !node.sni && !node.foreignHost &&
            !node.foreignPort && !node.foreignSni && !node.congestionStateLabel && !node.lastCheckAt);
}

void TestRecords::serverListKeepsOrder() {
    // Elements keep the array's order; they are not sorted by id.
    const auto nodes = serverEntityFromList(parse(R"([{"id": 3, "serverRegion": "c"}, {"id": 1, "serverRegion": "a"},
        {"id": 2, "serverRegion": "b"}])"));
    QCOMPARE(nodes.size(), 3u);
    QCOMPARE(nodes[0].id, 3);
    QCOMPARE(nodes[1].name, std::string("a"));
    QCOMPARE(nodes[2].id, 2);
}

void TestRecords::serverFromJsonRejectsText() {
    // Empty text, truncated text and a well-formed array all end in DecodeError, so parse failures
    // are reported the same way as wrong shapes.
    QVERIFY_THROWS_EXCEPTION(DecodeError, serverFromJson(""));
    QVERIFY_THROWS_EXCEPTION(DecodeError, serverFromJson("{\"id\": 1, "));
    QVERIFY_THROWS_EXCEPTION(DecodeError, serverFromJson("[]"));
}

void TestRecords::userDefaultsAndRoundTrip() {
    // From an empty object, level defaults to 1, inviteNum to 0, and every text is empty.
    const UserEntity empty = fromMap<UserEntity>(Json::object());
    QCOMPARE(empty.level, 1);
    QCOMPARE(empty.inviteNum, 0);
    QVERIFY(empty.email.empty() && empty.inviteCode.empty() && empty.invitationPageLink.empty() &&
            empty.setMealExpiredTime.empty());

    const UserEntity user = fromMap<UserEntity>(parse(R"({"email": "a@b.c", "level": 0, "inviteCode": "IC",
        "invitationPageLink": "https://x/i", "inviteNum": 4, "setMealExpiredTime": "2027-01-01", "extra": 1})"));
    // An explicit level of 0 is kept, not replaced by the default 1.
    QCOMPARE(user.level, 0);
    // The unknown key "extra" is dropped, and the stored form follows a fixed field order.
    QCOMPARE(QByteArray::fromStdString(toMap(user).dump()),
             QByteArray(R"({"email":"a@b.c","level":0,"inviteCode":"IC","invitationPageLink":"https://x/i",)"
                        R"("inviteNum":4,"setMealExpiredTime":"2027-01-01"})"));
    // Reading the stored form gives the same user back.
    QCOMPARE(fromMap<UserEntity>(toMap(user)), user);
}

void TestRecords::planStoredFormDropsPlanNumber() {
    const PlanEntity plan = fromMap<PlanEntity>(parse(R"({"id": 2, "name": "年卡", "price": "99", "salePrice": "88",
        "monAvgPrice": "¥7.3/月", "setMealNo": "P2", "promoteType": 1, "promoteDesc": "hot"})"));
    // setMealNo is read from the answer's "setMealNo" key.
    QCOMPARE(plan.setMealNo, std::optional<std::string>("P2"));
    // The stored form writes that field as "setmealNo", a key that reading does not take up.
    QCOMPARE(QByteArray::fromStdString(toMap(plan).dump()),
             QByteArray(R"({"id":2,"name":"年卡","price":"99","salePrice":"88","monAvgPrice":"¥7.3/月",)"
                        R"("setmealNo":"P2","promoteType":1,"promoteDesc":"hot"})"));
    // Reading the stored form back therefore leaves setMealNo empty, and the expected record is
    // cleared to match.
    PlanEntity expectedBack = plan;
    expectedBack.setMealNo.reset();
    QCOMPARE(fromMap<PlanEntity>(parse(QByteArray::fromStdString(toMap(plan).dump()))), expectedBack);
}

void TestRecords::payRoundTrip() {
    const PayEntity pay =
        fromMap<PayEntity>(parse(R"({"id": 1, "name": "支付宝", "busiCode": "ALI", "isDefault": 1})"));
    // An absent iconUrl is written as null, and the null reads back as absent, so the record
    // survives the round trip unchanged.
    QCOMPARE(QByteArray::fromStdString(toMap(pay).dump()),
             QByteArray(R"({"id":1,"name":"支付宝","iconUrl":null,"busiCode":"ALI","isDefault":1})"));
    QCOMPARE(fromMap<PayEntity>(parse(QByteArray::fromStdString(toMap(pay).dump()))), pay);
}

void TestRecords::couponDefaultsAndUnkeptFields() {
    // With usable removed it reads as 0, and a null usable reads the same; the other fields still
    // decode from the same text.
    const CouponEntity coupon = fromMap<CouponEntity>(parse(with(fullCoupon, "usable", "")));
    QCOMPARE(coupon.usable, 0);
    QCOMPARE(coupon.memberCouponNo, std::optional<std::string>("M1"));
    QCOMPARE(coupon.thresholdAmount, std::string("10"));
    QCOMPARE(fromMap<CouponEntity>(parse(with(fullCoupon, "usable", "null"))).usable, 0);
    QCOMPARE(fromMap<CouponEntity>(parse(fullCoupon)).usable, 1);
}

void TestRecords::configIgnoresOtherKeys() {
    const ConfigEntity config =
        fromMap<ConfigEntity>(parse(R"({"privacyPolicy": "https://p", "telegramUrl": null, "other": 5})"));
    QCOMPARE(config.privacyPolicy, std::optional<std::string>("https://p"));
    QVERIFY(!config.telegramUrl && !config.termsOfService && !config.websiteUrl);
}

namespace {

// A config with all eight links, used by the key-by-key tables.
const char* const fullConfig = R"({"termsOfService": "t", "privacyPolicy": "p", "commonProblem": "c",
    "popularUrl": "u", "customerServiceUrl": "s", "antiLostLink": "a", "websiteUrl": "w", "telegramUrl": "g"})";

// These overloads render a field by its type: a plain text as it is, an empty optional as
// "(none)", and an integer in decimal.
QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QStringLiteral("(none)");
}

QString text(std::int64_t value) {
    return QString::number(value);
}

// One field of a record decoded from a JSON object, as text; "(none)" for an empty optional.
using FieldReader = std::function<QString(const Json&)>;

// Entity and Member are deduced from the member pointer. The reader decodes the whole record and
// then reads one member, so the rest of the JSON must still decode.
template <typename Entity, typename Member> FieldReader field(Member Entity::*member) {
    return [member](const Json& json) {
        return text(fromMap<Entity>(json).*member);
    };
}

const std::map<QString, FieldReader>& fieldReaders() {
    // Each name is the record, a space, then a word that serves both as the JSON key to set and as
    // the member expected to hold it. std::map keeps the names sorted, so rows are generated in
    // that order.
    static const std::map<QString, FieldReader> readers{
        {u"order orderNo"_qs, field(&MyOrderEntity::orderNo)},
        {u"order setMealName"_qs, field(&MyOrderEntity::setMealName)},
        {u"order setMealNo"_qs, field(&MyOrderEntity::setMealNo)},
        {u"order orderAmount"_qs, field(&MyOrderEntity::orderAmount)},
        {u"order payUrl"_qs, field(&MyOrderEntity::payUrl)},
        {u"order state"_qs, field(&MyOrderEntity::state)},
        {u"order createTime"_qs, field(&MyOrderEntity::createTime)},
        {u"order payTime"_qs, field(&MyOrderEntity::payTime)},
        {u"order currencySymbol"_qs, field(&MyOrderEntity::currencySymbol)},
        {u"device id"_qs, field(&MyDeviceEntity::id)},
        {u"device deviceId"_qs, field(&MyDeviceEntity::deviceId)},
        {u"device deviceName"_qs, field(&MyDeviceEntity::deviceName)},
        {u"device deviceModel"_qs, field(&MyDeviceEntity::deviceModel)},
        {u"device createTime"_qs, field(&MyDeviceEntity::createTime)},
        {u"device updateTime"_qs, field(&MyDeviceEntity::updateTime)},
        {u"coupon amount"_qs, field(&CouponEntity::amount)},
        {u"coupon endTime"_qs, field(&CouponEntity::endTime)},
        {u"coupon memberCouponNo"_qs, field(&CouponEntity::memberCouponNo)},
        {u"coupon couponName"_qs, field(&CouponEntity::couponName)},
        {u"coupon state"_qs, field(&CouponEntity::state)},
        {u"coupon usable"_qs, field(&CouponEntity::usable)},
        {u"coupon thresholdAmount"_qs, field(&CouponEntity::thresholdAmount)},
        {u"config termsOfService"_qs, field(&ConfigEntity::termsOfService)},
        {u"config privacyPolicy"_qs, field(&ConfigEntity::privacyPolicy)},
        {u"config commonProblem"_qs, field(&ConfigEntity::commonProblem)},
        {u"config popularUrl"_qs, field(&ConfigEntity::popularUrl)},
        {u"config customerServiceUrl"_qs, field(&ConfigEntity::customerServiceUrl)},
        {u"config antiLostLink"_qs, field(&ConfigEntity::antiLostLink)},
        {u"config websiteUrl"_qs, field(&ConfigEntity::websiteUrl)},
        {u"config telegramUrl"_qs, field(&ConfigEntity::telegramUrl)},
        {u"notice title"_qs, field(&NoticeEntity::title)},
        {u"notice notice"_qs, field(&NoticeEntity::notice)},
    };
    return readers;
}

// Returns the full JSON of each record named in fieldReaders; at throws for any other name.
const char* baseOf(const QString& record) {
    static const std::map<QString, const char*> bases{{u"order"_qs, fullOrder},
                                                      {u"device"_qs, fullDevice},
                                                      {u"coupon"_qs, fullCoupon},
                                                      {u"config"_qs, fullConfig},
                                                      {u"notice"_qs, R"({"title": "T", "notice": "N"})"}};
    return bases.at(record);
}

} // namespace

void TestRecords::fieldsMapKeyByKey_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    // Each key gets a value of its own, so that a field read from another key shows.
    int serial = 0;
    for (const auto& [name, reader] : fieldReaders()) {
        const QString record = name.section(u' ', 0, 0);
        const QString key = name.section(u' ', 1, 1);
        ++serial;
        // These keys hold integers, so they get 900 + serial as a JSON number instead of a text.
        const bool number = (record == u"order" || record == u"coupon" || record == u"device") &&
                            (key == u"state" || key == u"usable" || key == u"id");
        const QByteArray value =
            number ? QByteArray::number(900 + serial) : "\"v" + QByteArray::number(serial) + "-值\"";
        const QString expected = number ? QString::number(900 + serial) : u"v"_qs + QString::number(serial) + u"-值"_qs;
        QTest::addRow("%s", qPrintable(name)) << record << key << value << expected;
    }
}

void TestRecords::fieldsMapKeyByKey() {
    QFETCH(QString, record);
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    // Only the one key changes and the rest of the base record stays valid. A wrong text therefore
    // means the member was read from another key.
    const QByteArray json = with(baseOf(record), key.toUtf8().constData(), value.constData());
    QCOMPARE(fieldReaders().at(record + u' ' + key)(parse(json)), expected);
}

void TestRecords::nullTextIsEmpty_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // Optional coupon texts: a null reads as an empty optional.
    for (const char* key : {"amount", "endTime", "memberCouponNo"}) {
        QTest::addRow("coupon %s", key) << u"coupon"_qs << QString::fromLatin1(key) << u"(none)"_qs;
    }
    // Every config link is optional, so a null gives "(none)".
    for (const char* key : {"termsOfService", "privacyPolicy", "commonProblem", "popularUrl", "customerServiceUrl",
                            "antiLostLink", "websiteUrl", "telegramUrl"}) {
        QTest::addRow("config %s", key) << u"config"_qs << QString::fromLatin1(key) << u"(none)"_qs;
    }
    // A notice's title and text are plain texts: null reads as an empty text, not as an absent
    // value.
    QTest::newRow("notice title") << u"notice"_qs << u"title"_qs << QString();
    QTest::newRow("notice notice") << u"notice"_qs << u"notice"_qs << QString();
}

void TestRecords::nullTextIsEmpty() {
    QFETCH(QString, record);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const QByteArray json = with(baseOf(record), key.toUtf8().constData(), "null");
    QCOMPARE(fieldReaders().at(record + u' ' + key)(parse(json)), expected);
    // Unkept coupon texts are checked for their type only, and a null passes too.
    if (record == u"coupon") {
        // Both unkept keys are null at once; decoding must not throw, and nothing more is checked.
        fromMap<CouponEntity>(parse(with(with(fullCoupon, "iconUrl", "null").constData(), "rule", "null")));
    }
}

void TestRecords::firstNotice_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("notice");
    // Only the first element is read; the second lacks a notice, and that does not matter.
    QTest::newRow("first of two") << QByteArray(
                                         R"({"code":200,"data":[{"title":"维护","notice":"今晚"},{"title":"x"}]})")
                                  << true << u"维护"_qs << u"今晚"_qs;
    QTest::newRow("null title") << QByteArray(R"({"data":[{"title":null,"notice":"正文"}]})") << true << QString()
                                << u"正文"_qs;
    QTest::newRow("null notice") << QByteArray(R"({"data":[{"title":"标题","notice":null}]})") << true << u"标题"_qs
                                 << QString();
    // An element with no keys still yields a notice with empty texts.
    QTest::newRow("empty element") << QByteArray(R"({"data":[{}]})") << true << QString() << QString();
    // An empty, null or missing data gives no notice rather than an error.
    QTest::newRow("empty list") << QByteArray(R"({"data":[]})") << false << QString() << QString();
    QTest::newRow("null data") << QByteArray(R"({"success":false,"data":null})") << false << QString() << QString();
    QTest::newRow("no data") << QByteArray(R"({"code":500,"msg":"x"})") << false << QString() << QString();
}

void TestRecords::firstNotice() {
    QFETCH(QByteArray, body);
    QFETCH(bool, found);
    QFETCH(QString, title);
    QFETCH(QString, notice);
    // firstNoticeOf takes the whole answer and looks in its "data" member.
    const std::optional<NoticeEntity> first = firstNoticeOf(parse(body));
    QCOMPARE(first.has_value(), found);
    if (found) {
        QCOMPARE(QString::fromStdString(first->title), title);
        QCOMPARE(QString::fromStdString(first->notice), notice);
    }
    // Runs in every row: a numeric title, or an element that is not an object, throws DecodeError
    // instead of yielding no notice.
    QVERIFY_THROWS_EXCEPTION(DecodeError, firstNoticeOf(parse(R"({"data":[{"title":5}]})")));
    QVERIFY_THROWS_EXCEPTION(DecodeError, firstNoticeOf(parse(R"({"data":["text"]})")));
}

// The one reading of "did the service say yes" in the "success" format: a refusal carries its words, an answer of
// another shape is a malformed answer and never passes for a refusal.
void TestRecords::anAnswerIsAcceptedOnlyWithABooleanSuccess_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("outcome"); // 1 accepted, 0 refused, -1 malformed
    QTest::newRow("true") << QByteArray(R"({"success": true})") << 1;
    QTest::newRow("false") << QByteArray(R"({"success": false, "msg": "no"})") << 0;
    QTest::newRow("missing") << QByteArray(R"({"code": 500, "msg": "oops"})") << -1;
    QTest::newRow("text") << QByteArray(R"({"success": "true"})") << -1;
    QTest::newRow("null") << QByteArray(R"({"success": null})") << -1;
    QTest::newRow("not an object") << QByteArray("[]") << -1;
}

void TestRecords::anAnswerIsAcceptedOnlyWithABooleanSuccess() {
    QFETCH(QByteArray, body);
    QFETCH(int, outcome);
    const auto json = nlohmann::ordered_json::parse(body.toStdString());
    if (outcome < 0) {
        // A malformed answer throws DecodeError, while a false success throws ServiceRefusal, so
        // the two are told apart by exception type.
        QVERIFY_THROWS_EXCEPTION(DecodeError, Envelope::accepted(json, "answer"));
    } else if (outcome == 0) {
        QVERIFY_THROWS_EXCEPTION(ServiceRefusal, Envelope::accepted(json, "answer"));
    } else {
        // Only a boolean true yields an envelope, and its success is true.
        QCOMPARE(Envelope::accepted(json, "answer").success, true);
    }
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRecords)
#include "records_test.moc"
