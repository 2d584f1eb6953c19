// One advert of the home screen's banner ("/advert/list"): its picture and where a click leads. Immutable value.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct BannerEntity {
    using Json = nlohmann::ordered_json;

    std::string imgUrl;
    std::string jumpUrl;

    // The adverts of an answer that says yes with "code" 200; none for any other answer. A member that is not
    // text reads as empty, so that one odd advert does not hide the others.
    static std::vector<BannerEntity> listOf(const Json& body);

    bool operator==(const BannerEntity&) const = default;
};
