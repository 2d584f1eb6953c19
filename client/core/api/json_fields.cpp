/*
 * Reads typed members out of decoded JSON objects and throws DecodeError naming the record and key
 * on a mismatch. The optional readers use present, so an absent key and a null are treated alike.
 * The required readers build on them and turn "none" into an error, and fail formats every
 * message, e.g. what "Advert", key "id", expected "an integer" gives: Advert: "id" must be an
 * integer.
 */
#include "json_fields.h"

#include "core/base/errors.h"

namespace jsonfield {

namespace {

[[noreturn]] void fail(const char* what, const char* key, const char* expected) {
    throw DecodeError(std::string(what) + ": \"" + key + "\" must be " + expected);
}

// A member that holds JSON null counts as absent, so an optional read gives none and a required
// read fails.
const Json* present(const Json& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// An unsigned value above INT64_MAX, e.g. 2^63, is refused so that get<int64_t> cannot wrap it to
// a negative number; floating values such as 1.0 are refused as well.
bool isInteger(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
    }
    return value.is_number_integer();
}

} // namespace

const Json& requireObject(const Json& value, const char* what) {
    if (!value.is_object()) {
        throw DecodeError(std::string(what) + ": expected a JSON object");
    }
    return value;
}

const Json& requireArray(const Json& value, const char* what) {
    if (!value.is_array()) {
        throw DecodeError(std::string(what) + ": expected a JSON array");
    }
    return value;
}

std::optional<std::string> optionalText(const Json& map, const char* key, const char* what) {
    const Json* value = present(map, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        fail(what, key, "text");
    }
    return value->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const Json& map, const char* key, const char* what) {
    const Json* value = present(map, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!isInteger(*value)) {
        fail(what, key, "an integer");
    }
    return value->get<std::int64_t>();
}

std::vector<std::string> optionalTextList(const Json& map, const char* key, const char* what) {
    const Json* value = present(map, key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_array()) {
        fail(what, key, "an array of texts");
    }
    std::vector<std::string> texts;
    // The first element that is not text rejects the whole list; no partial list is returned.
    for (const Json& element : *value) {
        if (!element.is_string()) {
            fail(what, key, "an array of texts");
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::string requiredText(const Json& map, const char* key, const char* what) {
    std::optional<std::string> text = optionalText(map, key, what);
    // Reached for both an absent key and a null, so the message asks for the value to be present.
    if (!text) {
        fail(what, key, "present as text");
    }
    return *text;
}

std::int64_t requiredInteger(const Json& map, const char* key, const char* what) {
    std::optional<std::int64_t> number = optionalInteger(map, key, what);
    if (!number) {
        fail(what, key, "present as an integer");
    }
    return *number;
}

} // namespace jsonfield
