// Deployment settings: addresses, keys and names fixed when the build is configured.
// Read from the JSON file compiled into the program by AppContext's maker; immutable afterwards, safe from any
// thread.
#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QString>

class DeploymentSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeploymentSettings {
    QString apiDefaultUrl;
    QString apiOverseasUrl;
    QString apiFallbackUrl;
    QString chinaIpListUrl;
    QString routingDomainsUrl;
    QString myIpServiceUrl1;
    QString myIpServiceUrl2;
    QString connectionTestUrl;
    QString dnsPrimary;
    QString dnsSecondary;
    QString reachabilityProbeUrl;
    QString privacyUrl;
    QString termsUrl;
    QString hotSitesUrl;
    QString webSocketPath;
    // Windows: the signer name an installer must carry.
    QString installerPublisher;
    // The largest feedback picture the service takes; larger ones are refused before they are sent.
    qint64 feedbackUploadMaxBytes = 0;
    // Elsewhere than on Windows: the public key (PEM) whose detached signature ("<installer address>.sig") an
    // installer must carry.
    QByteArray installerPublicKeyPem;
    QByteArray rsaPrivateKeyPem;
    // Only development builds trust an extra certificate authority (PEM); empty otherwise. Like the key above it is
    // compiled in as text: the program reads no trust material from a file.
    QByteArray extraCaCertificatePem;
    // A development build, pointed at services on this machine or its network ("development": true; a release build
    // refuses it). Only such a build measures node endpoints on loopback, link-local or private addresses.
    bool development = false;

    // Throws DeploymentSettingsError naming the first missing or malformed key.
    static DeploymentSettings fromJson(const QByteArray& json);

    // The settings compiled into this program, parsed on each call; throws DeploymentSettingsError.
    static DeploymentSettings compiledIn();
};
