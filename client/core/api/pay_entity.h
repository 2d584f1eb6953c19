// One payment method (from "paySettingList"). Immutable value; toMap and fromMap round-trip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct PayEntity {
    using Json = nlohmann::ordered_json;
    using Text = std::optional<std::string>;

    std::int64_t id = 0;
    std::string name;
    Text iconUrl;
    // Sent with an order.
    Text busiCode;
    // 1 marks the method preselected.
    std::optional<std::int64_t> isDefault;

    // Throws DecodeError when "id" or "name" is missing or any present value has the wrong JSON type.
    static PayEntity fromMap(const Json& map);
    Json toMap() const;
    std::string toJson() const;

    bool operator==(const PayEntity&) const = default;
};

std::vector<PayEntity> payEntityFromList(const nlohmann::ordered_json& list);
