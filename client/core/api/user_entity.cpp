/*
 * Reads the user record from a JSON object of the service or the store, and writes it back as an
 * object. toMap writes every field as a value, never null, and fromMap reads the same six keys, so
 * a record comes back unchanged from a round trip.
 */
#include "user_entity.h"

#include "core/api/record_json.h"
#include "core/api/json_fields.h"

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* what = "UserEntity";
} // namespace

template <> UserEntity fromMap<UserEntity>(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    UserEntity user;
    user.email = optionalText(map, "email", what).value_or("");
    user.inviteCode = optionalText(map, "inviteCode", what).value_or("");
    user.invitationPageLink = optionalText(map, "invitationPageLink", what).value_or("");
    user.inviteNum = optionalInteger(map, "inviteNum", what).value_or(0);
    user.level = optionalInteger(map, "level", what).value_or(1);
    user.setMealExpiredTime = optionalText(map, "setMealExpiredTime", what).value_or("");
    return user;
}

Json toMap(const UserEntity& user) {
    // The key order here differs from the reader's, which does not matter because the reader looks
    // keys up by name.
    Json map = Json::object();
    map["email"] = user.email;
    map["level"] = user.level;
    map["inviteCode"] = user.inviteCode;
    map["invitationPageLink"] = user.invitationPageLink;
    map["inviteNum"] = user.inviteNum;
    map["setMealExpiredTime"] = user.setMealExpiredTime;
    return map;
}
