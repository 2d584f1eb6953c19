// What a file download shares with its caller: the cancel token, the limits, the progress report and the error
// of a cancelled download. Free of the JSON library, so that models download through a service alone.
#pragma once

#include <functional>

#include <QObject>

#include "core/base/errors.h"

// Raised by download() when its token is cancelled.
class DownloadCancelledError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// Cancels a download from the UI thread; shared by the caller and the download.
class CancelToken : public QObject {
    Q_OBJECT
public:
    void cancel();
    bool isCancelled() const { return _cancelled; }

signals:
    void cancelled();

private:
    bool _cancelled = false;
};

// The limits of HttpUtil::download: its size, the wait for the answer to begin, the longest pause while it comes.
struct DownloadLimits {
    // Far beyond any installer: what passes it is not one, and would only fill the disk.
    qint64 maxBytes = qint64(1) << 30;
    int answerLimitMs = 3'600'000;
    int stallLimitMs = 7'200'000;
};

// Received and total bytes of a download, total -1 when unknown.
using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
