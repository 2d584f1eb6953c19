/*
 * Reads one payment method from a JSON object, with id and name required and the other three
 * optional, writes it back to an object under the same keys, and reads a list through listFrom,
 * labelled "payment method list".
 */
#include "pay_entity.h"

#include "core/api/record_json.h"
#include "core/api/json_fields.h"

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* what = "PayEntity";
} // namespace

template <> PayEntity fromMap<PayEntity>(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    PayEntity pay;
    pay.id = requiredInteger(map, "id", what);
    pay.name = requiredText(map, "name", what);
    pay.iconUrl = optionalText(map, "iconUrl", what);
    pay.busiCode = optionalText(map, "busiCode", what);
    pay.isDefault = optionalInteger(map, "isDefault", what);
    return pay;
}

// Every member is written under the key fromMap reads, the optional ones through orNull, so a
// written method reads back as the same record.
Json toMap(const PayEntity& method) {
    using jsonfield::orNull;
    Json map = Json::object();
    map["id"] = method.id;
    map["name"] = method.name;
    map["iconUrl"] = orNull(method.iconUrl);
    map["busiCode"] = orNull(method.busiCode);
    map["isDefault"] = orNull(method.isDefault);
    return map;
}

std::vector<PayEntity> payEntityFromList(const Json& list) {
    return jsonfield::listFrom<PayEntity>(list, "payment method list");
}
