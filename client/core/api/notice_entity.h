// The home screen's notice: the first element of the "/notice/list" answer's "data". Immutable value.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct NoticeEntity {
    using Json = nlohmann::ordered_json;

    std::string title;
    std::string notice;

    // An absent or null "title" or "notice" is empty text: a notice with a blank line is still a notice, not a
    // failed call. A value other than text throws DecodeError.
    static NoticeEntity fromMap(const Json& map);
    // The first notice of the answer; none when "data" is absent, null, not an array or empty.
    static std::optional<NoticeEntity> firstOf(const Json& body);

    bool operator==(const NoticeEntity&) const = default;
};
