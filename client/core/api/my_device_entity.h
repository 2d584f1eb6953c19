// One device logged in to the account. Immutable value; every key is required.
#pragma once

#include <cstdint>
#include <string>

struct MyDeviceEntity {
    std::int64_t id = 0;
    // What each client sends as "deviceId"; the unbind call takes it.
    std::string deviceId;
    std::string deviceName;
    std::string deviceModel;
    std::string createTime;
    std::string updateTime;

    bool operator==(const MyDeviceEntity&) const = default;
};
