// The node and configuration calls of the service. One per program, owned by AppContext. UI thread only. Every
// call gives its record, or throws: ServiceRefusal when the service says no, NetworkError, DecodeError and
// CryptoError when the call fails.
#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include "core/api/config_entity.h"
#include "core/api/server_entity.h"
#include "core/base/deployment_settings.h"

class Envelope;
class HttpUtil;
struct HttpAnswer;

class ServerService {
public:
    explicit ServerService(HttpUtil& http);

    // The nodes of "data" -> "nodeList"; ServiceRefusal when the service says no with "success" false (the login is
    // no longer valid). An answer without a boolean "success" is a failed call, never a refusal.
    QCoro::Task<std::vector<ServerEntity>> server();
    // The decrypted credentials of node `nodeNo`; ServiceRefusal with "msg" on a refusal, as nodeText.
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
    // An alternative API base address; ServiceRefusal when the service says no, a failure like server() on
    // another shape.
    QCoro::Task<QString> alternateUrlGet();
    // The body of the domestic reachability probe, as text. Sent without our parameters or the login token:
    // the probe is not our service.
    QCoro::Task<QString> baiduGet();

    // The API base address the calls go to; start-up may move it to the fallback or an alternative address.
    QString apiBase() const;
    void setApiBase(const QString& url);
    // The deployment's settings: its API addresses and keys.
    const DeploymentSettings& settings() const;

private:
    HttpUtil& _http;
};
