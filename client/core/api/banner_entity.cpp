/*
 * Turns a banner-list answer into adverts. An answer without "code" 200, or whose "data" is not an
 * array, gives an empty list; a field that is missing or not text becomes an empty string.
 */
#include "banner_entity.h"

#include "core/api/record_json.h"
#include "core/api/envelope.h"

namespace {

using Json = nlohmann::ordered_json;

std::string textOr(const Json& object, const char* key) {
    const auto field = object.find(key);
    return field != object.end() && field->is_string() ? field->get<std::string>() : std::string();
}

} // namespace

std::vector<BannerEntity> bannersOf(const Json& body) {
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
