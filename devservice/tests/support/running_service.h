#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "dev_service.h"

using Json = nlohmann::ordered_json;
using Form = std::map<std::string, std::string>;

// A devservice on a free loopback port with a fresh data folder, served on its own thread for one test, and a
// certificate-checking HTTPS client for it.
class RunningService {
public:
    // The options' port, data folder, certificate and deployment file are set here; the rest is the caller's.
    explicit RunningService(ServiceOptions options = {});
    ~RunningService();

    int port() const { return _port; }
    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(_port); }
    ServiceContext& context() { return _service->context(); }
    const std::filesystem::path& dataDir() const { return _dataDir; }

    // A client that trusts only the development CA.
    std::unique_ptr<httplib::SSLClient> client() const;
    // GET with query parameters / POST with a form body, plus "Authorization: bearer TOKEN" when a token is given.
    httplib::Result get(const std::string& path, const Form& query = {}, const std::string& token = {}) const;
    httplib::Result post(const std::string& path, const Form& form = {}, const std::string& token = {}) const;
    // The same, decoding the JSON body (fails the test on a transport error or a non-JSON body).
    Json getJson(const std::string& path, const Form& query = {}, const std::string& token = {}) const;
    Json postJson(const std::string& path, const Form& form = {}, const std::string& token = {}) const;

    // Logs in with an e-mail and a plain password; returns the token (fails the test when refused).
    std::string login(const std::string& email, const std::string& password, const std::string& deviceId = "dev-1");
    // The last e-mail code the service logged for the address.
    std::string lastCodeFor(const std::string& email) const;

    static std::string md5Hex(const std::string& text);
    // The development CA folder shared by the tests of one run (created on first use).
    static std::filesystem::path certificateDir();
    static std::filesystem::path sourceDir();

private:
    std::filesystem::path _dataDir;
    std::unique_ptr<DevService> _service;
    std::thread _thread;
    int _port = 0;
    mutable std::mutex _logMutex;
    std::vector<std::string> _log;
};

// Common parameters as the client sends them on every call.
Form withCommonParameters(Form form, const std::string& deviceId = "dev-1");
