// Typed reads of JSON object members for the records: a present value of the wrong type is a DecodeError,
// naming the record and the key; an absent key or a null is "none" for the optional reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace jsonfield {

using Json = nlohmann::ordered_json;

// Throws DecodeError unless `value` is a JSON object; `what` names the record in the message.
const Json& requireObject(const Json& value, const char* what);
// Throws DecodeError unless `value` is a JSON array.
const Json& requireArray(const Json& value, const char* what);

std::optional<std::string> optionalText(const Json& map, const char* key, const char* what);
std::optional<std::int64_t> optionalInteger(const Json& map, const char* key, const char* what);
// Absent or null gives an empty list; every element must be text.
std::vector<std::string> optionalTextList(const Json& map, const char* key, const char* what);

std::string requiredText(const Json& map, const char* key, const char* what);
std::int64_t requiredInteger(const Json& map, const char* key, const char* what);

// A none value written as null.
template <typename T> Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace jsonfield
