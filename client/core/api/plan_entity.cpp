#include "plan_entity.h"

#include "core/api/json_fields.h"

namespace {
constexpr const char* what = "PlanEntity";
}

PlanEntity PlanEntity::fromMap(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    PlanEntity plan;
    plan.id = requiredInteger(map, "id", what);
    plan.name = requiredText(map, "name", what);
    plan.price = optionalText(map, "price", what);
    plan.salePrice = optionalText(map, "salePrice", what);
    plan.monAvgPrice = optionalText(map, "monAvgPrice", what);
    plan.setMealNo = optionalText(map, "setMealNo", what);
    plan.promoteType = optionalInteger(map, "promoteType", what);
    plan.promoteDesc = optionalText(map, "promoteDesc", what);
    return plan;
}

PlanEntity::Json PlanEntity::toMap() const {
    using jsonfield::orNull;
    Json map = Json::object();
    map["id"] = id;
    map["name"] = name;
    map["price"] = orNull(price);
    map["salePrice"] = orNull(salePrice);
    map["monAvgPrice"] = orNull(monAvgPrice);
    map["setmealNo"] = orNull(setMealNo);
    map["promoteType"] = orNull(promoteType);
    map["promoteDesc"] = orNull(promoteDesc);
    return map;
}

std::string PlanEntity::toJson() const {
    return toMap().dump();
}

std::vector<PlanEntity> planEntityFromList(const nlohmann::ordered_json& list) {
    return jsonfield::listFrom<PlanEntity>(list, "plan list");
}
