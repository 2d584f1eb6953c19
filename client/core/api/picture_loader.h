// Every picture the screens show or save from the web, and the few other small downloads from outside the service
// (the location lists), come through here: http and https addresses only, nothing of the service's parameters,
// headers or token, a time limit, and a size limit that stops the transfer as soon as it is passed. Pictures are
// kept in a small cache by address. UI thread only.
#pragma once

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QCache>
#include <QString>
#include <QUrl>

class NetworkFactory;
class QNetworkAccessManager;

class PictureLoader {
public:
    static constexpr int timeLimitMs = 10'000;
    // The cache holds at most this many bytes of pictures.
    static constexpr qint64 cacheBytes = 8 * 1024 * 1024;

    struct Limits {
        qint64 maxBytes = 0;
        int timeLimitMs = PictureLoader::timeLimitMs;
        // None keeps Qt's default (at most 50, never from https to http).
        std::optional<int> maxRedirects;
    };
    // A finished download: the status (0 without one) and the body.
    struct Download {
        int status = 0;
        QByteArray body;
    };

    explicit PictureLoader(const NetworkFactory& networks);
    ~PictureLoader();

    // The bytes of the picture at `address`, from the cache when it was fetched before. Throws NetworkError when the
    // address is not a web address, the transfer fails, the status is not 2xx or the picture passes `maxBytes`.
    QCoro::Task<QByteArray> picture(QUrl address, qint64 maxBytes);
    // A download of any status; throws NetworkError when the address is not a web address, the transfer fails
    // (too many redirects, or a time limit after the head came, included) or passes its limits.
    QCoro::Task<Download> download(QUrl address, Limits limits);

private:
    const NetworkFactory& _networks;
    std::unique_ptr<QNetworkAccessManager> _network;
    QCache<QString, QByteArray> _cache;
};
