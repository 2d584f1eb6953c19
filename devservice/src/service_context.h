#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "crypto_util.h"
#include "service_options.h"
#include "sql_database.h"

using Json = nlohmann::ordered_json;

// Envelope codes; "code" mirrors "success" so that clients testing either read the same outcome.
namespace ApiCode {
inline constexpr int ok = 200;
inline constexpr int badRequest = 400;
inline constexpr int unauthorized = 401;
inline constexpr int forbidden = 403;
inline constexpr int notFound = 404;
inline constexpr int tooLarge = 413;
inline constexpr int serverError = 500;
} // namespace ApiCode

// A refusal of the service: answered as the envelope with "success" false and the Chinese message.
class ApiRefusal : public std::runtime_error {
public:
    ApiRefusal(int code, const std::string& message) : std::runtime_error(message), _code(code) {}
    int code() const { return _code; }

private:
    int _code;
};

// The logged-in user behind a request.
struct Caller {
    std::int64_t userId = 0;
    std::string email;
    std::string deviceId;
};

// Everything the request handlers share. Thread-safe: the database serialises its own access.
class ServiceContext {
public:
    ServiceContext(ServiceOptions options, const std::string& nodeKeyPem);

    const ServiceOptions& options() const { return _options; }
    SqlDatabase& database() { return _database; }
    const NodeRecordCipher& cipher() const { return _cipher; }

    void setPublicUrl(std::string url) { _publicUrl = std::move(url); }
    const std::string& publicUrl() const { return _publicUrl; }
    std::string link(std::string_view path) const { return _publicUrl + std::string(path); }

    std::int64_t now() const;
    void log(std::string_view line);
    // Sends log lines elsewhere than the standard error (tests read the e-mail codes there). Set before serving.
    void setLogSink(std::function<void(std::string_view)> sink) { _logSink = std::move(sink); }

    // Reads the token from "Authorization: bearer TOKEN" or the "QUORINE_TOKEN" parameter and records the device.
    std::optional<Caller> findCaller(const httplib::Request& request);
    Caller requireCaller(const httplib::Request& request);
    std::string issueToken(std::int64_t userId, const std::string& deviceId);
    // Remembers the device named by the request's common parameters as one of the user's devices.
    void recordDevice(std::int64_t userId, const httplib::Request& request);

private:
    ServiceOptions _options;
    SqlDatabase _database;
    NodeRecordCipher _cipher;
    std::string _publicUrl;
    std::mutex _logMutex;
    std::function<void(std::string_view)> _logSink;
};

void sendSuccess(httplib::Response& response, Json data, const std::string& message = "操作成功");
void sendRefusal(httplib::Response& response, int code, const std::string& message);

// Parameters of the query or of the form body. A missing, empty or oversized required parameter is refused.
std::string requiredParam(const httplib::Request& request, const std::string& key, std::size_t maxLength = 128);
std::string optionalParam(const httplib::Request& request, const std::string& key, std::size_t maxLength = 128);
std::int64_t requiredInteger(const httplib::Request& request, const std::string& key);

// Money is kept in cents and shown as a decimal text ("19.90").
std::string formatCents(std::int64_t cents);
// Times are shown as "yyyy-MM-dd HH:mm:ss" in China Standard Time.
std::string formatTime(std::int64_t unixSeconds);
bool isValidEmail(std::string_view email);
bool isPasswordDigest(std::string_view text);

// Registers an API path: refusals become envelopes, and form bodies above the API limit are refused unread.
using ApiHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
void addApi(httplib::Server& server, const std::string& method, const std::string& path, ApiHandler handler);
using ContextHandler = void (*)(ServiceContext&, const httplib::Request&, httplib::Response&);
void addApi(httplib::Server& server, ServiceContext& context, const std::string& method, const std::string& path,
            ContextHandler handler);

inline constexpr std::size_t apiBodyLimit = 64 * 1024;
