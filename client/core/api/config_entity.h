// The links of the remote configuration ("/config/list"). Immutable value; other keys are ignored.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct ConfigEntity {
    using Json = nlohmann::ordered_json;
    using Text = std::optional<std::string>;

    Text termsOfService;
    Text privacyPolicy;
    Text commonProblem;
    Text popularUrl;
    Text customerServiceUrl;
    Text antiLostLink;
    Text websiteUrl;
    Text telegramUrl;

    // Absent or null keys are none; a value other than text throws DecodeError.
    static ConfigEntity fromMap(const Json& map);

    bool operator==(const ConfigEntity&) const = default;
};
