// One finished HTTP exchange and the checks every client of the service applies to it: status 200-299, a size
// cap, JSON decoding when the answer is labelled JSON. Logs never show an address's query (it carries the token).
#pragma once

#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QSslError>
#include <QString>
#include <QUrl>

struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QList<QNetworkReply::RawHeaderPair> headers;

    // The first value of a response header, matched case-insensitively.
    std::optional<QByteArray> firstHeader(const QByteArray& name) const;
};

// Waits for `reply` and returns the answer; throws NetworkError on a transport failure, a status outside
// 200-299, or a body larger than `maxBodySize` (the transfer is aborted as soon as that is known).
QCoro::Task<HttpAnswer> awaitAnswer(QNetworkReply* reply, qint64 maxBodySize);

// Throws NetworkError, logged, when a finished reply failed or its status is outside 200-299.
void throwIfFailed(QNetworkReply* reply, const QList<QSslError>& sslErrors, const QString& logUrl);

// The body decoded as JSON when labelled JSON (DecodeError when it does not parse), otherwise a JSON text.
nlohmann::ordered_json decodeAnswer(const HttpAnswer& answer, const QUrl& url);

// The address without its query and user information, for diagnostics.
QString urlForLog(const QUrl& url);

// Throws NetworkError unless the address is http or https.
void requireWebUrl(const QUrl& url);

// Parameter maps hold text, integers and booleans; all are sent as text.
QString parameterText(const nlohmann::ordered_json& value);

// "key=value&..." of a parameter map, every reserved character percent-encoded so that a "+" arrives
// as itself and not as a space.
QByteArray formEncode(const nlohmann::ordered_json& parameters);
