// One membership plan (from "setMealList"). Immutable value. The plan number is read from "setMealNo" but
// written as "setmealNo", so a plan written and read back (record_json.h) has no plan number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PlanEntity {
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

    bool operator==(const PlanEntity&) const = default;
};
