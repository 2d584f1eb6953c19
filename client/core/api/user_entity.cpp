#include "user_entity.h"

#include "core/api/json_fields.h"

namespace {
constexpr const char* what = "UserEntity";
}

UserEntity UserEntity::fromMap(const Json& map) {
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

UserEntity::Json UserEntity::toMap() const {
    Json map = Json::object();
    map["email"] = email;
    map["level"] = level;
    map["inviteCode"] = inviteCode;
    map["invitationPageLink"] = invitationPageLink;
    map["inviteNum"] = inviteNum;
    map["setMealExpiredTime"] = setMealExpiredTime;
    return map;
}

std::string UserEntity::toJson() const {
    return toMap().dump();
}
