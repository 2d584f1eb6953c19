/*
 * Calls the server's node, connect, configuration and alternative-address endpoints through
 * HttpUtil and turns each JSON answer into entities. Every answer must be a JSON object. A refusal
 * (no true "success") gives an empty or "unavailable" result, while a malformed success throws
 * DecodeError. The probe bypasses the API base address.
 */
#include "server_service.h"

#include <QDebug>

#include "api/app_urls.h"
#include "api/http_util.h"
#include "app/errors.h"

namespace {

using Json = nlohmann::ordered_json;

// Returns the same reference unchanged; `what` names the call in the error text.
const Json& requireObjectBody(const Json& body, const char* what) {
    if (!body.is_object()) {
        throw DecodeError(std::string(what) + ": the answer is not a JSON object");
    }
    return body;
}

// Only a JSON boolean true counts; a missing key, a string "true" or the number 1 all read as a
// refusal.
bool succeeded(const Json& body) {
    auto success = body.find("success");
    return success != body.end() && success->is_boolean() && success->get<bool>();
}

// Empty when "msg" is absent or not text; used only for logging.
QString messageOf(const Json& body) {
    auto msg = body.find("msg");
    return msg != body.end() && msg->is_string() ? QString::fromStdString(msg->get<std::string>()) : QString();
}

} // namespace

// _http is a reference, so the HttpUtil passed in must outlive the service.
ServerService::ServerService(HttpUtil& http) : _http(http) {}

// Without an argument, the service uses the shared HttpUtil instance.
ServerService::ServerService() : ServerService(HttpUtil::getInstance()) {}

// A refusal is logged and yields an empty list; a success without data.nodeList throws instead.
QCoro::Task<std::vector<ServerEntity>> ServerService::server() {
    const Json body = requireObjectBody(co_await _http.get(AppUrls::url(AppUrls::server)), "node list");
    if (!succeeded(body)) {
        qInfo() << "node list refused:" << messageOf(body);
        co_return std::vector<ServerEntity>{};
    }
    auto data = body.find("data");
    if (data == body.end() || !data->is_object() || !data->contains("nodeList")) {
        throw DecodeError("node list: \"data\" -> \"nodeList\" is missing");
    }
    co_return serverEntityFromList((*data)["nodeList"]);
}

// A refusal must carry a text "msg", which becomes an unavailable entity; on success "data" is
// JSON text that fromJson decodes.
QCoro::Task<ServerEntity> ServerService::serverConnect(Json params) {
    const Json body =
        requireObjectBody(co_await _http.get(AppUrls::url(AppUrls::serverConnect), std::move(params)), "node connect");
    if (!succeeded(body)) {
        auto msg = body.find("msg");
        if (msg == body.end() || !msg->is_string()) {
            throw DecodeError("node connect: a refusal without a \"msg\" text");
        }
        co_return ServerEntity::unavailable(msg->get<std::string>());
    }
    auto data = body.find("data");
    if (data == body.end() || !data->is_string()) {
        throw DecodeError("node connect: \"data\" must be the node's JSON text");
    }
    co_return ServerEntity::fromJson(data->get<std::string>());
}

// No "success" check here: any object answer with an object "data" is decoded.
QCoro::Task<ConfigEntity> ServerService::config() {
    const Json body = requireObjectBody(co_await _http.get(AppUrls::url(AppUrls::config)), "configuration");
    auto data = body.find("data");
    if (data == body.end() || !data->is_object()) {
        throw DecodeError("configuration: \"data\" must be an object");
    }
    co_return ConfigEntity::fromMap(*data);
}

// A refusal yields an empty string rather than an error.
QCoro::Task<QString> ServerService::alternateUrlGet() {
    const Json body =
        requireObjectBody(co_await _http.get(AppUrls::url(AppUrls::alternateDomainName)), "alternative address");
    if (!succeeded(body)) {
        co_return QString();
    }
    auto data = body.find("data");
    if (data == body.end() || !data->is_string()) {
        throw DecodeError("alternative address: \"data\" must be text");
    }
    co_return QString::fromStdString(data->get<std::string>());
}

// The probe's address is a deployment setting of its own, outside the API base address.
QCoro::Task<QString> ServerService::baiduGet() {
    return _http.getPage(_http.settings().reachabilityProbeUrl);
}
