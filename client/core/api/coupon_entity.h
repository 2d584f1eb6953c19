// One coupon held by the user. Immutable value with no serialised form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct CouponEntity {
    using Json = nlohmann::ordered_json;
    using Text = std::optional<std::string>;

    Text amount;
    Text endTime;
    // Sent as "couponNos" with an order.
    Text memberCouponNo;
    std::string couponName;
    // 1 to 5.
    std::int64_t state = 0;
    // 1: usable with the plan for which the list was fetched.
    std::int64_t usable = 0;
    std::string thresholdAmount;

    // Also checks the types of "iconUrl", "rule" and "couponNo", which it does not keep.
    // Throws DecodeError when a required key is missing or any present value has the wrong JSON type.
    static CouponEntity fromMap(const Json& map);

    bool operator==(const CouponEntity&) const = default;
};

std::vector<CouponEntity> couponEntityFromList(const nlohmann::ordered_json& list);
