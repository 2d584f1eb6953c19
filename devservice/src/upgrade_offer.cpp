/*
 * Prepares an optional upgrade offer at start-up and answers version checks against it. The
 * constructor checks the offered version and writes the installer, read from a given file or
 * generated, into the data folder's downloads directory. Depending on the signature option, it
 * also writes a detached signature made with the configured key or with a freshly generated key,
 * or writes none. answer compares the client's version with the offered one through isOlder and
 * builds the JSON reply.
 */
#include "upgrade_offer.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "crypto_util.h"
#include "service_options.h"

namespace {

constexpr std::size_t installerSize = 256 * 1024;

// Splits on dots and parses each part as a non-negative decimal, so "1.10.0" gives {1, 10, 0}. The
// loop runs while start <= size, so a trailing dot yields one more, empty part; that part makes
// "1.2." fail, as "1..2" also does. A sign, a stray character or an empty string also gives
// nullopt.
std::optional<std::vector<long>> versionParts(const std::string& version) {
    std::vector<long> parts;
    std::size_t start = 0;
    while (start <= version.size()) {
        const std::size_t dot = std::min(version.find('.', start), version.size());
        long part = 0;
        const auto result = std::from_chars(version.data() + start, version.data() + dot, part);
        if (dot == start || result.ec != std::errc() || result.ptr != version.data() + dot || part < 0) {
            return std::nullopt;
        }
        parts.push_back(part);
        start = dot + 1;
    }
    return parts;
}

// A stand-in installer: a recognisable header and deterministic filler, large enough for a visible progress bar.
std::string installerContent(const std::string& version) {
    // The content depends only on the version, so a restart writes identical bytes; filler is
    // appended until the size reaches installerSize.
    std::string content = "Quorine development installer " + version + "\n";
    for (std::size_t i = 0; content.size() < installerSize; ++i) {
        content.push_back(static_cast<char>((i * 131 + 17) & 0xff));
    }
    return content;
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
    // trunc replaces any earlier file of the same name. The stream state is checked after the
    // write, so a failed open and a failed write both throw.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string readFile(const std::filesystem::path& file, const std::string& what) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + what + " " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

UpgradeOffer::UpgradeOffer(const ServiceOptions& options)
    : _version(options.upgradeVersion), _required(options.upgradeRequired),
      _withoutLength(options.upgradeWithoutLength), _folder(options.dataDir / "downloads") {
    // With no offered version nothing is written, and answer always reports that no upgrade
    // applies.
    if (_version.empty()) {
        return;
    }
    if (!versionParts(_version)) {
        throw std::invalid_argument("--offer-upgrade needs a dotted numeric version, got " + _version);
    }
    _fileName = "Quorine-Setup-" + _version + ".exe";
    std::filesystem::create_directories(_folder);
    const std::string installer = options.upgradeInstallerFile.empty()
                                      ? installerContent(_version)
                                      : readFile(options.upgradeInstallerFile, "the installer");
    writeFile(_folder / _fileName, installer);
    // The signature covers exactly the bytes that were written to the installer file.
    switch (options.upgradeSignature) {
    case ServiceOptions::Signature::valid:
        writeFile(
            _folder / (_fileName + ".sig"),
            CryptoUtil::signSha256(
                readFile(options.signingKeyFile, "the installer signing key (scripts/dev-ca creates it)"), installer));
        break;
    case ServiceOptions::Signature::foreign:
        // Signed with a key made on the spot, so this signature does not match the configured
        // signing key.
        writeFile(_folder / (_fileName + ".sig"), CryptoUtil::signSha256(CryptoUtil::newRsaPrivateKeyPem(), installer));
        break;
    case ServiceOptions::Signature::none:
        break;
    }
}

nlohmann::ordered_json UpgradeOffer::answer(const std::string& clientVersion, const std::string& baseUrl) const {
    nlohmann::ordered_json data;
    // Sends 2 when no offer applies, either because no version is offered or because the client is
    // not older. Otherwise it sends 1 when the upgrade is required and 3 when it is not.
    if (_version.empty() || !isOlder(clientVersion, _version)) {
        data["mandatoryUpgrade"] = 2;
        return data;
    }
    data["mandatoryUpgrade"] = _required ? 1 : 3;
    data["data"] = {{"downloadLink", baseUrl + "/downloads/" + _fileName},
                    {"appName", "Quorine"},
                    {"releaseDate", "2026-12-01 10:00:00"},
                    {"versionNumber", _version}};
    return data;
}

// Missing parts count as 0, so "1.2" equals "1.2.0" and is not older, while "1.9" against "1.10"
// compares 9 < 10 and gives true. A malformed `than` is never newer than anything, and a malformed
// `version` is older than any valid one.
bool UpgradeOffer::isOlder(const std::string& version, const std::string& than) {
    const auto left = versionParts(version);
    const auto right = versionParts(than);
    if (!right) {
        return false;
    }
    if (!left) {
        return true;
    }
    for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
        const long a = i < left->size() ? (*left)[i] : 0;
        const long b = i < right->size() ? (*right)[i] : 0;
        if (a != b) {
            return a < b;
        }
    }
    return false;
}
