#include "my_device_entity.h"

#include "core/api/json_fields.h"

namespace {
constexpr const char* what = "MyDeviceEntity";
}

MyDeviceEntity MyDeviceEntity::fromMap(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    MyDeviceEntity device;
    device.id = requiredInteger(map, "id", what);
    device.deviceId = requiredText(map, "deviceId", what);
    device.deviceName = requiredText(map, "deviceName", what);
    device.deviceModel = requiredText(map, "deviceModel", what);
    device.createTime = requiredText(map, "createTime", what);
    device.updateTime = requiredText(map, "updateTime", what);
    return device;
}

std::vector<MyDeviceEntity> myDeviceEntityFromList(const nlohmann::ordered_json& list) {
    return jsonfield::listFrom<MyDeviceEntity>(list, "device list");
}
