/*
 * Keeps the preference map in memory on the UI thread and mirrors it to a JSON file. The
 * constructor loads the file, setting a broken one aside, and then starts the writer thread. Each
 * set updates _values, then _save copies the whole map into the single pending Batch under
 * _writeMutex and wakes the writer, which writes outside the lock and fulfils the batch's promise.
 * flush and the destructor wait for any running write, then write the pending batch on the calling
 * thread. The token bypasses the typed setters: writeToken keeps the plain text in memory and
 * stores only the protected form, and a generation counter drops results overtaken by a later
 * write or clear.
 */
#include "shared_preferences_util.h"

#include "core/platform/token_protection.h"
#include "core/prefs/preference_keys.h"

#include <qcoro/qcorofuture.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using Json = nlohmann::ordered_json;

const QString fileName = QStringLiteral("preferences.json");

// Flushes the operating system's buffers so that the rename that follows never publishes an empty file.
bool syncToDisk(QFileDevice& file) {
    if (!file.flush()) {
        return false;
    }
#ifdef Q_OS_WIN
    // QFile::handle gives a C runtime descriptor; _get_osfhandle turns it into the Win32 handle
    // that FlushFileBuffers needs.
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

bool isToken(const QString& key) {
    return key == PrefKeys::token;
}

} // namespace

// Each _save that comes before the writer takes the batch overwrites values and returns a future
// of this same promise, so all of those callers receive the one result.
struct SharedPreferencesUtil::Batch {
    Values values;
    std::shared_ptr<QPromise<bool>> done = std::make_shared<QPromise<bool>>();
};

SharedPreferencesUtil::SharedPreferencesUtil(const QString& folder, QObject* parent)
    : QObject(parent), _filePath(QDir(folder).filePath(fileName)),
      _tokenProtection(std::make_unique<TokenProtection>(folder)) {
    QDir().mkpath(folder);
    // Owner-only, because the folder also holds the token's fallback key file. The execute bit is
    // kept so the owner can still enter the folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Loading runs before the writer thread exists. The thread only ever sees copies inside
    // batches, never _values.
    _load();
    _writer = std::thread(&SharedPreferencesUtil::_writerLoop, this);
}

SharedPreferencesUtil::~SharedPreferencesUtil() {
    // Flushing first writes a state the writer has not taken yet. The loop then returns only once
    // no batch is pending and _stopping is set.
    flush();
    {
        std::lock_guard lock(_writeMutex);
        _stopping = true;
    }
    _writeWanted.notify_one();
    _writer.join();
}

void SharedPreferencesUtil::_load() {
    QFile file(_filePath);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "preferences: cannot read" << _filePath << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // With exceptions off, bad text gives a discarded value instead of throwing.
    const Json root = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        _setAside(QStringLiteral("does not parse"));
        return;
    }
    for (const auto& [key, value] : root.items()) {
        const QString qKey = QString::fromStdString(key);
        if (value.is_string()) {
            _values[qKey] = QString::fromStdString(value.get<std::string>());
        } else if (value.is_boolean()) {
            _values[qKey] = value.get<bool>();
        } else if (value.is_number_integer()) {
            _values[qKey] = value.get<qint64>();
        } else {
            qWarning() << "preferences: skipping" << qKey << "of an unknown type";
        }
    }
}

void SharedPreferencesUtil::_setAside(const QString& why) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString aside = _filePath + QStringLiteral(".corrupt-") + stamp;
    qWarning() << "preferences:" << _filePath << why << "- kept as" << aside << "and starting empty";
    // QFile::rename fails when the target exists, so a set-aside file from the same second is
    // removed first. After the rename the store starts empty, and the next save writes a fresh
    // file.
    QFile::remove(aside);
    QFile::rename(_filePath, aside);
}

namespace {

// Serialises and writes one state of the store: a temporary file, flushed to the disk, then renamed over the old
// one, so that a crash leaves either the old or the new file. Runs on the writer thread (or the flushing one).
bool writeStore(const QString& filePath, const std::map<QString, std::variant<QString, qint64, bool>>& values) {
    Json root = Json::object();
    for (const auto& [key, value] : values) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The visit keeps each alternative's JSON type: a bool is written as true/false,
                // never as 0/1, so _load maps it back to bool rather than qint64.
                if constexpr (std::is_same_v<T, QString>) {
                    root[key.toStdString()] = v.toStdString();
                } else {
                    root[key.toStdString()] = v;
                }
            },
            value);
    }
    const std::string text = root.dump(2);

    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "preferences: cannot write" << filePath << file.errorString();
        return false;
    }
    // Applied to the temporary file before any byte is written, so the token never sits in a
    // readable file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write, a failed sync or a failed commit cancels the temporary file and leaves the
    // previous file in place.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !syncToDisk(file) || !file.commit()) {
        qWarning() << "preferences: write failed" << file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace

QFuture<bool> SharedPreferencesUtil::_save() {
    std::lock_guard lock(_writeMutex);
    // Once the writer has taken the previous batch, a new batch with a new promise starts.
    // Otherwise the pending batch only gets the newer state.
    if (!_pending) {
        _pending = std::make_unique<Batch>();
        _pending->done->start();
    }
    // Only the latest state matters: the copy shares the texts (the lists included) instead of copying them.
    _pending->values = _values;
    _writeWanted.notify_one();
    return _pending->done->future();
}

void SharedPreferencesUtil::_writerLoop() {
    std::unique_lock lock(_writeMutex);
    for (;;) {
        // The predicate guards against spurious wakeups. A pending batch is written even when
        // stopping is set, so a state queued before destruction still reaches the disk.
        _writeWanted.wait(lock, [this] { return _pending || _stopping; });
        if (!_pending) {
            return;
        }
        std::unique_ptr<Batch> batch = std::move(_pending);
        // _writing lets flush wait for this write to end, so two writes never run on the file at
        // once and the newer state commits last.
        _writing = true;
        lock.unlock();
        _write(*batch);
        lock.lock();
        _writing = false;
        _writeDone.notify_all();
    }
}

void SharedPreferencesUtil::_write(Batch& batch) {
    const bool ok = writeStore(_filePath, batch.values);
    {
        std::lock_guard lock(_writeMutex);
        // Kept for flush, which reports this result even when it had nothing left to write itself.
        _lastWriteOk = ok;
    }
    batch.done->addResult(ok);
    batch.done->finish();
}

bool SharedPreferencesUtil::flush() {
    std::unique_ptr<Batch> batch;
    {
        std::unique_lock lock(_writeMutex);
        _writeDone.wait(lock, [this] { return !_writing; });
        // Taking the batch here means the writer finds nothing pending for it and does not write
        // it twice.
        batch = std::move(_pending);
    }
    if (batch) {
        _write(*batch);
    }
    std::lock_guard lock(_writeMutex);
    return _lastWriteOk;
}

template <typename T> std::optional<T> SharedPreferencesUtil::_typed(const QString& key) const {
    auto it = _values.find(key);
    if (it == _values.end()) {
        return std::nullopt;
    }
    // A key holding another type reads as absent. For example, after setInt("k", 1), getBool("k")
    // gives none and the Pref default applies.
    if (const T* value = std::get_if<T>(&it->second)) {
        return *value;
    }
    qWarning() << "preferences:" << key << "holds another type; read as absent";
    return std::nullopt;
}

void SharedPreferencesUtil::_set(const QString& key, Value value) {
    Q_ASSERT(!isToken(key)); // the token goes through writeToken, which protects it
    _values[key] = std::move(value);
    _save();
}

std::optional<QString> SharedPreferencesUtil::getString(const QString& key) const {
    Q_ASSERT(!isToken(key)); // stored protected: readToken gives it
    return _typed<QString>(key);
}

void SharedPreferencesUtil::setString(const QString& key, QString value) {
    _set(key, std::move(value));
}

std::optional<qint64> SharedPreferencesUtil::getInt(const QString& key) const {
    return _typed<qint64>(key);
}

void SharedPreferencesUtil::setInt(const QString& key, qint64 value) {
    _set(key, value);
}

std::optional<bool> SharedPreferencesUtil::getBool(const QString& key) const {
    return _typed<bool>(key);
}

void SharedPreferencesUtil::setBool(const QString& key, bool value) {
    _set(key, value);
}

void SharedPreferencesUtil::clear() {
    for (QLatin1StringView key : PrefKeys::all) {
        _values.erase(QString(key));
    }
    // The token is now known to be absent, so readToken never looks at the map. Bumping the
    // generation makes an in-flight readToken or writeToken drop its result.
    _tokenKnown = true;
    _plainToken.reset();
    ++_tokenGeneration;
    _save();
}

// QCoro 0.8 moves from the operand of co_return, so members are returned as copies.
QCoro::Task<std::optional<QString>> SharedPreferencesUtil::readToken() {
    if (_tokenKnown) {
        co_return std::optional<QString>(_plainToken);
    }
    const std::optional<QString> stored = _typed<QString>(PrefKeys::token);
    if (!stored) {
        co_return std::nullopt;
    }
    // Captured before the wait, so a write or clear made meanwhile can be detected afterwards.
    const quint64 generation = _tokenGeneration;
    if (!TokenProtection::isProtected(*stored)) {
        // Written in plain by an earlier version: keep it, protected from now on.
        co_await writeToken(*stored);
        co_return std::optional<QString>(_plainToken);
    }
    std::optional<QString> plain = co_await _tokenProtection->unprotect(*stored);
    // When another write or a clear came during the wait, that newer state wins and this result is
    // dropped.
    if (generation == _tokenGeneration && !_tokenKnown) {
        if (!plain) {
            qWarning() << "preferences: the stored login token cannot be unprotected; read as absent";
        }
        _tokenKnown = true;
        _plainToken = plain;
    }
    co_return std::optional<QString>(_plainToken);
}

QCoro::Task<bool> SharedPreferencesUtil::writeToken(QString token) {
    // Set before the wait, so a readToken during protection already sees the new token.
    _tokenKnown = true;
    _plainToken = token;
    const quint64 generation = ++_tokenGeneration;
    const std::optional<QString> protectedToken = co_await _tokenProtection->protect(token);
    if (!protectedToken) {
        qWarning() << "preferences: the login token cannot be protected; it is kept for this run only";
        // Only the latest write erases the stored token; an older write that fails must not remove
        // what a newer one stored.
        if (generation == _tokenGeneration) {
            _values.erase(PrefKeys::token); // never leave an outdated token behind
            _save();
        }
        co_return false;
    }
    if (generation != _tokenGeneration) {
        co_return true; // a later write or a clear has taken over
    }
    _values[PrefKeys::token] = *protectedToken;
    // Nothing of the store is touched after the wait: it may be gone by then, its last state written.
    co_return co_await _save();
}
