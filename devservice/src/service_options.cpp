/*
 * Turns the argument list into ServiceOptions or into a message to print. Path defaults come from
 * sourceDir first; then each argument is looked up in the flag table and, failing that, in the
 * table of options that take a value, whose setter checks and stores the argument that follows.
 * Help, an unknown option or a rejected value ends parsing at once with no options returned.
 * Arguments apply in order, so a later option overwrites an earlier one, and one rule spanning two
 * options is checked after the loop.
 */
#include "service_options.h"

#include <charconv>
#include <functional>
#include <map>

namespace {

// Returned alone for help and appended to every error message.
constexpr const char* usage = R"(usage: devservice [options]
  --address ADDR          listen address (default 127.0.0.1)
  --port N                HTTPS port, 0 for any free port (default 18443)
  --data-dir DIR          SQLite database, uploads and downloads (default ./devservice-data)
  --cert FILE --key FILE  server certificate and key (default dev-ca/server.pem, dev-ca/server.key)
  --deployment FILE       deployment settings holding the node-record RSA key (default deploy/dev.json)
  --public-url URL        base of the links handed out (default https://ADDRESS:PORT)
  --alternate-url URL     answer of /config/alternateDomainName (default the public URL)
  --china-list FILE       China address list to serve instead of the built-in one
  --node-secrets FILE     JSON {"trojanPassword": ..., "vmessId": ...} shared with the local proxy servers
  --in-china              what-is-my-IP answers an address in mainland China
  --abroad                what-is-my-IP answers an address outside mainland China
  --my-ip ADDR            what-is-my-IP answers ADDR (default: the caller's address)
  --token-lifetime SECS   login token lifetime (default 30 days)
  --offer-upgrade VERSION offer VERSION to clients that report an older version
  --require-upgrade       make the offered upgrade mandatory
  --upgrade-signature S   the installer's ".sig": valid (default), foreign (a key no client trusts) or none
  --signing-key FILE      key that signs the installer (default dev-ca/installer-signing.key)
  --upgrade-without-length  send the installer without a content length
  --upgrade-installer FILE  offer FILE's content as the installer (default: a 256 KiB stand-in)
  --test-page-port N      serve a plain-HTTP test page on 127.0.0.1:N
)";

bool parseInteger(const std::string& text, std::int64_t& value) {
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The whole text must be consumed: empty text, 12x and values outside int64 fail.
    return result.ec == std::errc() && result.ptr == end;
}

bool parsePort(const std::string& text, int& port) {
    std::int64_t value = 0;
    // 0 is accepted: for --port it asks for any free port, for --test-page-port it disables the
    // page.
    if (!parseInteger(text, value) || value < 0 || value > 65535) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

} // namespace

ParsedOptions parseServiceOptions(const std::vector<std::string>& arguments, const std::filesystem::path& sourceDir) {
    ServiceOptions options;
    options.certificateFile = sourceDir / "dev-ca" / "server.pem";
    options.privateKeyFile = sourceDir / "dev-ca" / "server.key";
    options.deploymentFile = sourceDir / "deploy" / "dev.json";
    options.signingKeyFile = sourceDir / "dev-ca" / "installer-signing.key";

    using ValueSetter = std::function<bool(const std::string&)>;
    const std::map<std::string, ValueSetter> withValue = {
        {"--address",
         [&](const std::string& v) {
             // Each string or path setter assigns first and then rejects an empty value, so an
             // empty argument to --address fails the parse.
             return !(options.address = v).empty();
         }},
        {"--port",
         [&](const std::string& v) {
             return parsePort(v, options.port);
         }},
        {"--data-dir",
         [&](const std::string& v) {
             return !(options.dataDir = v).empty();
         }},
        {"--cert",
         [&](const std::string& v) {
             return !(options.certificateFile = v).empty();
         }},
        {"--key",
         [&](const std::string& v) {
             return !(options.privateKeyFile = v).empty();
         }},
        {"--deployment",
         [&](const std::string& v) {
             return !(options.deploymentFile = v).empty();
         }},
        {"--public-url",
         [&](const std::string& v) {
             return !(options.publicUrl = v).empty();
         }},
        {"--alternate-url",
         [&](const std::string& v) {
             return !(options.alternateUrl = v).empty();
         }},
        {"--china-list",
         [&](const std::string& v) {
             return !(options.chinaListFile = v).empty();
         }},
        {"--node-secrets",
         [&](const std::string& v) {
             return !(options.nodeSecretsFile = v).empty();
         }},
        {"--my-ip",
         [&](const std::string& v) {
             return !(options.myIp = v).empty();
         }},
        {"--token-lifetime",
         [&](const std::string& v) {
             // Negative values fail; 0 passes, and with issueToken's pruning it makes every new
             // token expire at once.
             return parseInteger(v, options.tokenLifetimeSeconds) && options.tokenLifetimeSeconds >= 0;
         }},
        {"--offer-upgrade",
         [&](const std::string& v) {
             return !(options.upgradeVersion = v).empty();
         }},
        {"--upgrade-signature",
         [&](const std::string& v) {
             const std::map<std::string, ServiceOptions::Signature> names = {
                 {"valid", ServiceOptions::Signature::valid},
                 {"foreign", ServiceOptions::Signature::foreign},
                 {"none", ServiceOptions::Signature::none}};
             // Only the exact lowercase names valid, foreign and none are accepted.
             const auto found = names.find(v);
             if (found == names.end()) {
                 return false;
             }
             options.upgradeSignature = found->second;
             return true;
         }},
        {"--signing-key",
         [&](const std::string& v) {
             return !(options.signingKeyFile = v).empty();
         }},
        {"--upgrade-installer",
         [&](const std::string& v) {
             return !(options.upgradeInstallerFile = v).empty();
         }},
        {"--test-page-port",
         [&](const std::string& v) {
             return parsePort(v, options.testPagePort);
         }},
    };
    const std::map<std::string, std::function<void()>> flags = {
        {"--in-china",
         [&] {
             // --in-china, --abroad and --my-ip all write myIp, so whichever comes last wins.
             options.myIp = chinaCallerAddress;
         }},
        {"--abroad",
         [&] {
             options.myIp = abroadCallerAddress;
         }},
        {"--require-upgrade",
         [&] {
             options.upgradeRequired = true;
         }},
        {"--upgrade-without-length",
         [&] {
             options.upgradeWithoutLength = true;
         }},
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help returns usage at once, but only when no earlier argument has already failed.
        if (argument == "--help" || argument == "-h") {
            return {std::nullopt, usage};
        }
        // Flags are looked up before value options and consume no following argument.
        if (const auto flag = flags.find(argument); flag != flags.end()) {
            flag->second();
            continue;
        }
        const auto setter = withValue.find(argument);
        if (setter == withValue.end()) {
            return {std::nullopt, "devservice: unknown option " + argument + "\n" + usage};
        }
        // The next argument is taken as the value whatever it looks like: --address --port sets
        // the address to --port and parsing continues after it.
        if (i + 1 >= arguments.size() || !setter->second(arguments[i + 1])) {
            return {std::nullopt, "devservice: option " + argument + " needs a valid value\n" + usage};
        }
        ++i;
    }
    // Checked after the loop so --require-upgrade and --offer-upgrade may come in either order.
    if (options.upgradeRequired && options.upgradeVersion.empty()) {
        return {std::nullopt, "devservice: --require-upgrade needs --offer-upgrade VERSION\n" + std::string(usage)};
    }
    // On success the message is empty.
    return {options, {}};
}
