// The decoder of the service's JSON answers: what it builds, and the limits that refuse an answer.
#include <QtTest>

#include "core/api/http_answer.h"
#include "core/base/errors.h"

using Json = nlohmann::ordered_json;

// QtTest runs each slot once per row that its "_data" twin adds. QFETCH reads that row's column by
// name, so the column names and types must match between each pair.
class JsonDecodeTest : public QObject {
    Q_OBJECT
private slots:
    void buildsTheDocument_data();
    void buildsTheDocument();
    void laterDuplicateMemberWins_data();
    void laterDuplicateMemberWins();
    void limitsAreRefused_data();
    void limitsAreRefused();
    void largeAnswerOfSmallObjects();
};

namespace {

// Joins count copies of item with separator between them: repeated("0", 3) is "0,0,0", and a count
// of zero gives an empty text. The reservation is an upper bound on the length.
QByteArray repeated(const QByteArray& item, qint64 count, const QByteArray& separator = ",") {
    QByteArray text;
    text.reserve(item.size() * count + separator.size() * count);
    for (qint64 i = 0; i < count; ++i) {
        text += (i == 0 ? QByteArray() : separator) + item;
    }
    return text;
}

// Writes depth opening brackets, then as many closing ones. So nested(3) is "[[[]]]": depth
// arrays, each holding the next, with the innermost empty.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// {"k0":0,...,"k<count-1>":<count-1>}, then `extra` members.
QByteArray objectWithMembers(int count, const QByteArray& extra = {}) {
    // extra is appended right after the last member, so it must bring its own leading comma. For
    // example, objectWithMembers(2, ",\"x\":1") gives {"k0":0,"k1":1,"x":1}.
    QByteArray text = "{";
    for (int i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ",") + QByteArray("\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    return text + extra + '}';
}

} // namespace

void JsonDecodeTest::buildsTheDocument_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("object keeps member order") << QByteArray(R"({"b":1,"a":[2,{"c":null}],"d":"东"})");
    // Covers a negative integer, the largest unsigned 64-bit value and a fraction. The dumps
    // differ if the decoder stores any of them as another kind of number.
    QTest::newRow("scalars") << QByteArray(R"([true,false,null,-1,18446744073709551615,1.5,"x"])");
    QTest::newRow("empty containers") << QByteArray(R"({"a":{},"b":[],"c":[[],{}]})");
    QTest::newRow("a text alone") << QByteArray(R"("plain")");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so a decoder that read it
    // as a double would dump a different number.
    QTest::newRow("a number alone") << QByteArray("9007199254740993");
    QTest::newRow("large object") << objectWithMembers(100);
    QTest::newRow("objects in an object") << QByteArray(R"({"a":{"b":{"c":1},"d":2},"e":3})");
}

// The same document as nlohmann's own parser builds.
void JsonDecodeTest::buildsTheDocument() {
    // Comparing dumps of ordered_json checks member order, nesting and number kinds at once, since
    // each of them shows in the dumped text.
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(decodeJson(text).dump()),
             QByteArray::fromStdString(Json::parse(text.constBegin(), text.constEnd()).dump()));
}

void JsonDecodeTest::laterDuplicateMemberWins_data() {
    QTest::addColumn<int>("members");
    QTest::newRow("small object") << 3;
    QTest::newRow("indexed object") << 40;
}

void JsonDecodeTest::laterDuplicateMemberWins() {
    QFETCH(int, members);
    // The text holds k1 three times: the original 1, then "again", then "last".
    const QByteArray text = objectWithMembers(members, R"(,"k1":"again","k1":"last")");
    const Json decoded = decodeJson(text);
    // Duplicates replace the member rather than add one, so the size stays at members. Both 3 and
    // 40 members must behave alike.
    QCOMPARE(int(decoded.size()), members);
    QCOMPARE(decoded.at("k1"), Json("last"));
    // The replaced member keeps the place where it first appeared, so the first key is still k0.
    QCOMPARE(decoded.begin().key(), std::string("k0"));
    QCOMPARE(decoded.dump(), Json::parse(text.constBegin(), text.constEnd()).dump());
}

void JsonDecodeTest::limitsAreRefused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("refused");
    const QByteArray zero = "0";
    // Refusal starts exactly one level past JsonLimits::maxDepth arrays.
    QTest::newRow("deepest allowed") << nested(JsonLimits::maxDepth) << false;
    QTest::newRow("one level deeper") << nested(JsonLimits::maxDepth + 1) << true;
    QTest::newRow("far too deep") << nested(100000) << true;
    // maxValues - 1 zeros plus the enclosing array make exactly maxValues values, the most
    // allowed. One more zero crosses the limit.
    QTest::newRow("most values allowed") << "[" + repeated(zero, JsonLimits::maxValues - 1) + "]" << false;
    QTest::newRow("one value more") << "[" + repeated(zero, JsonLimits::maxValues) + "]" << true;
    // Each {"a":0} counts at least the object and its 0. So maxValues / 2 of them plus the outer
    // array pass the limit, although the array has only half as many elements.
    QTest::newRow("too many in objects") << "[" + repeated("{\"a\":0}", JsonLimits::maxValues / 2) + "]" << true;
    QTest::newRow("truncated") << QByteArray(R"({"success": tr)") << true;
    QTest::newRow("trailing text") << QByteArray("{} x") << true;
    // The byte 0xff never occurs in UTF-8, so the string is refused even though the JSON structure
    // is whole.
    QTest::newRow("invalid UTF-8") << QByteArray("[\"\xff\"]") << true;
    QTest::newRow("empty") << QByteArray() << true;
}

void JsonDecodeTest::limitsAreRefused() {
    QFETCH(QByteArray, text);
    QFETCH(bool, refused);
    if (refused) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, decodeJson(text));
    } else {
        // Accepted rows only need a usable document; what it contains is checked by
        // buildsTheDocument.
        QVERIFY(!decodeJson(text).is_discarded());
    }
}

// A megabyte of small objects, the shape of the service's lists, decodes whole (the time it takes is bench/'s).
void JsonDecodeTest::largeAnswerOfSmallObjects() {
    const QByteArray item = R"({"id":12345,"name":"节点","ok":true})";
    // The item is 38 bytes in UTF-8, because each of the two characters takes three. So count is
    // 1048576 / 38 = 27594, and the whole text is about a megabyte.
    const qint64 count = (1 << 20) / item.size();
    const Json decoded = decodeJson("[" + repeated(item, count) + "]");
    QCOMPARE(qint64(decoded.size()), count);
    // Checking the last element shows that decoding did not stop early and that multi-byte text
    // survives to the end.
    QCOMPARE(decoded.back().at("name"), Json("节点"));
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(JsonDecodeTest)
#include "json_decode_test.moc"
