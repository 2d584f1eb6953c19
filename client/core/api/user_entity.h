// The user record from "/user/info", also its stored form in the preference store. Immutable value.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct UserEntity {
    using Json = nlohmann::ordered_json;

    std::string email;
    std::string inviteCode;
    std::string invitationPageLink;
    std::int64_t inviteNum = 0;
    // 0: not a member; an absent level reads as a member.
    std::int64_t level = 1;
    std::string setMealExpiredTime;

    // Absent or null keys take the defaults above; a value of another JSON type throws DecodeError.
    static UserEntity fromMap(const Json& map);
    Json toMap() const;
    std::string toJson() const;

    bool operator==(const UserEntity&) const = default;
};
