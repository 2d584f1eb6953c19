// The one preference store: a flat map from QUORINE_ keys to texts, 64-bit integers and booleans, kept in a JSON
// file in the user's application-data folder. Every write is visible at once to later reads and reaches the disk
// atomically. The login token is kept protected at rest. UI thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

class TokenProtection;

class SharedPreferencesUtil : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // The process-wide store in the user's application-data folder, created on first use.
    static SharedPreferencesUtil& getInstance();

    // A store kept in `folder` (created when missing); tests use their own folders.
    explicit SharedPreferencesUtil(const QString& folder, QObject* parent = nullptr);
    ~SharedPreferencesUtil() override;

    QCoro::Task<std::optional<QString>> getString(QString key);
    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<std::optional<qint64>> getInt(QString key);
    QCoro::Task<bool> setInt(QString key, qint64 value);
    QCoro::Task<std::optional<bool>> getBool(QString key);
    QCoro::Task<bool> setBool(QString key, bool value);

    // The stored text (or "{}") decoded as JSON; throws DecodeError unless it is an object.
    QCoro::Task<Json> getMap(QString key);
    // Stores the JSON encoding of any value (objects and arrays alike) as text.
    QCoro::Task<bool> setMap(QString key, Json value);
    // The stored text (or "[]") decoded as JSON; throws DecodeError unless it is an array.
    QCoro::Task<Json> getList(QString key);

    // Erases every key of the program.
    QCoro::Task<bool> clear();

    QString filePath() const { return _filePath; }

private:
    using Value = std::variant<QString, qint64, bool>;

    template <typename T> std::optional<T> _typed(const QString& key) const;
    bool _set(const QString& key, Value value);
    void _load();
    void _setAside(const QString& why);
    bool _save();
    QCoro::Task<std::optional<QString>> _readToken();
    QCoro::Task<bool> _writeToken(QString token);

    QString _filePath;
    std::map<QString, Value> _values;
    // The token as the caller wrote it, so that reads see a write at once, before it is protected and saved.
    bool _tokenKnown = false;
    std::optional<QString> _plainToken;
    quint64 _tokenGeneration = 0;
    std::unique_ptr<TokenProtection> _tokenProtection;
};
