/*
 * Turns a QNetworkReply into an HttpAnswer, and its body into JSON, within size and structure
 * limits. awaitAnswer waits through awaitWithin, which uses holdWithin to watch the incoming bytes
 * and abort past the size limit. throwIfFailed then rejects transport errors and non-2xx statuses
 * before the body is read. decodeAnswer parses JSON bodies with BoundedBuilder, which caps depth
 * and value count and indexes large objects; non-JSON bodies come back as one JSON string. The
 * remaining helpers make URLs fit for logs, refuse non-web addresses and form-encode parameters.
 */
#include "http_answer.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <QMetaEnum>
#include <QSslError>

#include "core/api/web_address.h"
#include "core/base/errors.h"

namespace {

using Json = nlohmann::ordered_json;

// Names the value of Qt's error enum; only a failed handshake has the SSL errors gathered during
// the reply appended.
std::string describeFailure(QNetworkReply* reply, const QList<QSslError>& sslErrors) {
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    std::string text = name != nullptr ? name : "network error";
    // Errors a reply ignored (a chain of the deployment's authority) are no reason of a later failure.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        for (const QSslError& error : sslErrors) {
            text += "; " + error.errorString().toStdString();
        }
    }
    return text;
}

bool isJsonType(const QByteArray& contentType) {
    // Only the media type before any parameter counts, and case is ignored: "Application/JSON;
    // charset=utf-8" and "application/problem+json" both pass.
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    return mediaType == "application/json" || mediaType.endsWith("+json");
}

// Builds the document from the parser's events with a stack of open containers, counting depth and values as
// they come. (nlohmann's callback parser rescans the enclosing array after every object: quadratic time.) The
// members of a large object are found through an index, so that many members cost no more than many elements.
class BoundedBuilder {
public:
    using Number = Json::number_integer_t;
    using Unsigned = Json::number_unsigned_t;
    using Float = Json::number_float_t;
    using Text = Json::string_t;

    explicit BoundedBuilder(Json& root) : _root(root) {}

    const std::string& failure() const { return _failure; }

    // Each callback returns false to stop the parse, and _add returns null once the value limit is
    // passed.
    bool null() { return _add(nullptr) != nullptr; }
    bool boolean(bool value) { return _add(value) != nullptr; }
    bool number_integer(Number value) { return _add(value) != nullptr; }
    bool number_unsigned(Unsigned value) { return _add(value) != nullptr; }
    bool number_float(Float value, const Text&) { return _add(value) != nullptr; }
    bool string(Text& value) { return _add(std::move(value)) != nullptr; }
    // A text parse never produces binary values; the handler still has to provide this callback.
    bool binary(Json::binary_t&) { return _fail("binary values are not JSON"); }

    // The size hint is ignored; containers grow as their elements arrive.
    bool start_object(std::size_t) { return _open(Json::value_t::object); }
    bool end_object() { return _close(); }
    bool start_array(std::size_t) { return _open(Json::value_t::array); }
    bool end_array() { return _close(); }

    // Points `_member` at the slot the next value fills. The innermost open container is the
    // object, because the parser sends a key only inside one.
    bool key(Text& name) {
        Open& object = _stack.back();
        auto& members = object.value->get_ref<Json::object_t&>();
        // Under 16 members, ordered_map's own linear lookup is used; a repeated name finds its
        // existing slot, so the later value overwrites the earlier one.
        if (members.size() < indexFrom) {
            _member = &members[name];
            return true;
        }
        // The members as the vector they are kept in.
        auto& entries = static_cast<Json::object_t::Container&>(members);
        // The index is built once, when the object first reaches 16 members, from the names it
        // already has.
        if (object.index.empty()) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                object.index.emplace(entries[i].first, i);
            }
        }
        // A duplicate name keeps its first position and its slot is overwritten, as on the
        // small-object path.
        const auto [found, added] = object.index.emplace(name, entries.size());
        if (added) {
            // Known to be new: appended without ordered_map's scan for the name.
            entries.emplace_back(std::move(name), nullptr);
        }
        // The slot is looked up after the possible append, because emplace_back may have moved the
        // vector.
        _member = &entries[found->second].second;
        return true;
    }

    // The library's message is kept unless a limit already stopped the parse.
    bool parse_error(std::size_t, const std::string&, const Json::exception& error) { return _fail(error.what()); }

private:
    // Objects get an index of their member names once they have this many.
    static constexpr std::size_t indexFrom = 16;

    // An open container, plus the index from member name to position in its member vector once an
    // object is large.
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> index;
    };

    // Counts every value, containers included, before placing it: as the root, as an array
    // element, or in the slot the last key chose. For example, "[1,[2]]" counts 4 values.
    template <typename Value> Json* _add(Value&& value) {
        if (++_values > JsonLimits::maxValues) {
            _fail("more than " + std::to_string(JsonLimits::maxValues) + " values");
            return nullptr;
        }
        if (_stack.empty()) {
            _root = Json(std::forward<Value>(value));
            return &_root;
        }
        Json& parent = *_stack.back().value;
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *_member = Json(std::forward<Value>(value));
        return _member;
    }

    bool _open(Json::value_t type) {
        // Depth is the number of open containers; opening one at maxDepth fails before it is
        // counted as a value.
        if (int(_stack.size()) >= JsonLimits::maxDepth) {
            return _fail("nested too deeply");
        }
        Json* value = _add(type);
        if (value == nullptr) {
            return false;
        }
        // The pointers on the stack stay valid: a container grows only while it is the innermost
        // open one, and then nothing inside it is open.
        _stack.push_back(Open{value, {}});
        return true;
    }

    bool _close() {
        // The parser pairs every end with a start, so the stack is never empty here.
        _stack.pop_back();
        return true;
    }

    bool _fail(std::string why) {
        // The first reason wins, so a later callback cannot replace the limit that stopped the
        // parse.
        if (_failure.empty()) {
            _failure = std::move(why);
        }
        return false;
    }

    Json& _root;
    std::vector<Open> _stack;
    Json* _member = nullptr;
    qint64 _values = 0;
    std::string _failure;
};

} // namespace

// Header names are compared without regard to case, and only the first match is used.
std::optional<QByteArray> HttpAnswer::firstHeader(const QByteArray& name) const {
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) {
            // Qt joins repeated headers with ", "; base64 values never contain a comma.
            return value.split(',').first().trimmed();
        }
    }
    return std::nullopt;
}

// Caps the reply's read buffer and aborts once the body would pass `maxBodySize`, setting
// `tooLarge`. `consumed` counts the bytes the caller has already read. It and `tooLarge` are
// captured by reference, so both must outlive `context`, whose destruction ends the connections.
void holdWithin(QNetworkReply* reply, qint64 maxBodySize, qint64 heldBytes, const qint64& consumed, QObject* context,
                bool& tooLarge) {
    // However late the queued abort below runs on a busy thread, no more than `heldBytes` past what was read is held.
    reply->setReadBufferSize(heldBytes);
    const auto stop = [reply, &tooLarge] {
        tooLarge = true;
        // Queued, so the abort runs after the current signal handler has returned rather than
        // inside it.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // Judged on each arrival: Qt spaces its progress reports, and once the buffer is full nothing more arrives to
    // bring the next one.
    QObject::connect(reply, &QIODevice::readyRead, context, [reply, maxBodySize, &consumed, &tooLarge, stop] {
        if (!tooLarge && consumed + reply->bytesAvailable() > maxBodySize) {
            stop();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, context,
                     [maxBodySize, &tooLarge, stop](qint64 received, qint64 total) {
                         // A declared total above the limit stops the reply before those bytes
                         // arrive; for example, a Content-Length one byte past the limit does.
                         if (!tooLarge && (received > maxBodySize || total > maxBodySize)) {
                             stop();
                         }
                     });
}

// Waits for the reply to finish while holdWithin enforces the limit, and returns the SSL errors
// reported on the way for use in a failure message.
QCoro::Task<QList<QSslError>> awaitWithin(QNetworkReply* reply, qint64 maxBodySize) {
    bool tooLarge = false;
    QList<QSslError> sslErrors;
    // Receiver of the connections below: they end with this coroutine, whose locals they touch.
    QObject connections;
    // The whole body is read at the end, so the limit itself is what may wait unread.
    const qint64 nothingRead = 0;
    // A buffer of the limit plus one byte is enough to prove a body too large: with a limit of
    // 1000, 1001 waiting bytes exceed it.
    holdWithin(reply, maxBodySize, maxBodySize + 1, nothingRead, &connections, tooLarge);
    QObject::connect(reply, &QNetworkReply::sslErrors, &connections,
                     [&sslErrors](const QList<QSslError>& errors) { sslErrors = errors; });
    // A reply that has already finished will not emit finished again, so it is not awaited.
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    // Checked again on the finished reply, which also covers bytes that arrived before the
    // connections were made.
    if (tooLarge || reply->bytesAvailable() > maxBodySize) {
        const QString logUrl = urlForLog(reply->request().url());
        qWarning().noquote() << logUrl << "refused: the answer is larger than" << maxBodySize << "bytes";
        throw NetworkError(logUrl.toStdString() + ": the answer is too large");
    }
    co_return sslErrors;
}

QCoro::Task<HttpAnswer> awaitAnswer(QNetworkReply* reply, qint64 maxBodySize) {
    const QString where =
        reply->operation() == QNetworkAccessManager::PostOperation ? QStringLiteral("POST ") : QStringLiteral("GET ");
    // The method and a URL without query, user info or fragment, for the log lines and errors.
    const QString logUrl = where + urlForLog(reply->request().url());
    const QList<QSslError> sslErrors = co_await awaitWithin(reply, maxBodySize);
    HttpAnswer answer;
    // Read before throwIfFailed; it is 0 when no HTTP answer arrived.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Throws before the body is read, so the body of a failed answer never reaches the caller.
    throwIfFailed(reply, sslErrors, logUrl);
    answer.body = reply->readAll();
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    answer.headers = reply->rawHeaderPairs();
    qDebug().noquote() << logUrl << "HTTP" << answer.status << answer.body.size() << "bytes";
    co_return answer;
}

void throwIfFailed(QNetworkReply* reply, const QList<QSslError>& sslErrors, const QString& logUrl) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool statusOk = status >= 200 && status <= 299;
    // Success needs both no Qt error and a 2xx status: 204 passes, while 301 and 404 throw.
    if (reply->error() == QNetworkReply::NoError && statusOk) {
        return;
    }
    // A 404 that Qt also reports as an error gives "HTTP status 404, ContentNotFoundError"; a
    // refused connection has status 0 and only the error name.
    std::string failure = status != 0 ? "HTTP status " + std::to_string(status) : std::string();
    if (reply->error() != QNetworkReply::NoError) {
        failure += (failure.empty() ? "" : ", ") + describeFailure(reply, sslErrors);
    }
    qWarning().noquote() << logUrl << "failed:" << QString::fromStdString(failure);
    throw NetworkError(logUrl.toStdString() + ": " + failure);
}

nlohmann::ordered_json decodeJson(const QByteArray& text) {
    Json root;
    BoundedBuilder builder(root);
    // sax_parse returns false on a syntax error or when the builder stops it; the builder's reason
    // is used when it has one.
    if (!Json::sax_parse(text.constBegin(), text.constEnd(), &builder)) {
        throw DecodeError(builder.failure().empty() ? std::string("not JSON") : builder.failure());
    }
    return root;
}

nlohmann::ordered_json decodeAnswer(const HttpAnswer& answer, const QUrl& url) {
    if (!isJsonType(answer.contentType)) {
        // Any other content type is returned as one JSON string of the UTF-8-decoded body, so
        // callers get JSON either way.
        return Json(QString::fromUtf8(answer.body).toStdString());
    }
    try {
        return decodeJson(answer.body);
    } catch (const DecodeError& error) {
        throw DecodeError(urlForLog(url).toStdString() + ": the answer is not valid JSON (" + error.what() + ")");
    }
}

QString urlForLog(const QUrl& url) {
    // Drops the query, user info and fragment, so that whatever they carry stays out of the logs.
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

// Throws NetworkError for any URL that isWebAddress rejects, naming it in its log form.
void requireWebUrl(const QUrl& url) {
    if (!isWebAddress(url)) {
        throw NetworkError("refused a request to a non-web address: " + urlForLog(url).toStdString());
    }
}

// Strings pass as their text and null as empty. Numbers, booleans and containers pass as compact
// JSON: 5 as "5", true as "true", [1,2] as "[1,2]".
QString parameterText(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_null()) {
        return {};
    }
    return QString::fromStdString(value.dump());
}

// Joins key=value pairs with '&' in the object's order, percent-encoding both sides: {"a":"x
// y","b":null} gives "a=x%20y&b=".
QByteArray formEncode(const nlohmann::ordered_json& parameters) {
    QByteArray encoded;
    for (const auto& [key, value] : parameters.items()) {
        if (!encoded.isEmpty()) {
            encoded += '&';
        }
        encoded +=
            QUrl::toPercentEncoding(QString::fromStdString(key)) + '=' + QUrl::toPercentEncoding(parameterText(value));
    }
    return encoded;
}
