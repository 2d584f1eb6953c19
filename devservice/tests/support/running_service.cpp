#include "running_service.h"

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "crypto_util.h"
#include "service_context.h"

namespace {

// create_directory returns false when the directory already exists, so a name clash just tries
// another random number; other errors throw.
std::filesystem::path freshTempDir(const std::string& prefix) {
    std::random_device random;
    for (;;) {
        const auto dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        if (std::filesystem::create_directory(dir)) {
            return dir;
        }
    }
}

httplib::Headers authorization(const std::string& token) {
    // An empty token sends no Authorization header at all, which is how tests make logged-out
    // requests.
    return token.empty() ? httplib::Headers{} : httplib::Headers{{"Authorization", "bearer " + token}};
}

Json decode(const httplib::Result& result) {
    if (!result) {
        // ADD_FAILURE marks the test failed but lets it go on, with a null Json as the body.
        ADD_FAILURE() << "request failed: " << httplib::to_string(result.error());
        return Json();
    }
    // Parsing with exceptions off returns a discarded value instead of throwing on a non-JSON
    // body.
    const Json body = Json::parse(result->body, nullptr, false);
    EXPECT_FALSE(body.is_discarded()) << "not JSON: " << result->body;
    return body;
}

} // namespace

// The caller's options are kept, except the address, port, data dir and key files, which are
// always forced to test values.
RunningService::RunningService(ServiceOptions options) : _dataDir(freshTempDir("devservice-test-")) {
    options.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so several services can run at once.
    options.port = 0;
    options.dataDir = _dataDir;
    options.certificateFile = certificateDir() / "server.pem";
    options.privateKeyFile = certificateDir() / "server.key";
    options.deploymentFile = sourceDir() / "deploy" / "dev.json";
    options.signingKeyFile = certificateDir() / "installer-signing.key";
    _service = std::make_unique<DevService>(options, sourceDir() / "devservice" / "data");
    // The sink is called from the service's thread while tests read _log from theirs, so both
    // sides take _logMutex.
    _service->context().setLogSink([this](std::string_view line) {
        std::lock_guard lock(_logMutex);
        _log.emplace_back(line);
    });
    // bind runs before the thread starts, so _port is known and the socket is listening before any
    // request is sent.
    _port = _service->bind();
    _thread = std::thread([this] { _service->run(); });
}

RunningService::~RunningService() {
    // stop must come first, or run would never return and join would block.
    _service->stop();
    _thread.join();
    // The service is destroyed before its data directory is removed, and errors from the removal
    // are ignored.
    _service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(_dataDir, ignored);
}

std::unique_ptr<httplib::SSLClient> RunningService::client() const {
    // Each call makes a new client, with a 5-second connection timeout and a 10-second read
    // timeout.
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", _port);
    client->set_ca_cert_path((certificateDir() / "ca.pem").c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    return client;
}

httplib::Result RunningService::get(const std::string& path, const Form& query, const std::string& token) const {
    // The Form's pairs are copied into httplib's parameter map.
    httplib::Params params(query.begin(), query.end());
    return client()->Get(path, params, authorization(token));
}

httplib::Result RunningService::post(const std::string& path, const Form& form, const std::string& token) const {
    httplib::Params params(form.begin(), form.end());
    // Parameters go in the body as a form, not in the query string.
    return client()->Post(path, authorization(token), params);
}

Json RunningService::getJson(const std::string& path, const Form& query, const std::string& token) const {
    return decode(get(path, query, token));
}

Json RunningService::postJson(const std::string& path, const Form& form, const std::string& token) const {
    return decode(post(path, form, token));
}

std::string RunningService::login(const std::string& email, const std::string& password, const std::string& deviceId) {
    // The password is sent as its MD5 hex digest, together with the common client parameters for
    // the given device.
    const Json body = postJson(
        "/auth/login",
        withCommonParameters({{"username", email}, {"password", md5Hex(password)}, {"userType", "2"}}, deviceId));
    // A failed login is a non-fatal failure; the empty token returned then makes later requests
    // unauthenticated.
    EXPECT_EQ(body.value("success", false), true) << body.dump();
    if (!body.contains("data") || !body["data"].is_object()) {
        return {};
    }
    return body["data"].value("access_token", "");
}

std::string RunningService::lastCodeFor(const std::string& email) const {
    const std::string prefix = "verification code for " + email + " ";
    std::lock_guard lock(_logMutex);
    for (auto line = _log.rbegin(); line != _log.rend(); ++line) {
        if (line->rfind(prefix, 0) == 0) {
            return line->substr(line->rfind(' ') + 1);
        }
    }
    return {};
}

std::string RunningService::md5Hex(const std::string& text) {
    return CryptoUtil::md5Hex(text);
}

std::filesystem::path RunningService::sourceDir() {
    // QUORINE_SOURCE_DIR is a compile-time definition naming the source tree.
    return QUORINE_SOURCE_DIR;
}

std::filesystem::path RunningService::certificateDir() {
    // One CA for the whole test run, made by the ctest fixture (or here, when a test binary runs alone).
    static const std::filesystem::path dir = [] {
        const std::filesystem::path target = DEVSERVICE_TEST_CA_DIR;
        const std::string command =
            (sourceDir() / "scripts" / "dev-ca").string() + " " + target.string() + " >/dev/null";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("scripts/dev-ca failed");
        }
        return target;
    }();
    return dir;
}

Form withCommonParameters(Form form, const std::string& deviceId) {
    // The common parameters are added with emplace after the caller's own form fields.
    const Form common = {{"appName", "Quorine"},
                         {"versionNumber", "1.0.0"},
                         {"versionType", "1"},
                         {"deviceId", deviceId},
                         {"deviceName", "test-host.local"},
                         {"platform", "3"},
                         {"channelType", "1"},
                         {"channelId", "1"},
                         {"channelNo", "50001"}};
    for (const auto& [key, value] : common) {
        form.emplace(key, value);
    }
    return form;
}
