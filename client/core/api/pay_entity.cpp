#include "pay_entity.h"

#include "core/api/json_fields.h"

namespace {
constexpr const char* what = "PayEntity";
}

PayEntity PayEntity::fromMap(const Json& map) {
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

PayEntity::Json PayEntity::toMap() const {
    using jsonfield::orNull;
    Json map = Json::object();
    map["id"] = id;
    map["name"] = name;
    map["iconUrl"] = orNull(iconUrl);
    map["busiCode"] = orNull(busiCode);
    map["isDefault"] = orNull(isDefault);
    return map;
}

std::string PayEntity::toJson() const {
    return toMap().dump();
}

std::vector<PayEntity> payEntityFromList(const nlohmann::ordered_json& list) {
    return jsonfield::listFrom<PayEntity>(list, "payment method list");
}
