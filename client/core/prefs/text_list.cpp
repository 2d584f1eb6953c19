/*
 * Converts between a JSON array of strings and a vector of std::string. decode checks every
 * element before copying any, so ["a", 1] gives none rather than a partial list.
 */
#include "text_list.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace TextList {

using Json = nlohmann::ordered_json;

std::optional<std::vector<std::string>> decode(const QString& stored) {
    // Text that is not JSON parses to a discarded value, which is_array rejects.
    const Json list = Json::parse(stored.toStdString(), nullptr, false);
    const bool isList =
        list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& text) { return text.is_string(); });
    if (!isList) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const Json& text : list) {
        texts.push_back(text.get<std::string>());
    }
    return texts;
}

QString encode(const std::vector<std::string>& texts) {
    return QString::fromStdString(Json(texts).dump());
}

} // namespace TextList
