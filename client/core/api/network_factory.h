// The one place the program's network managers are made. Every client keeps Qt's default certificate settings (the
// system store, consulted on demand): naming any CA list would make Qt parse the whole store. A deployment with an
// authority of its own (development builds) has the replies of each manager checked here instead, set up once per
// manager: when every error Qt reports for a server's chain is one an unknown issuer causes, and the chain verifies
// against the deployment's authority as a TLS server certificate for the reply's host (purpose, security level 2,
// names from the subject alternative names only), the reply ignores exactly those errors. Any other error stands.
// Without such an authority a manager is Qt's plain one. UI thread only.
#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

#include "core/base/deployment_settings.h"

class QNetworkAccessManager;

class NetworkFactory {
public:
    explicit NetworkFactory(const DeploymentSettings& settings);

    // A new manager with the deployment's trust set up.
    std::unique_ptr<QNetworkAccessManager> create() const;
    // Sets the deployment's trust up on a manager made elsewhere (a member, say); once per manager.
    void prepare(QNetworkAccessManager& network) const;

    // Whether `chain` (leaf first) is a TLS server certificate for `host` that leads to a certificate authority this
    // client trusts (the system's and the deployment's own), checked as strictly as Qt checks.
    bool trustsCertificateChain(const QList<QSslCertificate>& chain, const QString& host) const;

    // Whether the deployment's authority explains why Qt refused `chain` for `host` with `errors`: each of them is
    // one an unknown issuer causes, and the chain leads to the deployment's authority alone. Never without one.
    bool deploymentExplains(const QList<QSslError>& errors, const QList<QSslCertificate>& chain,
                            const QString& host) const;

    // The web panels' answer for a chain the web engine refused for `host`. Without a deployment authority
    // (production) nothing is accepted: the web engine's verdict stands. With one, only when the engine's reason
    // was the unknown authority, `host` is one of the service's own, and the chain leads to that authority.
    bool acceptsRefusedWebChain(const QList<QSslCertificate>& chain, const QString& host,
                                bool unknownAuthorityOnly) const;

    bool hasDeploymentAuthority() const { return !_authorityPem.isEmpty(); }

    // The API base address in use (the deployment's default until start-up chooses another): its host is the
    // service's own too.
    void setApiBase(const QString& url);

private:
    // The deployment's own authorities as PEM, compiled in; empty in production.
    QByteArray _authorityPem;
    // The hosts of the service's addresses in the settings.
    QStringList _serviceHosts;
    QString _apiHost;
};
