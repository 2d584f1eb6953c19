/*
 * Holds what every handler shares and the helpers they answer with. A caller is found by hashing
 * the presented token and matching it against unexpired rows of tokens; issueToken stores only
 * that hash, so the plain token exists only in its return value. Handlers signal failure by
 * throwing ApiRefusal, and addApi catches it and writes the same code, success, msg, data envelope
 * that sendSuccess writes, with data null.
 */
#include "service_context.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace {

std::string bearerToken(const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    // Each header character is lowercased before comparing with the lowercase scheme, so Bearer
    // and BEARER both match; the header must be longer than the scheme, so a bare scheme gives an
    // empty token.
    if (header.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), header.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        return header.substr(scheme.size());
    }
    return {};
}

std::string deviceModel(const std::string& platform) {
    if (platform == "3") {
        return "Windows";
    }
    if (platform == "1") {
        return "Android";
    }
    if (platform == "2") {
        return "iOS";
    }
    return "未知设备";
}

Json envelope(bool success, int code, const std::string& message, Json data) {
    Json body;
    body["code"] = code;
    body["success"] = success;
    body["msg"] = message;
    body["data"] = std::move(data);
    return body;
}

std::string param(const httplib::Request& request, const std::string& key, std::size_t maxLength) {
    std::string value = request.get_param_value(key);
    if (value.size() > maxLength) {
        throw ApiRefusal(ApiCode::badRequest, "参数过长：" + key);
    }
    return value;
}

} // namespace

ServiceContext::ServiceContext(ServiceOptions options, const std::string& nodeKeyPem)
    : _options(std::move(options)), _database(_options.dataDir / "devservice.sqlite3"), _cipher(nodeKeyPem) {}

std::int64_t ServiceContext::now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ServiceContext::log(std::string_view line) {
    // The lock also covers the sink call, so two threads never run it at once; a set sink replaces
    // the standard error output entirely.
    std::lock_guard lock(_logMutex);
    if (_logSink) {
        _logSink(line);
        return;
    }
    std::clog << "[devservice " << formatTime(now()) << "] " << line << std::endl;
}

std::optional<Caller> ServiceContext::findCaller(const httplib::Request& request) {
    std::string token = bearerToken(request);
    if (token.empty()) {
        token = request.get_param_value("QUORINE_TOKEN");
    }
    // Tokens over 256 bytes are refused before any hashing or query.
    if (token.empty() || token.size() > 256) {
        return std::nullopt;
    }
    const auto rows = _database.query("SELECT users.id, users.email, tokens.device_id FROM tokens "
                                      "JOIN users ON users.id = tokens.user_id "
                                      "WHERE tokens.token_hash = ? AND tokens.expires_at > ?",
                                      {CryptoUtil::sha256Hex(token), now()});
    if (rows.empty()) {
        return std::nullopt;
    }
    Caller caller{rows[0].integer(0), rows[0].text(1), rows[0].text(2)};
    // Only the device the token was issued to: some calls use "deviceId" for another device (unbinding).
    if (!caller.deviceId.empty() && request.get_param_value("deviceId") == caller.deviceId) {
        recordDevice(caller.userId, request);
    }
    return caller;
}

Caller ServiceContext::requireCaller(const httplib::Request& request) {
    auto caller = findCaller(request);
    if (!caller) {
        throw ApiRefusal(ApiCode::unauthorized, "登录已过期，请重新登录");
    }
    return *caller;
}

std::string ServiceContext::issueToken(std::int64_t userId, const std::string& deviceId) {
    const std::string token = CryptoUtil::randomHex(32);
    _database.execute("INSERT INTO tokens (token_hash, user_id, device_id, expires_at) VALUES (?, ?, ?, ?)",
                      {CryptoUtil::sha256Hex(token), userId, deviceId, now() + _options.tokenLifetimeSeconds});
    // Expired tokens of all users are pruned on each issue.
    _database.execute("DELETE FROM tokens WHERE expires_at <= ?", {now()});
    return token;
}

void ServiceContext::recordDevice(std::int64_t userId, const httplib::Request& request) {
    const std::string deviceId = request.get_param_value("deviceId");
    // A missing or over-128-byte deviceId records nothing, while an over-long name is cut to 128
    // bytes.
    if (deviceId.empty() || deviceId.size() > 128) {
        return;
    }
    std::string name = request.get_param_value("deviceName");
    if (name.size() > 128) {
        name.resize(128);
    }
    // Upsert keyed by user and device: a repeat keeps created_at and refreshes the name, model and
    // updated_at.
    _database.execute("INSERT INTO devices (user_id, device_id, device_name, device_model, created_at, updated_at) "
                      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, device_id) DO UPDATE SET "
                      "device_name = excluded.device_name, device_model = excluded.device_model, "
                      "updated_at = excluded.updated_at",
                      {userId, deviceId, name, deviceModel(request.get_param_value("platform")), now(), now()});
}

void sendSuccess(httplib::Response& response, Json data, const std::string& message) {
    response.set_content(envelope(true, ApiCode::ok, message, std::move(data)).dump(), "application/json");
}

void sendRefusal(httplib::Response& response, int code, const std::string& message) {
    response.set_content(envelope(false, code, message, nullptr).dump(), "application/json");
}

std::string requiredParam(const httplib::Request& request, const std::string& key, std::size_t maxLength) {
    std::string value = param(request, key, maxLength);
    if (value.empty()) {
        throw ApiRefusal(ApiCode::badRequest, "缺少参数：" + key);
    }
    return value;
}

std::string optionalParam(const httplib::Request& request, const std::string& key, std::size_t maxLength) {
    return param(request, key, maxLength);
}

std::int64_t requiredInteger(const httplib::Request& request, const std::string& key) {
    const std::string text = requiredParam(request, key, 18);
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: 12a or +12 is refused and -12 accepted; the 18-byte cap
    // keeps any decimal value inside int64.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        throw ApiRefusal(ApiCode::badRequest, "参数格式错误：" + key);
    }
    return value;
}

std::string formatCents(std::int64_t cents) {
    const char* sign = cents < 0 ? "-" : "";
    const std::int64_t magnitude = cents < 0 ? -cents : cents;
    char text[32];
    // The sign is printed apart so the fraction is never negative: -1990 gives -19.90 and 5 gives
    // 0.05.
    std::snprintf(text, sizeof text, "%s%lld.%02lld", sign, static_cast<long long>(magnitude / 100),
                  static_cast<long long>(magnitude % 100));
    return text;
}

std::string formatTime(std::int64_t unixSeconds) {
    // A fixed eight-hour offset applied before gmtime_r, so the result does not depend on the
    // machine's time zone: 0 gives 1970-01-01 08:00:00.
    const std::time_t chinaTime = static_cast<std::time_t>(unixSeconds + 8 * 3600);
    std::tm parts{};
    gmtime_r(&chinaTime, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

bool isValidEmail(std::string_view email) {
    const auto at = email.find('@');
    if (email.size() > 100 || at == std::string_view::npos || at == 0 || email.find('@', at + 1) != email.npos) {
        return false;
    }
    const auto domain = email.substr(at + 1);
    const auto dot = domain.find('.');
    if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') {
        return false;
    }
    return std::none_of(email.begin(), email.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>'; });
}

bool isPasswordDigest(std::string_view text) {
    // Exactly 32 lowercase hex characters; uppercase letters are refused.
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void addApi(httplib::Server& server, const std::string& method, const std::string& path, ApiHandler handler) {
    auto wrapped = [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        try {
            // Multipart bodies are exempt from the cap; any other body over 64 KiB is refused
            // before the handler runs.
            if (request.body.size() > apiBodyLimit && !request.is_multipart_form_data()) {
                throw ApiRefusal(ApiCode::tooLarge, "请求内容过大");
            }
            handler(request, response);
        } catch (const ApiRefusal& refusal) {
            sendRefusal(response, refusal.code(), refusal.what());
        }
    };
    if (method == "GET") {
        server.Get(path, wrapped);
    } else {
        // Any method other than GET is registered as POST.
        server.Post(path, wrapped);
    }
}

void addApi(httplib::Server& server, ServiceContext& context, const std::string& method, const std::string& path,
            ContextHandler handler) {
    // context is captured by reference, so it must outlive the server.
    addApi(server, method, path, [&context, handler](const httplib::Request& request, httplib::Response& response) {
        handler(context, request, response);
    });
}
