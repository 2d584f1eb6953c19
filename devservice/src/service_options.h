#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Settings of one devservice run, from the command line (see devservice/README.md).
struct ServiceOptions {
    std::string address = "127.0.0.1";
    int port = 18443;
    std::filesystem::path dataDir = "devservice-data";
    std::filesystem::path certificateFile;
    std::filesystem::path privateKeyFile;
    std::filesystem::path deploymentFile;
    std::filesystem::path chinaListFile;
    std::filesystem::path nodeSecretsFile;
    // Base of the links the service hands out; empty means https://ADDRESS:PORT of the bound port.
    std::string publicUrl;
    std::string alternateUrl;
    // Answer of the what-is-my-IP services; empty means the caller's own address.
    std::string myIp;
    std::int64_t tokenLifetimeSeconds = 30 * 24 * 3600;
    // When set, clients older than this version are offered an update.
    std::string upgradeVersion;
    bool upgradeRequired = false;
    // The installer's detached signature ("<installer>.sig"): made with the development signing key, made with a
    // key no client trusts, or not served at all.
    enum class Signature { valid, foreign, none };
    Signature upgradeSignature = Signature::valid;
    std::filesystem::path signingKeyFile;
    // The installer is sent in chunks, without a content length.
    bool upgradeWithoutLength = false;
    // The offered installer's content: this file (a real, signed Windows installer); empty means a stand-in.
    std::filesystem::path upgradeInstallerFile;
    // Plain-HTTP connection-test page on 127.0.0.1 for the client's tunnel check; 0 disables it.
    int testPagePort = 0;
};

// The address answered by "--in-china": inside the first block of the China address list.
inline constexpr const char* chinaCallerAddress = "1.0.1.7";
// The address answered by "--abroad" (a documentation address, in no national list).
inline constexpr const char* abroadCallerAddress = "203.0.113.7";

struct ParsedOptions {
    std::optional<ServiceOptions> options; // empty when the arguments are wrong or help was asked for
    std::string message;                   // usage or the error to print
};

// Parses argv[1..]; defaults for the certificate, key and deployment file come from the source tree.
ParsedOptions parseServiceOptions(const std::vector<std::string>& arguments, const std::filesystem::path& sourceDir);
