/*
 * Reads one plan from a JSON object, with id and name required and the six others optional, writes
 * it back to an object, and reads a list through listFrom, labelled "plan list".
 */
#include "plan_entity.h"

#include "core/api/record_json.h"
#include "core/api/json_fields.h"

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* what = "PlanEntity";
} // namespace

template <> PlanEntity fromMap<PlanEntity>(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    PlanEntity plan;
    plan.id = requiredInteger(map, "id", what);
    plan.name = requiredText(map, "name", what);
    plan.price = optionalText(map, "price", what);
    plan.salePrice = optionalText(map, "salePrice", what);
    plan.monAvgPrice = optionalText(map, "monAvgPrice", what);
    plan.setMealNo = optionalText(map, "setMealNo", what);
    // promoteType is the only optional integer; the prices stay text as received.
    plan.promoteType = optionalInteger(map, "promoteType", what);
    plan.promoteDesc = optionalText(map, "promoteDesc", what);
    return plan;
}

Json toMap(const PlanEntity& plan) {
    using jsonfield::orNull;
    Json map = Json::object();
    map["id"] = plan.id;
    map["name"] = plan.name;
    map["price"] = orNull(plan.price);
    map["salePrice"] = orNull(plan.salePrice);
    map["monAvgPrice"] = orNull(plan.monAvgPrice);
    // This is the spelling that buy also sends to the service, not the setMealNo that fromMap
    // reads.
    map["setmealNo"] = orNull(plan.setMealNo);
    map["promoteType"] = orNull(plan.promoteType);
    map["promoteDesc"] = orNull(plan.promoteDesc);
    return map;
}

std::vector<PlanEntity> planEntityFromList(const Json& list) {
    return jsonfield::listFrom<PlanEntity>(list, "plan list");
}
