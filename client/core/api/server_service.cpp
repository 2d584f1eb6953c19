#include "server_service.h"

#include <QDebug>

#include "core/api/app_urls.h"
#include "core/api/envelope.h"
#include "core/api/http_util.h"
#include "core/errors.h"

namespace {

using Json = nlohmann::ordered_json;

QString messageOf(const Envelope& envelope) {
    return QString::fromStdString(envelope.msg.value_or(std::string()));
}

} // namespace

ServerService::ServerService(HttpUtil& http) : _http(http) {}

ServerService::ServerService() : ServerService(HttpUtil::getInstance()) {}

QCoro::Task<std::vector<ServerEntity>> ServerService::server() {
    const Json body = co_await _http.get(AppUrls::url(AppUrls::server));
    const Envelope envelope = Envelope::read(body, "node list");
    if (!envelope.success) {
        qInfo() << "node list refused:" << messageOf(envelope);
        co_return std::vector<ServerEntity>{};
    }
    co_return serverEntityFromList(envelope.dataMember("nodeList"));
}

QCoro::Task<ServerEntity> ServerService::serverConnect(Json params) {
    const Json body = co_await _http.get(AppUrls::url(AppUrls::serverConnect), std::move(params));
    const Envelope envelope = Envelope::read(body, "node connect");
    if (!envelope.success) {
        if (!envelope.msg) {
            throw DecodeError("node connect: a refusal without a \"msg\" text");
        }
        co_return ServerEntity::unavailable(*envelope.msg);
    }
    co_return ServerEntity::fromJson(envelope.dataText());
}

QCoro::Task<ConfigEntity> ServerService::config() {
    const Json body = co_await _http.get(AppUrls::url(AppUrls::config));
    co_return ConfigEntity::fromMap(Envelope::read(body, "configuration", Envelope::Success::ignored).dataObject());
}

QCoro::Task<QString> ServerService::alternateUrlGet() {
    const Json body = co_await _http.get(AppUrls::url(AppUrls::alternateDomainName));
    const Envelope envelope = Envelope::read(body, "alternative address");
    if (!envelope.success) {
        co_return QString();
    }
    co_return QString::fromStdString(envelope.dataText());
}

// The probe's address is a deployment setting of its own, outside the API base address.
QCoro::Task<QString> ServerService::baiduGet() {
    return _http.getPage(_http.settings().reachabilityProbeUrl);
}
