// The home screen's notice: the first element of the "/notice/list" answer's "data". Immutable value.
#pragma once

#include <string>

struct NoticeEntity {
    std::string title;
    std::string notice;

    bool operator==(const NoticeEntity&) const = default;
};
