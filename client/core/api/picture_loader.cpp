/*
 * Fetches downloads from the web with one manager, made by the NetworkFactory on first use, and
 * keeps small pictures in a QCache keyed by address. picture consults the cache, then calls
 * download and accepts only a 2xx status. download checks the address, applies the time and
 * redirect limits to the request and waits through awaitWithin, which is given the byte limit.
 * Replies are released through deleteLater.
 */
#include "picture_loader.h"

#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "core/api/http_answer.h"
#include "core/api/network_factory.h"
#include "core/api/web_address.h"
#include "core/base/errors.h"

namespace {

// Replies are deleted through the event loop rather than at once.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

void requireWebAddress(const QUrl& address) {
    if (!isWebAddress(address)) {
        throw NetworkError("not a web address: " + urlForLog(address).toStdString());
    }
}

} // namespace

PictureLoader::PictureLoader(const NetworkFactory& networks) : _networks(networks), _cache(cacheBytes) {}

PictureLoader::~PictureLoader() = default;

QCoro::Task<QByteArray> PictureLoader::picture(QUrl address, qint64 maxBytes) {
    const QString key = address.toString();
    // The key is the address's full text, so two different spellings of one address are cached
    // apart.
    if (const QByteArray* cached = _cache.object(key)) {
        co_return *cached;
    }
    Limits limits;
    limits.maxBytes = maxBytes;
    const Download fetched = co_await download(address, limits);
    // download returns any status it gets; only picture turns a status outside 200 to 299 into an
    // error.
    if (fetched.status < 200 || fetched.status > 299) {
        throw NetworkError("picture " + urlForLog(address).toStdString() + ": HTTP status " +
                           std::to_string(fetched.status));
    }
    // Only bodies of at most a quarter of the cache, 2 MiB of the 8 MiB, are kept. The cost is the
    // size plus one, so even an empty body has a cost.
    if (fetched.body.size() <= cacheBytes / 4) {
        _cache.insert(key, new QByteArray(fetched.body), qsizetype(fetched.body.size()) + 1);
    }
    co_return fetched.body;
}

QCoro::Task<PictureLoader::Download> PictureLoader::download(QUrl address, Limits limits) {
    requireWebAddress(address);
    // The manager is kept for later downloads, so the factory sets up the deployment's trust on it
    // only once.
    if (_network == nullptr) {
        _network = _networks.create();
    }
    QNetworkRequest request(address);
    // Qt aborts the transfer when no data moves for this long, not when the whole download takes
    // longer.
    request.setTransferTimeout(limits.timeLimitMs);
    if (limits.maxRedirects) {
        request.setMaximumRedirectsAllowed(*limits.maxRedirects);
    }
    ReplyPtr reply(_network->get(request));
    co_await awaitWithin(reply.get(), limits.maxBytes);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors before the content errors are the transfer's own (no connection, a time limit, too many redirects):
    // the head may have come, but the body is not whole. The others stand for an HTTP status.
    const bool transferFailed =
        reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied;
    // A reply without any HTTP status, or with a transfer error, throws; an HTTP error status
    // comes back as a Download.
    if (!status.isValid() || transferFailed) {
        throw NetworkError("download of " + urlForLog(address).toStdString() +
                           " failed: " + reply->errorString().toStdString());
    }
    co_return Download{status.toInt(), reply->readAll()};
}
