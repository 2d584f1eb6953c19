/*
 * Builds a ConfigEntity from one JSON map. The map is first checked with requireObject; then each
 * of the eight links is read with optionalText under its own key, and `what` is passed to every
 * check so that its messages name the record.
 */
#include "config_entity.h"

#include "core/api/record_json.h"

using Json = nlohmann::ordered_json;
#include "core/api/json_fields.h"

template <> ConfigEntity fromMap<ConfigEntity>(const Json& map) {
    constexpr const char* what = "ConfigEntity";
    using jsonfield::optionalText;
    jsonfield::requireObject(map, what);
    ConfigEntity config;
    config.termsOfService = optionalText(map, "termsOfService", what);
    config.privacyPolicy = optionalText(map, "privacyPolicy", what);
    config.commonProblem = optionalText(map, "commonProblem", what);
    config.popularUrl = optionalText(map, "popularUrl", what);
    config.customerServiceUrl = optionalText(map, "customerServiceUrl", what);
    config.antiLostLink = optionalText(map, "antiLostLink", what);
    config.websiteUrl = optionalText(map, "websiteUrl", what);
    config.telegramUrl = optionalText(map, "telegramUrl", what);
    return config;
}
