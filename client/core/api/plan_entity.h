// One membership plan (from "setMealList"). Immutable value. The plan number is read from "setMealNo" but
// written as "setmealNo", so a plan written with toJson and read back with fromMap has no plan number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct PlanEntity {
    using Json = nlohmann::ordered_json;
    using Text = std::optional<std::string>;

    std::int64_t id = 0;
    std::string name;
    Text price;
    Text salePrice;
    // A currency symbol, a decimal number, "/" and a unit.
    Text monAvgPrice;
    Text setMealNo;
    std::optional<std::int64_t> promoteType;
    Text promoteDesc;

    // Throws DecodeError when "id" or "name" is missing or any present value has the wrong JSON type.
    static PlanEntity fromMap(const Json& map);
    Json toMap() const;
    std::string toJson() const;

    bool operator==(const PlanEntity&) const = default;
};

std::vector<PlanEntity> planEntityFromList(const nlohmann::ordered_json& list);
