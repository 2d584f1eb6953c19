#include "banner_entity.h"

#include "core/api/envelope.h"

namespace {

std::string textOr(const BannerEntity::Json& object, const char* key) {
    const auto field = object.find(key);
    return field != object.end() && field->is_string() ? field->get<std::string>() : std::string();
}

} // namespace

std::vector<BannerEntity> BannerEntity::listOf(const Json& body) {
    std::vector<BannerEntity> adverts;
    if (!Envelope::codeAccepted(body)) {
        return adverts;
    }
    const auto data = body.find("data");
    if (data == body.end() || !data->is_array()) {
        return adverts;
    }
    for (const Json& item : *data) {
        if (item.is_object()) {
            adverts.push_back({textOr(item, "imgUrl"), textOr(item, "jumpUrl")});
        } else {
            adverts.push_back({});
        }
    }
    return adverts;
}
