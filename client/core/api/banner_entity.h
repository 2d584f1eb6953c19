// One advert of the home screen's banner ("/advert/list"): its picture and where a click leads. Immutable value.
#pragma once

#include <string>

struct BannerEntity {
    std::string imgUrl;
    std::string jumpUrl;

    bool operator==(const BannerEntity&) const = default;
};
