#include "excluded_apps.h"

#include <exception>
#include <memory>

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>

namespace ExcludedApps {

QStringList split(const QString& stored) {
    return stored.split(u';', Qt::SkipEmptyParts);
}

QCoro::Task<std::optional<std::vector<platform::InstalledApp>>> listWithin(Lister lister, int limitMs) {
    using Apps = std::vector<platform::InstalledApp>;
    auto promise = std::make_shared<QPromise<Apps>>();
    QFuture<Apps> future = promise->future();
    promise->start();
    QThread* worker = QThread::create([promise, list = std::move(lister)] {
        try {
            promise->addResult(list());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();

    QFutureWatcher<Apps> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        const auto finished =
            co_await qCoro(&watcher, &QFutureWatcherBase::finished, std::chrono::milliseconds(limitMs));
        if (!finished) {
            qWarning("application list: no answer within %d ms", limitMs);
            co_return std::nullopt;
        }
    }
    try {
        if (future.resultCount() == 0) {
            future.waitForFinished(); // rethrows the lister's failure
            co_return std::nullopt;
        }
        co_return future.result();
    } catch (const std::exception& error) {
        qWarning() << "application list:" << error.what();
    }
    co_return std::nullopt;
}

QStringList executablesOf(const std::vector<platform::InstalledApp>& apps, const QStringList& marked) {
    QStringList files;
    for (const platform::InstalledApp& app : apps) {
        if (!marked.contains(QString::fromStdString(app.id))) {
            continue;
        }
        for (const std::string& executable : app.executables) {
            const QString file = QString::fromStdString(executable);
            if (!files.contains(file)) {
                files.append(file);
            }
        }
    }
    return files;
}

} // namespace ExcludedApps
