// What the API client's tests share: a loopback HTTPS service with its own CA, RSA key pair, preference store
// and HttpUtil pointed at it.
#pragma once

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/api/http_util.h"
#include "core/api/plan_service.h"
#include "core/api/server_service.h"
#include "core/api/upgrade_service.h"
#include "core/api/user_service.h"
#include "core/base/deployment_settings.h"
#include "core/prefs/shared_preferences_util.h"
#include "test_https_server.h"
#include "test_pki.h"
#include "support/await.h"

// A loopback service for one test: server, trusted CA, RSA key pair, an empty preference store, an HttpUtil that
// trusts the CA and holds the private key, and the services on it. The API base address points at the server.
class ApiTestEnvironment {
public:
    ApiTestEnvironment()
        : certificates(testpki::makeServerCertificates(folder.path(), QStringLiteral("trusted"))),
          rsaKeys(sharedRsaKeys()), server(certificates), preferences(folder.filePath(QStringLiteral("prefs"))),
          settings(settingsFor(certificates.caFile, rsaKeys.privateKeyPem)), http(preferences, settings), users(http),
          plans(http), servers(http), upgrades(http) {
        http.setApiBase(server.baseUrl());
    }

    QString url(QLatin1StringView path) const { return server.baseUrl() + path; }
    RecordedRequest lastRequest() const {
        return server.requests.isEmpty() ? RecordedRequest{} : server.requests.last();
    }

    // The compiled-in settings with the CA of `caFile` (none when empty) as the deployment's own.
    static DeploymentSettings settingsFor(const QString& caFile, const QByteArray& privateKeyPem) {
        DeploymentSettings settings = DeploymentSettings::compiledIn();
        QFile ca(caFile);
        settings.extraCaCertificatePem =
            !caFile.isEmpty() && ca.open(QIODevice::ReadOnly) ? ca.readAll() : QByteArray();
        settings.rsaPrivateKeyPem = privateKeyPem;
        return settings;
    }

    // One key pair per test process: generating RSA keys is the slow part.
    static const testpki::RsaKeyPair& sharedRsaKeys() {
        static const testpki::RsaKeyPair keys = testpki::makeRsaKeyPair();
        return keys;
    }

    QTemporaryDir folder;
    TestCertificates certificates;
    testpki::RsaKeyPair rsaKeys;
    TestHttpsServer server;
    SharedPreferencesUtil preferences;
    DeploymentSettings settings;
    HttpUtil http;
    UserService users;
    PlanService plans;
    ServerService servers;
    UpgradeService upgrades;
};
