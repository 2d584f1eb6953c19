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

// Holds `reply` to a size as its bytes come: Qt keeps at most `heldBytes` of it unread (it takes no more from the
// socket until they are read, so a slow reader holds no more however fast the sender), and once the body is known to
// pass `maxBodySize` (its announced length, or `consumed`, the bytes the caller has read, with those waiting) the
// transfer is aborted, queued, and `tooLarge` set; a caller's readyRead connected after this sees it set. The
// connections end with `context`, which outlives nothing they refer to.
void holdWithin(QNetworkReply* reply, qint64 maxBodySize, qint64 heldBytes, const qint64& consumed, QObject* context,
                bool& tooLarge);

// Waits for `reply`, aborting the transfer as soon as its body is known to pass `maxBodySize` (NetworkError then).
// Returns the TLS errors seen; the reply's status and error are the caller's to judge.
QCoro::Task<QList<QSslError>> awaitWithin(QNetworkReply* reply, qint64 maxBodySize);
// Waits for `reply` and returns the answer; throws NetworkError on a transport failure, a status outside
// 200-299, or a body larger than `maxBodySize` (the transfer is aborted as soon as that is known).
QCoro::Task<HttpAnswer> awaitAnswer(QNetworkReply* reply, qint64 maxBodySize);

// Throws NetworkError, logged, when a finished reply failed or its status is outside 200-299.
void throwIfFailed(QNetworkReply* reply, const QList<QSslError>& sslErrors, const QString& logUrl);

// Limits of decodeJson: deeper nesting would risk the stack in code that walks the result; more values would hold
// memory out of proportion to the answer.
struct JsonLimits {
    static constexpr int maxDepth = 256;
    static constexpr qint64 maxValues = 1'000'000;
};

// `text` as JSON, in one pass (time linear in its size, duplicate member names included: the last one wins).
// Throws DecodeError when it does not parse or passes a limit of JsonLimits.
nlohmann::ordered_json decodeJson(const QByteArray& text);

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
