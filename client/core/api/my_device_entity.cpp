/*
 * Reads one device record from a JSON object, all six keys through the jsonfield required readers
 * with the label "MyDeviceEntity", and a list of such records through listFrom, labelled "device
 * list".
 */
#include "my_device_entity.h"

#include "core/api/record_json.h"
#include "core/api/json_fields.h"

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* what = "MyDeviceEntity";
} // namespace

template <> MyDeviceEntity fromMap<MyDeviceEntity>(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    MyDeviceEntity device;
    // id is the only integer member; the other five are read as text, the times included.
    device.id = requiredInteger(map, "id", what);
    device.deviceId = requiredText(map, "deviceId", what);
    device.deviceName = requiredText(map, "deviceName", what);
    device.deviceModel = requiredText(map, "deviceModel", what);
    device.createTime = requiredText(map, "createTime", what);
    device.updateTime = requiredText(map, "updateTime", what);
    return device;
}

std::vector<MyDeviceEntity> myDeviceEntityFromList(const Json& list) {
    return jsonfield::listFrom<MyDeviceEntity>(list, "device list");
}
