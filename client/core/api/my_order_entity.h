// One order of the user. Immutable value; every key is required.
#pragma once

#include <cstdint>
#include <string>

struct MyOrderEntity {
    std::string orderNo;
    std::string setMealName;
    std::string setMealNo;
    std::string orderAmount;
    // Absolute, relative to the API base address, or empty.
    std::string payUrl;
    // 1 and 2 await payment, 3 is paid.
    std::int64_t state = 0;
    std::string createTime;
    std::string payTime;
    std::string currencySymbol;

    bool operator==(const MyOrderEntity&) const = default;
};
