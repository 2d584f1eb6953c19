// One device logged in to the account. Immutable value; every key is required.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct MyDeviceEntity {
    using Json = nlohmann::ordered_json;

    std::int64_t id = 0;
    // What each client sends as "deviceId"; the unbind call takes it.
    std::string deviceId;
    std::string deviceName;
    std::string deviceModel;
    std::string createTime;
    std::string updateTime;

    // Throws DecodeError when any key is missing, null or of the wrong JSON type.
    static MyDeviceEntity fromMap(const Json& map);

    bool operator==(const MyDeviceEntity&) const = default;
};

std::vector<MyDeviceEntity> myDeviceEntityFromList(const nlohmann::ordered_json& list);
