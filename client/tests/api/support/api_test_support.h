// What the API client's tests share: running a task to completion on the test's event loop, and a loopback
// HTTPS service with its own CA, RSA key pair, preference store and HttpUtil pointed at it.
#pragma once

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QTemporaryDir>

#include "api/app_urls.h"
#include "api/http_util.h"
#include "app/deployment_settings.h"
#include "app/shared_preferences_util.h"
#include "test_https_server.h"
#include "test_pki.h"

namespace detail {

template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error) {
    try {
        value = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace detail

// Runs `task` on a nested event loop and returns its value or rethrows its exception.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), value, error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

inline void await(QCoro::Task<> task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
}

// A loopback service for one test: server, trusted CA, RSA key pair, an empty preference store and an HttpUtil
// that trusts the CA and holds the private key. The API base address points at the server.
class ApiTestEnvironment {
public:
    ApiTestEnvironment()
        : certificates(testpki::makeServerCertificates(folder.path(), QStringLiteral("trusted"))),
          rsaKeys(sharedRsaKeys()), server(certificates), preferences(folder.filePath(QStringLiteral("prefs"))),
          settings(settingsFor(certificates.caFile, rsaKeys.privateKeyPem)), http(preferences, settings) {
        AppUrls::setBaseUrl(server.baseUrl());
    }

    QString url(QLatin1StringView path) const { return server.baseUrl() + path; }
    RecordedRequest lastRequest() const {
        return server.requests.isEmpty() ? RecordedRequest{} : server.requests.last();
    }

    static DeploymentSettings settingsFor(const QString& caFile, const QByteArray& privateKeyPem) {
        DeploymentSettings settings = DeploymentSettings::current();
        settings.extraCaCertificateFile = caFile;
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
};
