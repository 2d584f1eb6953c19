// The links of the remote configuration ("/config/list"). Immutable value; other keys are ignored.
#pragma once

#include <optional>
#include <string>

struct ConfigEntity {
    using Text = std::optional<std::string>;

    Text termsOfService;
    Text privacyPolicy;
    Text commonProblem;
    Text popularUrl;
    Text customerServiceUrl;
    Text antiLostLink;
    Text websiteUrl;
    Text telegramUrl;

    bool operator==(const ConfigEntity&) const = default;
};
