/*
 * Serves HTTPS on a free loopback port and records each request. The constructor loads the PEM
 * certificate and the EC key, then listens. _accept adopts each incoming connection and routes its
 * readyRead to _read. _read buffers bytes on the socket until the full head and the Content-Length
 * body have arrived, records the request, and writes the handler's response before closing. Each
 * connection gets at most one answer.
 */
#include "test_https_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// '+' becomes a space before percent-decoding, so "a+b%2B" decodes to "a b+".
QString decodeFormPart(QByteArray part) {
    return QUrl::fromPercentEncoding(part.replace('+', ' '));
}

// The reason phrase is always "Test", and every response carries "Connection: close". For example,
// the default 404 response with body "none" gives "HTTP/1.1 404 Test", "Content-Type: text/plain"
// and "Content-Length: 4".
QByteArray serialise(const TestResponse& response) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\n";
    if (!response.contentType.isEmpty()) {
        head += "Content-Type: " + response.contentType + "\r\n";
    }
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (!response.withoutLength) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    return head + "Connection: close\r\n\r\n" + response.body;
}

} // namespace

QList<NameValue> parseForm(const QByteArray& encoded) {
    QList<NameValue> pairs;
    if (encoded.isEmpty()) {
        return pairs;
    }
    for (const QByteArray& item : encoded.split('&')) {
        const qsizetype equals = item.indexOf('=');
        // An item without '=' uses the whole item as the name and a null value, so "a=1&b" gives
        // ("a","1") and ("b",""). Empty items are kept, so "a&&b" yields an empty-named pair in
        // between.
        pairs.append({decodeFormPart(item.left(equals < 0 ? item.size() : equals)),
                      equals < 0 ? QString() : decodeFormPart(item.mid(equals + 1))});
    }
    return pairs;
}

QByteArray RecordedRequest::path() const {
    // A target without '?' is returned whole.
    return target.split('?').first();
}

QList<NameValue> RecordedRequest::query() const {
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QList<NameValue>() : parseForm(target.mid(mark + 1));
}

QList<NameValue> RecordedRequest::form() const {
    return parseForm(body);
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    // The first header matching the name, ignoring case, wins; later duplicates are never
    // returned.
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

TestHttpsServer::TestHttpsServer(const TestCertificates& certificates, QObject* parent)
    : QObject(parent), _handler([](const RecordedRequest&) {
          return TestResponse{404, "text/plain", {}, "none"};
      }) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile(certificates.certificateFile), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(readFile(certificates.keyFile), QSsl::Ec, QSsl::Pem));
    // Peers are not verified, so clients connect without presenting a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(configuration);
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, &TestHttpsServer::_accept);
    // Port 0 lets the system choose a free port; port() reports the one it chose.
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("test server: cannot listen on loopback");
    }
}

QList<QByteArray> TestHttpsServer::distinctTargets() const {
    QList<QByteArray> targets;
    for (const RecordedRequest& request : requests) {
        if (!targets.contains(request.target)) {
            targets.append(request.target);
        }
    }
    return targets;
}

QString TestHttpsServer::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:") + QString::number(port());
}

void TestHttpsServer::_accept() {
    while (QTcpSocket* connection = _server.nextPendingConnection()) {
        // QSslServer hands out QSslSocket connections, which makes the cast valid. Parenting each
        // socket to the server means it is deleted with the server if it never disconnects.
        auto* socket = static_cast<QSslSocket*>(connection);
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void TestHttpsServer::_read(QSslSocket* socket) {
    // Bytes arrive in pieces, so they accumulate in a dynamic "buffer" property on the socket.
    // This needs no per-connection map.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // Returns until the blank line ending the head arrives. Once a connection has been answered,
    // any further bytes on it are only buffered.
    if (headEnd < 0 || socket->property("answered").toBool()) {
        return;
    }
    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Only the optional space after the colon goes: a trailing space is part of what the client sent.
        QByteArray value = lines[i].mid(colon + 1);
        value.chop(value.endsWith('\r') ? 1 : 0);
        request.headers.append({lines[i].left(colon).trimmed(), value.startsWith(' ') ? value.mid(1) : value});
    }
    // A missing Content-Length counts as 0. The request waits until the head, the 4 separator
    // bytes and the body are all buffered. For example, with the head ending at 100 and a length
    // of 10, it needs 114 bytes.
    const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
    if (buffer.size() < headEnd + 4 + length) {
        return;
    }
    request.body = buffer.mid(headEnd + 4, length);
    // The request is marked as answered before the handler runs, so bytes arriving later cannot
    // record it a second time.
    socket->setProperty("answered", true);
    requests.append(request);
    const TestResponse response = _handler(request);
    // For hang, nothing is written and the socket stays open, so the client never receives a
    // response.
    if (!response.hang) {
        socket->write(serialise(response));
        socket->disconnectFromHost();
    }
}
