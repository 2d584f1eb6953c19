// What the connection controller's tests share: the service's side of the node-connect call, a stored node
// choice, free loopback ports and a tiny web page server on loopback.
#pragma once

#include <nlohmann/json.hpp>

#include <QTcpServer>
#include <QTcpSocket>

#include "api/support/api_test_support.h"
#include "app/preference_keys.h"

namespace connectiontest {

using Json = nlohmann::ordered_json;

// The node-connect answer as the service encrypts it: the node text under AES, the AES key under RSA in "xxr".
inline TestResponse encryptedNode(const QByteArray& publicKeyPem, const Json& node) {
    const QByteArray key = "k3y-0123456789ab";
    const QByteArray plain = QByteArray::fromStdString(node.dump());
    const QByteArray payload = testpki::aesCbcEncrypt(key, key.left(16), plain).toBase64();
    TestResponse response = TestResponse::json(R"({"success":true,"msg":"ok","data":")" + payload + "\"}");
    response.headers.append({"xxr", testpki::rsaEncryptBase64(publicKeyPem, key)});
    return response;
}

inline TestResponse refusal(const char* message) {
    return TestResponse::json(QByteArray(R"({"success":false,"msg":")") + message + R"(","data":null})");
}

// The node list's record of the chosen node, as the node model stores it.
inline void storeChosenNode(SharedPreferencesUtil& preferences) {
    const Json chosen{{"id", 1}, {"serverRegion", "Loopback"}, {"nodeNo", "N1"}};
    QVERIFY(await(preferences.setMap(PrefKeys::selectServer, chosen)));
}

// A loopback port that nothing listens on right now.
inline quint16 unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Answers every request on loopback with one small HTML page and counts them. Runs on the test's event loop.
class PageServer : public QObject {
public:
    explicit PageServer(QByteArray page) : _page(std::move(page)) {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _pending[socket] += socket->readAll();
                    if (!_pending[socket].contains("\r\n\r\n")) {
                        return;
                    }
                    _pending.remove(socket);
                    ++requests;
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(_page.size()) + "\r\n\r\n" + _page);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        _server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return _server.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }

    int requests = 0;

private:
    QTcpServer _server;
    QByteArray _page;
    QHash<QTcpSocket*, QByteArray> _pending;
};

} // namespace connectiontest
