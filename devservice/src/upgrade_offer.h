#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

struct ServiceOptions;

// The answer of "/version/upgrade". Up to date unless the service was started with an offered version; then a
// client reporting an older version is offered that version, with an installer file to download and, beside it,
// its detached signature "<installer>.sig" (unless the service was asked to leave it out).
class UpgradeOffer {
public:
    // Creates the installer file and its signature under DATA/downloads when an upgrade is offered; throws on a
    // malformed version or an unreadable signing key.
    explicit UpgradeOffer(const ServiceOptions& options);

    nlohmann::ordered_json answer(const std::string& clientVersion, const std::string& baseUrl) const;
    const std::filesystem::path& downloadFolder() const { return _folder; }
    // The installer goes out in chunks, without a content length.
    bool withoutLength() const { return _withoutLength; }

    // Compares dotted numeric versions ("1.10.0" > "1.9"); text that is not a version counts as oldest.
    static bool isOlder(const std::string& version, const std::string& than);

private:
    std::string _version;
    bool _required = false;
    bool _withoutLength = false;
    std::filesystem::path _folder;
    std::string _fileName;
};
