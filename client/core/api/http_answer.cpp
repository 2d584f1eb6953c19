#include "http_answer.h"

#include <memory>

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <QMetaEnum>
#include <QSslError>

#include "core/errors.h"

namespace {

using Json = nlohmann::ordered_json;

// Deeper answers are refused rather than risking the stack in code that walks them.
constexpr int maxJsonDepth = 256;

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
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    return mediaType == "application/json" || mediaType.endsWith("+json");
}

} // namespace

std::optional<QByteArray> HttpAnswer::firstHeader(const QByteArray& name) const {
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) {
            // Qt joins repeated headers with ", "; base64 values never contain a comma.
            return value.split(',').first().trimmed();
        }
    }
    return std::nullopt;
}

QCoro::Task<HttpAnswer> awaitAnswer(QNetworkReply* reply, qint64 maxBodySize) {
    const QString where =
        reply->operation() == QNetworkAccessManager::PostOperation ? QStringLiteral("POST ") : QStringLiteral("GET ");
    const QString logUrl = where + urlForLog(reply->request().url());
    bool tooLarge = false;
    QList<QSslError> sslErrors;
    // Receiver of the connections below: they end with this coroutine, whose locals they touch.
    QObject connections;
    QObject::connect(reply, &QNetworkReply::sslErrors, &connections,
                     [&sslErrors](const QList<QSslError>& errors) { sslErrors = errors; });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &connections,
                     [reply, maxBodySize, &tooLarge](qint64 received, qint64 total) {
                         if (!tooLarge && (received > maxBodySize || total > maxBodySize)) {
                             tooLarge = true;
                             QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
                         }
                     });
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge) {
        qWarning().noquote() << logUrl << "refused: the answer is larger than" << maxBodySize << "bytes";
        throw NetworkError(logUrl.toStdString() + ": the answer is too large");
    }
    throwIfFailed(reply, sslErrors, logUrl);
    answer.body = reply->readAll();
    if (answer.body.size() > maxBodySize) {
        qWarning().noquote() << logUrl << "refused: the answer is larger than" << maxBodySize << "bytes";
        throw NetworkError(logUrl.toStdString() + ": the answer is too large");
    }
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    answer.headers = reply->rawHeaderPairs();
    qDebug().noquote() << logUrl << "HTTP" << answer.status << answer.body.size() << "bytes";
    co_return answer;
}

void throwIfFailed(QNetworkReply* reply, const QList<QSslError>& sslErrors, const QString& logUrl) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool statusOk = status >= 200 && status <= 299;
    if (reply->error() == QNetworkReply::NoError && statusOk) {
        return;
    }
    std::string failure = status != 0 ? "HTTP status " + std::to_string(status) : std::string();
    if (reply->error() != QNetworkReply::NoError) {
        failure += (failure.empty() ? "" : ", ") + describeFailure(reply, sslErrors);
    }
    qWarning().noquote() << logUrl << "failed:" << QString::fromStdString(failure);
    throw NetworkError(logUrl.toStdString() + ": " + failure);
}

nlohmann::ordered_json decodeAnswer(const HttpAnswer& answer, const QUrl& url) {
    if (!isJsonType(answer.contentType)) {
        return Json(QString::fromUtf8(answer.body).toStdString());
    }
    auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
        if (depth > maxJsonDepth) {
            throw DecodeError("nested too deeply");
        }
        return true;
    };
    try {
        return Json::parse(answer.body.constBegin(), answer.body.constEnd(), limitDepth);
    } catch (const std::exception& error) {
        throw DecodeError(urlForLog(url).toStdString() + ": the answer is not valid JSON (" + error.what() + ")");
    }
}

QString urlForLog(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

void requireWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        throw NetworkError("refused a request to a non-web address: " + urlForLog(url).toStdString());
    }
}

QString parameterText(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_null()) {
        return {};
    }
    return QString::fromStdString(value.dump());
}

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
