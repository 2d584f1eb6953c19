// The node and configuration calls of the service. Stateless: create one where needed. UI thread only.
// Transport and decoding failures rise to the caller; a refusal by the service is a value (see each call).
#pragma once

#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include "core/api/config_entity.h"
#include "core/api/server_entity.h"

class Envelope;
class HttpUtil;
struct HttpAnswer;

class ServerService {
public:
    using Json = nlohmann::ordered_json;

    explicit ServerService(HttpUtil& http);

    // The nodes of "data" -> "nodeList"; an empty list when the service refuses with "success" false (the login is
    // no longer valid). An answer without a boolean "success" is a failed call, never a refusal.
    QCoro::Task<std::vector<ServerEntity>> server();
    // The decrypted credentials of node `nodeNo`; ServerEntity::unavailable("msg") on a refusal.
    QCoro::Task<ServerEntity> serverConnect(QString nodeNo);
    // The node's text as the service encrypted it: the RSA-encrypted key in the header "xxr" opens the AES payload
    // in "data". Throws ServiceRefusal with "msg" on a refusal (DecodeError when it has no "msg"), CryptoError or
    // DecodeError when the answer does not decrypt.
    QCoro::Task<std::string> nodeText(QString nodeNo);
    // The decryption alone, for an accepted answer; the text ends at the object's closing brace (padding follows).
    static std::string decryptNode(const Envelope& envelope, const HttpAnswer& answer,
                                   const QByteArray& rsaPrivateKeyPem);
    // The links of the "data" object.
    QCoro::Task<ConfigEntity> config();
    // An alternative API base address, or "" when the service refuses; fails like server() on another shape.
    QCoro::Task<QString> alternateUrlGet();
    // The body of the domestic reachability probe, as text. Sent without our parameters or the login token:
    // the probe is not our service.
    QCoro::Task<QString> baiduGet();

private:
    HttpUtil& _http;
};
