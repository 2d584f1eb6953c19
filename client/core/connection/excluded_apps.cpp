/*
 * Keeps the user's marked application identifiers in preferences as an encoded text list, and
 * still reads the older semicolon form. It lists the installed applications on a separate thread
 * through a promise that the coroutine awaits with a time limit. It maps marks to program files
 * for the configuration. A mark is stored only when it reads back unchanged, so parse() and
 * executablesOf() compare like with like.
 */
#include "excluded_apps.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>

#include "core/prefs/preferences.h"
#include "core/prefs/text_list.h"

namespace ExcludedApps {

bool markable(const std::string& id) {
    // Round-trips the bytes through QString: bytes that are not valid UTF-8 come back changed and
    // are refused, as is an empty identifier.
    return !id.empty() && QString::fromStdString(id).toStdString() == id;
}

QStringList parse(const QString& stored) {
    const std::optional<std::vector<std::string>> list = TextList::decode(stored);
    // Not an encoded list: the older form, e.g. "a;;b" gives a and b.
    if (!list) {
        return stored.split(u';', Qt::SkipEmptyParts);
    }
    QStringList marks;
    for (const std::string& mark : *list) {
        const QString id = QString::fromStdString(mark);
        // Empty marks and repeats are dropped; the first occurrence keeps its place.
        if (!id.isEmpty() && !marks.contains(id)) {
            marks.append(id);
        }
    }
    return marks;
}

QStringList read(const SharedPreferencesUtil& store) {
    return parse(Prefs::notAllowAppList.value(store));
}

bool write(SharedPreferencesUtil& store, const QStringList& marks) {
    std::vector<std::string> ids;
    for (const QString& mark : marks) {
        const std::string id = mark.toStdString();
        // Every mark is checked before anything is stored, so one bad mark leaves the stored list
        // as it was.
        if (!markable(id) || QString::fromStdString(id) != mark) {
            qWarning("excluded applications: a mark that would not read back as itself is not stored");
            return false;
        }
        ids.push_back(id);
    }
    Prefs::notAllowAppList.set(store, TextList::encode(ids));
    return true;
}

QCoro::Task<std::optional<std::vector<platform::InstalledApp>>> listWithin(Lister lister, int limitMs) {
    using Apps = std::vector<platform::InstalledApp>;
    // Shared with the thread, which can outlive this coroutine after a timeout; its late result
    // then goes to a promise no one reads.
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
    // The thread deletes itself when it ends, so a thread whose answer was abandoned needs no
    // owner.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();

    QFutureWatcher<Apps> watcher;
    watcher.setFuture(future);
    // Waits only while the lister is still running; no signal within limitMs gives nothing.
    if (!future.isFinished()) {
        const auto finished =
            co_await qCoro(&watcher, &QFutureWatcherBase::finished, std::chrono::milliseconds(limitMs));
        if (!finished) {
            qWarning("application list: no answer within %d ms", limitMs);
            co_return std::nullopt;
        }
    }
    try {
        // No result means the lister threw: waitForFinished() rethrows what setException() stored,
        // and the catch below logs it.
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
        // An application that is not markable is skipped even when some mark equals its converted
        // identifier.
        if (!markable(app.id) || !marked.contains(QString::fromStdString(app.id))) {
            continue;
        }
        for (const std::string& executable : app.executables) {
            const QString file = QString::fromStdString(executable);
            // Files shared by several marked applications are listed once, at their first
            // appearance.
            if (!files.contains(file)) {
                files.append(file);
            }
        }
    }
    return files;
}

} // namespace ExcludedApps
