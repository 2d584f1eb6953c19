// The one place the program's network managers are made. Every client keeps Qt's default certificate settings (the
// system store, consulted on demand): naming any CA list would make Qt parse the whole store. A deployment with an
// authority of its own (development builds) has the replies of each manager checked here instead, set up once per
// manager: when Qt refuses a server's chain and trustsCertificateChain() accepts it for the reply's host, the reply
// ignores exactly those errors. Without such an authority a manager is Qt's plain one. UI thread only.
#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include "core/deployment_settings.h"

class QNetworkAccessManager;

class NetworkFactory {
public:
    explicit NetworkFactory(const DeploymentSettings& settings);

    // A new manager with the deployment's trust set up.
    std::unique_ptr<QNetworkAccessManager> create() const;
    // Sets the deployment's trust up on a manager made elsewhere (a member, say); once per manager.
    void prepare(QNetworkAccessManager& network) const;

    // Whether `chain` (leaf first) leads to a certificate authority this client trusts (the system's and the
    // deployment's own) and names `host`: how replies and the web panels judge a chain that Qt or the web engine,
    // which know only the system's authorities, refused.
    bool trustsCertificateChain(const QList<QSslCertificate>& chain, const QString& host) const;

private:
    // The deployment's own authorities as PEM, read once; empty in production.
    QByteArray _authorityPem;
};
