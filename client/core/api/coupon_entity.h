// One coupon held by the user. Immutable value with no serialised form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct CouponEntity {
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

    bool operator==(const CouponEntity&) const = default;
};
