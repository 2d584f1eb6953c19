// What the connection controller's tests share: the service's side of the node-connect call, a stored node
// choice, free loopback ports and a tiny web page server on loopback.
#pragma once

#include <nlohmann/json.hpp>

#include <QTcpServer>
#include <QTcpSocket>

#include "support/api_test_support.h"
#include "core/prefs/preference_keys.h"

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
    preferences.setString(PrefKeys::selectServer, QString::fromStdString(chosen.dump()));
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

// A SOCKS5 listener on loopback that accepts any CONNECT and answers the HTTP request behind it itself, with a
// fixed status line and body: the far end of a working tunnel. Runs on the test's event loop.
class SocksPageServer : public QObject {
public:
    SocksPageServer(QByteArray statusLine, QByteArray body)
        : _statusLine(std::move(statusLine)), _body(std::move(body)) {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { _advance(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        _server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return _server.serverPort(); }
    int requests = 0;

private:
    enum class Stage { greeting, connect, http };

    void _advance(QTcpSocket* socket) {
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        Stage& stage = _stages[socket];
        if (stage == Stage::greeting && buffer.size() >= 2 && buffer.size() >= 2 + quint8(buffer[1])) {
            buffer.remove(0, 2 + quint8(buffer[1]));
            socket->write(QByteArray("\x05\x00", 2)); // no authentication
            stage = Stage::connect;
        }
        if (stage == Stage::connect && buffer.size() >= 5) {
            const quint8 type = quint8(buffer[3]);
            const int address = type == 1 ? 4 : type == 4 ? 16 : 1 + quint8(buffer[4]);
            if (buffer.size() < 4 + address + 2) {
                return;
            }
            buffer.remove(0, 4 + address + 2);
            socket->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            stage = Stage::http;
        }
        if (stage == Stage::http && buffer.contains("\r\n\r\n")) {
            ++requests;
            socket->write(_statusLine + "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(_body.size()) + "\r\n\r\n" + _body);
            socket->disconnectFromHost();
            _buffers.remove(socket);
            _stages.remove(socket);
        }
    }

    QTcpServer _server;
    QByteArray _statusLine;
    QByteArray _body;
    QHash<QTcpSocket*, QByteArray> _buffers;
    QHash<QTcpSocket*, Stage> _stages;
};

} // namespace connectiontest
