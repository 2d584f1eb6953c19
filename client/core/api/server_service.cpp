/*
 * Makes the node and configuration requests through the HttpUtil it holds by reference and turns
 * each answer into records. Every answer first goes through Envelope, which judges "success"
 * unless Success::ignored is passed. Node connect also decrypts its payload with the deployment's
 * RSA key and the "xxr" header before serverFromJson reads it. The API base and settings accessors
 * only forward to the HttpUtil.
 */
#include "server_service.h"

#include <QDebug>

#include "core/api/app_urls.h"
#include "core/api/encrypt_util.h"
#include "core/api/envelope.h"
#include "core/api/http_util.h"
#include "core/api/record_json.h"
#include "core/base/errors.h"

namespace {

using Json = nlohmann::ordered_json;

} // namespace

ServerService::ServerService(HttpUtil& http) : _http(http) {}

QCoro::Task<std::vector<ServerEntity>> ServerService::server() {
    const Json body = co_await _http.get(_http.url(AppUrls::server));
    const Envelope envelope = Envelope::read(body, "node list");
    if (!envelope.success) {
        // A refusal without "msg" is still a refusal here, with empty text, unlike in nodeText.
        throw ServiceRefusal(envelope.msg.value_or(""));
    }
    co_return serverEntityFromList(envelope.dataMember("nodeList"));
}

QCoro::Task<std::string> ServerService::nodeText(QString nodeNo) {
    Json params = Json::object();
    params["nodeNo"] = nodeNo.toStdString();
    // This uses getReply rather than get because decryptNode needs the answer's headers as well as
    // its body.
    const HttpUtil::Reply reply = co_await _http.getReply(_http.url(AppUrls::serverConnect), std::move(params));
    const Envelope envelope = Envelope::read(reply.body, "node connect");
    if (!envelope.success) {
        if (!envelope.msg) {
            throw DecodeError("node connect: a refusal without a \"msg\" text");
        }
        throw ServiceRefusal(*envelope.msg);
    }
    co_return decryptNode(envelope, reply.answer, _http.settings().rsaPrivateKeyPem);
}

QCoro::Task<ServerEntity> ServerService::serverConnect(QString nodeNo) {
    co_return serverFromJson(co_await nodeText(std::move(nodeNo)));
}

std::string ServerService::decryptNode(const Envelope& envelope, const HttpAnswer& answer,
                                       const QByteArray& rsaPrivateKeyPem) {
    // The header is checked before anything is decrypted, so a missing header is a CryptoError and
    // the payload is never touched.
    const std::optional<QByteArray> keyHeader = answer.firstHeader("xxr");
    if (!keyHeader) {
        throw CryptoError("node connect: the key header \"xxr\" is missing");
    }
    const std::string payload = envelope.dataText();
    // The header holds the AES key encrypted with RSA; the key text it yields opens the payload.
    const QString keyText = EncryptUtils::decryptRsa(QString::fromLatin1(*keyHeader), rsaPrivateKeyPem);
    const QString plain = EncryptUtils::decryptAesV2(QString::fromStdString(payload), keyText);
    // The payload is one flat object followed by padding bytes: keep it up to its closing brace.
    const qsizetype brace = plain.indexOf(u'}');
    // Worked example: for {"id":7} followed by padding, the brace is at index 7, so first(8) keeps
    // the eight characters of the object. With no brace the result is empty, and serverFromJson
    // rejects that as not JSON.
    return brace < 0 ? std::string() : plain.first(brace + 1).toStdString();
}

QCoro::Task<ConfigEntity> ServerService::config() {
    const Json body = co_await _http.get(_http.url(AppUrls::config));
    // With Success::ignored, the links are read from "data" whatever "success" says.
    co_return fromMap<ConfigEntity>(Envelope::read(body, "configuration", Envelope::Success::ignored).dataObject());
}

QCoro::Task<QString> ServerService::alternateUrlGet() {
    const Json body = co_await _http.get(_http.url(AppUrls::alternateDomainName));
    co_return QString::fromStdString(Envelope::accepted(body, "alternative address").dataText());
}

QString ServerService::apiBase() const {
    return _http.apiBase();
}

void ServerService::setApiBase(const QString& url) {
    _http.setApiBase(url);
}

const DeploymentSettings& ServerService::settings() const {
    return _http.settings();
}

// The probe's address is a deployment setting of its own, outside the API base address.
QCoro::Task<QString> ServerService::baiduGet() {
    // The task of getPage is returned without being awaited, so this method is not itself a
    // coroutine.
    return _http.getPage(_http.settings().reachabilityProbeUrl);
}
