// One payment method (from "paySettingList"). Immutable value; its JSON object (record_json.h) reads back as itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PayEntity {
    using Text = std::optional<std::string>;

    std::int64_t id = 0;
    std::string name;
    Text iconUrl;
    // Sent with an order.
    Text busiCode;
    // 1 marks the method preselected.
    std::optional<std::int64_t> isDefault;

    bool operator==(const PayEntity&) const = default;
};
