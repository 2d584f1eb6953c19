/*
 * Parses the deployment settings JSON into a DeploymentSettings one key at a time, and throws
 * DeploymentSettingsError naming the key at the first setting that is missing or of the wrong
 * shape. Small readers in the anonymous namespace each take one kind of value (required or
 * optional text, positive integer, optional flag, PEM text), and all of them use one message form.
 * compiledIn reads the copy compiled in as a Qt resource and passes it through the same parser, so
 * the check_deployment build step and the program judge a file by the same rules.
 */
#include "deployment_settings.h"

#include <nlohmann/json.hpp>

#include <QFile>

namespace {

using Json = nlohmann::ordered_json;

// An absent key and a present one of the wrong shape get different messages: "dnsPrimary": 5 and
// "dnsPrimary": "" both give "must be a non-empty text".
std::string requiredText(const Json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end()) {
        throw DeploymentSettingsError(std::string("deployment setting \"") + key + "\" is missing");
    }
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
        throw DeploymentSettingsError(std::string("deployment setting \"") + key + "\" must be a non-empty text");
    }
    return it->get<std::string>();
}

// Absence yields an empty string, which callers take as not set. Unlike requiredText, an empty
// string written in the file is accepted.
std::string optionalText(const Json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end()) {
        return {};
    }
    if (!it->is_string()) {
        throw DeploymentSettingsError(std::string("deployment setting \"") + key + "\" must be a text");
    }
    return it->get<std::string>();
}

qint64 requiredPositiveInteger(const Json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end()) {
        throw DeploymentSettingsError(std::string("deployment setting \"") + key + "\" is missing");
    }
    // The <= 0 test rejects zero and negatives, so 0 and -3 both fail. A fraction such as 1.5
    // fails the integer test before any conversion.
    if (!it->is_number_integer() || it->get<qint64>() <= 0) {
        throw DeploymentSettingsError(std::string("deployment setting \"") + key + "\" must be a positive integer");
    }
    return it->get<qint64>();
}

// Absence means false, so a release file can leave "development" out. A string such as "true" is
// refused rather than read as true.
bool optionalFlag(const Json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end()) {
        return false;
    }
    if (!it->is_boolean()) {
        throw DeploymentSettingsError(std::string("deployment setting \"") + key + "\" must be true or false");
    }
    return it->get<bool>();
}

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

// A PEM text of `label` ("CERTIFICATE", "PUBLIC KEY"); empty stays empty.
QByteArray pemText(const std::string& text, const char* key, const char* label) {
    // Only the BEGIN marker is looked for, anywhere in the text. The END marker and the body are
    // not checked here, and an empty text skips the check altogether.
    const QByteArray pem = QByteArray::fromStdString(text);
    const QByteArray begin = QByteArray("-----BEGIN ") + label + "-----";
    if (!pem.isEmpty() && !pem.contains(begin)) {
        throw DeploymentSettingsError(std::string("deployment setting \"") + key + "\" must be a PEM " + label);
    }
    return pem;
}

// Trust material is compiled in as text; a settings file that names a file for it was not prepared by the build.
void refuseFileKey(const Json& root, const char* key) {
    // Presence alone refuses the file, whatever the value, even null or an empty string.
    if (root.contains(key)) {
        throw DeploymentSettingsError(std::string("deployment setting \"") + key +
                                      "\" names a file: the build compiles its text in");
    }
}

} // namespace

DeploymentSettings DeploymentSettings::fromJson(const QByteArray& json) {
    // The false argument turns off parse exceptions, so malformed JSON becomes a discarded value.
    // Every failure therefore leaves as DeploymentSettingsError, and so does valid JSON that is
    // not an object, such as an array.
    Json root = Json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        throw DeploymentSettingsError("deployment settings are not a JSON object");
    }
    DeploymentSettings s;
    // Keys are read in this order, so the error names the first bad key in this order, not in the
    // file's order.
    s.apiDefaultUrl = qText(requiredText(root, "apiDefaultUrl"));
    s.apiOverseasUrl = qText(requiredText(root, "apiOverseasUrl"));
    s.apiFallbackUrl = qText(requiredText(root, "apiFallbackUrl"));
    s.chinaIpListUrl = qText(requiredText(root, "chinaIpListUrl"));
    s.routingDomainsUrl = qText(requiredText(root, "routingDomainsUrl"));
    s.myIpServiceUrl1 = qText(requiredText(root, "myIpServiceUrl1"));
    s.myIpServiceUrl2 = qText(requiredText(root, "myIpServiceUrl2"));
    s.connectionTestUrl = qText(requiredText(root, "connectionTestUrl"));
    s.dnsPrimary = qText(requiredText(root, "dnsPrimary"));
    s.dnsSecondary = qText(requiredText(root, "dnsSecondary"));
    s.reachabilityProbeUrl = qText(requiredText(root, "reachabilityProbeUrl"));
    s.privacyUrl = qText(requiredText(root, "privacyUrl"));
    s.termsUrl = qText(requiredText(root, "termsUrl"));
    s.hotSitesUrl = qText(requiredText(root, "hotSitesUrl"));
    s.webSocketPath = qText(requiredText(root, "webSocketPath"));
    s.installerPublisher = qText(requiredText(root, "installerPublisher"));
    s.feedbackUploadMaxBytes = requiredPositiveInteger(root, "feedbackUploadMaxBytes");
    // These refusals run before the PEM texts are read, so a file carrying installerPublicKeyFile
    // instead of installerPublicKeyPem is told about the file key rather than about the missing
    // text.
    refuseFileKey(root, "installerPublicKeyFile");
    refuseFileKey(root, "extraCaCertificateFile");
    s.installerPublicKeyPem =
        pemText(requiredText(root, "installerPublicKeyPem"), "installerPublicKeyPem", "PUBLIC KEY");
    // For this key only presence and non-emptiness are checked.
    s.rsaPrivateKeyPem = QByteArray::fromStdString(requiredText(root, "rsaPrivateKeyPem"));
    // Optional: absent or empty gives an empty array, and any non-empty value must carry a BEGIN
    // CERTIFICATE marker.
    s.extraCaCertificatePem =
        pemText(optionalText(root, "extraCaCertificatePem"), "extraCaCertificatePem", "CERTIFICATE");
    s.development = optionalFlag(root, "development");
    return s;
}

DeploymentSettings DeploymentSettings::compiledIn() {
    // The ":/" prefix names Qt's resource system; a build that embedded no settings file cannot
    // open it.
    QFile file(QStringLiteral(":/deployment/settings.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw DeploymentSettingsError("deployment settings are not compiled into this program");
    }
    // Each call reads and parses again; nothing is cached.
    return fromJson(file.readAll());
}
