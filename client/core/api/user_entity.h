// The user record from "/user/info", also its stored form in the preference store. Immutable value.
#pragma once

#include <cstdint>
#include <string>

struct UserEntity {
    std::string email;
    std::string inviteCode;
    std::string invitationPageLink;
    std::int64_t inviteNum = 0;
    // 0: not a member; an absent level reads as a member.
    std::int64_t level = 1;
    std::string setMealExpiredTime;

    bool operator==(const UserEntity&) const = default;
};
