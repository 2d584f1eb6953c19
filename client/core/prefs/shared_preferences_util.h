// The preference store (AppContext owns the program's one): a flat map from QUORINE_ keys to texts, 64-bit integers and
// booleans, kept in a JSON file in the user's application-data folder. Every write is visible at once to later reads
// and reaches the disk atomically. The file is written on a writer thread of the store's own, so that a small write
// does not pay for rewriting the large routing lists on the UI thread; writes that pile up meanwhile go out as one, the
// latest state winning. The login token is kept protected at rest. UI thread only (apart from the writer inside).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QObject>
#include <QString>

class TokenProtection;

class SharedPreferencesUtil : public QObject {
    Q_OBJECT
public:
    // A store kept in `folder` (created when missing): the user's application-data folder, or a test's own.
    explicit SharedPreferencesUtil(const QString& folder, QObject* parent = nullptr);
    // Writes whatever has not reached the disk yet before it goes.
    ~SharedPreferencesUtil() override;

    // Reads and writes of every key but the token: a write is visible at once and reaches the disk later.
    std::optional<QString> getString(const QString& key) const;
    void setString(const QString& key, QString value);
    std::optional<qint64> getInt(const QString& key) const;
    void setInt(const QString& key, qint64 value);
    std::optional<bool> getBool(const QString& key) const;
    void setBool(const QString& key, bool value);

    // The login token, protected at rest: protecting and unprotecting it may take a while, so these wait.
    QCoro::Task<std::optional<QString>> readToken();
    // False when the token cannot be protected (it is then kept for this run only) or the write fails.
    QCoro::Task<bool> writeToken(QString token);

    // Erases every key of the program, the token included.
    void clear();

    // Blocks until every write made so far is on the disk, writing what the writer thread has not taken yet on the
    // calling thread. False when that last write failed. Used at exit; the set operations never need it.
    bool flush();

    QString filePath() const { return _filePath; }

private:
    using Value = std::variant<QString, qint64, bool>;
    using Values = std::map<QString, Value>;
    // A state of the store waiting to be written, and the result every write folded into it waits for.
    struct Batch;

    template <typename T> std::optional<T> _typed(const QString& key) const;
    void _set(const QString& key, Value value);
    void _load();
    void _setAside(const QString& why);
    // Hands the current state to the writer thread; the future completes when it is on the disk.
    QFuture<bool> _save();
    void _writerLoop();
    void _write(Batch& batch);

    QString _filePath;
    Values _values;

    // Shared with the writer thread, under _writeMutex.
    std::mutex _writeMutex;
    std::condition_variable _writeWanted;
    std::condition_variable _writeDone;
    std::unique_ptr<Batch> _pending;
    bool _writing = false;
    bool _stopping = false;
    bool _lastWriteOk = true;
    std::thread _writer;
    // The token as the caller wrote it, so that reads see a write at once, before it is protected and saved.
    bool _tokenKnown = false;
    std::optional<QString> _plainToken;
    quint64 _tokenGeneration = 0;
    std::unique_ptr<TokenProtection> _tokenProtection;
};
