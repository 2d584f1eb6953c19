// The JSON forms of the records: each read from a JSON object of the service's answers or of the preference store,
// and the stored ones written. Internal to core/api and core/prefs: only their .cpp files (and the tests) include
// it, so that no screen compiles against the JSON library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/banner_entity.h"
#include "core/api/config_entity.h"
#include "core/api/coupon_entity.h"
#include "core/api/json_fields.h"
#include "core/api/my_device_entity.h"
#include "core/api/my_order_entity.h"
#include "core/api/notice_entity.h"
#include "core/api/pay_entity.h"
#include "core/api/plan_entity.h"
#include "core/api/server_entity.h"
#include "core/api/user_entity.h"

// A record from its JSON object; defined for each record below.
template <typename Record> Record fromMap(const nlohmann::ordered_json& map);

// Absent or null keys are none; a value other than text throws DecodeError.
template <> ConfigEntity fromMap<ConfigEntity>(const nlohmann::ordered_json& map);
// Also checks the types of "iconUrl", "rule" and "couponNo", which it does not keep.
// Throws DecodeError when a required key is missing or any present value has the wrong JSON type.
template <> CouponEntity fromMap<CouponEntity>(const nlohmann::ordered_json& map);
// Throws DecodeError when any key is missing, null or of the wrong JSON type.
template <> MyDeviceEntity fromMap<MyDeviceEntity>(const nlohmann::ordered_json& map);
// Throws DecodeError when any key is missing, null or of the wrong JSON type.
template <> MyOrderEntity fromMap<MyOrderEntity>(const nlohmann::ordered_json& map);
// An absent or null "title" or "notice" is empty text: a notice with a blank line is still a notice, not a failed
// call. A value other than text throws DecodeError.
template <> NoticeEntity fromMap<NoticeEntity>(const nlohmann::ordered_json& map);
// Throws DecodeError when "id" or "name" is missing or any present value has the wrong JSON type.
template <> PayEntity fromMap<PayEntity>(const nlohmann::ordered_json& map);
// Throws DecodeError when "id" or "name" is missing or any present value has the wrong JSON type.
template <> PlanEntity fromMap<PlanEntity>(const nlohmann::ordered_json& map);
// Throws DecodeError when "id" or "serverRegion" is missing or any present value has the wrong JSON type.
template <> ServerEntity fromMap<ServerEntity>(const nlohmann::ordered_json& map);
// Absent or null keys take the record's defaults; a value of another JSON type throws DecodeError.
template <> UserEntity fromMap<UserEntity>(const nlohmann::ordered_json& map);

// A node from a JSON object text (the connect call's decrypted answer), then fromMap.
ServerEntity serverFromJson(const std::string& json);

// The JSON objects written: fromMap reads them back, except where the record's header says otherwise.
nlohmann::ordered_json toMap(const PayEntity& method);
nlohmann::ordered_json toMap(const PlanEntity& plan);
// The twenty-two stored keys, nulls included, in their fixed order.
nlohmann::ordered_json toMap(const ServerEntity& node);
nlohmann::ordered_json toMap(const UserEntity& user);
// The form kept in the preference store: toMap without "nodePwd". Nothing reads a password back from the store
// (each connect fetches fresh credentials), so it is never written to disk.
nlohmann::ordered_json toStoredMap(const ServerEntity& node);

// The adverts of an answer that says yes with "code" 200; none for any other answer. A member that is not text
// reads as empty, so that one odd advert does not hide the others.
std::vector<BannerEntity> bannersOf(const nlohmann::ordered_json& body);
// The first notice of the answer; none when "data" is absent, null, not an array or empty.
std::optional<NoticeEntity> firstNoticeOf(const nlohmann::ordered_json& body);

// Each element of a JSON array read with fromMap; DecodeError when the value is not an array of such objects.
std::vector<CouponEntity> couponEntityFromList(const nlohmann::ordered_json& list);
std::vector<MyDeviceEntity> myDeviceEntityFromList(const nlohmann::ordered_json& list);
std::vector<MyOrderEntity> myOrderEntityFromList(const nlohmann::ordered_json& list);
std::vector<PayEntity> payEntityFromList(const nlohmann::ordered_json& list);
std::vector<PlanEntity> planEntityFromList(const nlohmann::ordered_json& list);
std::vector<ServerEntity> serverEntityFromList(const nlohmann::ordered_json& list);

namespace jsonfield {

// Converts each element (which must be an object) of a JSON array with `fromMap`, keeping the order.
template <typename Entity> std::vector<Entity> listFrom(const nlohmann::ordered_json& array, const char* what) {
    requireArray(array, what);
    std::vector<Entity> entities;
    entities.reserve(array.size());
    for (const nlohmann::ordered_json& element : array) {
        entities.push_back(fromMap<Entity>(element));
    }
    return entities;
}

} // namespace jsonfield
