// A small HTTPS/1.1 server on a free loopback port that records every request as it arrived (header order,
// raw query and body) and answers from a handler. Runs on the test's thread and event loop.
#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslServer>
#include <QString>

#include "test_pki.h"

class QSslSocket;

using NameValue = QPair<QString, QString>;

struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray path() const;
    // Query parameters in order, decoded as a form ("+" is a space).
    QList<NameValue> query() const;
    // Body parameters of a form-encoded request, in order.
    QList<NameValue> form() const;
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct TestResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Leaves out Content-Length: the body ends when the connection closes.
    bool withoutLength = false;
    // Never answers.
    bool hang = false;

    static TestResponse json(const QByteArray& body) { return TestResponse{200, "application/json", {}, body}; }
};

class TestHttpsServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<TestResponse(const RecordedRequest&)>;

    explicit TestHttpsServer(const TestCertificates& certificates, QObject* parent = nullptr);

    // Answers every request; the default answers 404.
    void setHandler(Handler handler) { _handler = std::move(handler); }
    // https://127.0.0.1:<port>
    QString baseUrl() const;
    quint16 port() const { return _server.serverPort(); }

    // The request targets in the order first seen. An HTTP client may legitimately send an idempotent request
    // again on a fresh connection, so tests count targets rather than requests.
    QList<QByteArray> distinctTargets() const;

    QList<RecordedRequest> requests;

private:
    void _accept();
    void _read(QSslSocket* socket);

    QSslServer _server;
    Handler _handler;
};

// Parses "a=1&b=2" as a form, keeping the order.
QList<NameValue> parseForm(const QByteArray& encoded);
