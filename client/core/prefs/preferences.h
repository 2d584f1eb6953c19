// The typed face of the preference store: every key declared once with its type and its default, so that a call
// site reads and writes `Prefs::netTest` without choosing between the integer and the boolean operations, and the
// records (the user, the nodes, the store's lists) as records, never as their stored text. Each operation takes the
// store it works on (the one AppContext owns). Reads and writes are immediate (the store writes the disk on its own
// thread), except for the token's. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QLatin1StringView>
#include <QString>

#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"

struct PayEntity;
struct PlanEntity;
struct ServerEntity;
struct UserEntity;

template <typename T> class Pref;

// A text key; `fallback` is what an absent key reads as.
template <> class Pref<QString> {
public:
    constexpr Pref(QLatin1StringView key, QLatin1StringView fallback) : key(key), fallback(fallback) {}
    // The stored text; none when absent.
    std::optional<QString> get(const SharedPreferencesUtil& store) const { return store.getString(QString(key)); }
    // The stored text, or the default.
    QString value(const SharedPreferencesUtil& store) const { return get(store).value_or(QString(fallback)); }
    void set(SharedPreferencesUtil& store, QString value) const { store.setString(QString(key), std::move(value)); }
    QLatin1StringView key;
    QLatin1StringView fallback;
};

// A boolean flag.
template <> class Pref<bool> {
public:
    constexpr Pref(QLatin1StringView key, bool fallback) : key(key), fallback(fallback) {}
    std::optional<bool> get(const SharedPreferencesUtil& store) const { return store.getBool(QString(key)); }
    bool value(const SharedPreferencesUtil& store) const { return get(store).value_or(fallback); }
    void set(SharedPreferencesUtil& store, bool value) const { store.setBool(QString(key), value); }
    QLatin1StringView key;
    bool fallback;
};

// An integer (the switches hold 0 or 1, the start time whole seconds).
template <> class Pref<qint64> {
public:
    constexpr Pref(QLatin1StringView key, qint64 fallback) : key(key), fallback(fallback) {}
    std::optional<qint64> get(const SharedPreferencesUtil& store) const { return store.getInt(QString(key)); }
    qint64 value(const SharedPreferencesUtil& store) const { return get(store).value_or(fallback); }
    void set(SharedPreferencesUtil& store, qint64 value) const { store.setInt(QString(key), value); }
    // A switch is on only when it holds exactly 1.
    bool isOn(const SharedPreferencesUtil& store) const { return value(store) == 1; }
    // Set: anything but 0. How the settings page shows "连接后进入后台" and "自动连接", and how the first acts.
    bool isSet(const SharedPreferencesUtil& store) const { return value(store) != 0; }
    QLatin1StringView key;
    qint64 fallback;
};

// The login token. It is protected at rest, and protecting or unprotecting it takes a while: these wait for it.
class TokenPref {
public:
    // None when absent or when the stored token cannot be unprotected.
    QCoro::Task<std::optional<QString>> get(SharedPreferencesUtil& store) const { return store.readToken(); }
    // The token, or empty text.
    QCoro::Task<QString> value(SharedPreferencesUtil& store) const {
        co_return (co_await get(store)).value_or(QString());
    }
    // False when it could not be protected or written; it is then kept for this run only.
    QCoro::Task<bool> set(SharedPreferencesUtil& store, QString token) const {
        return store.writeToken(std::move(token));
    }
};

// One record, kept as its JSON object text. Defined for UserEntity and ServerEntity (core/prefs/record_prefs.cpp).
template <typename Record> class RecordPref {
public:
    constexpr explicit RecordPref(QLatin1StringView key) : key(key) {}
    // None when absent or empty ("{}"); throws DecodeError when the stored text is not such a record.
    std::optional<Record> get(const SharedPreferencesUtil& store) const;
    void set(SharedPreferencesUtil& store, const Record& record) const;
    QLatin1StringView key;
};

// A list of records, kept as a JSON array of each record's JSON object text. Defined for ServerEntity, PayEntity
// and PlanEntity (core/prefs/record_prefs.cpp).
template <typename Record> class RecordListPref {
public:
    constexpr explicit RecordListPref(QLatin1StringView key) : key(key) {}
    // Empty when absent; throws DecodeError when the stored text is not such a list.
    std::vector<Record> value(const SharedPreferencesUtil& store) const;
    void set(SharedPreferencesUtil& store, const std::vector<Record>& records) const;
    QLatin1StringView key;
};

namespace Prefs {

inline constexpr QLatin1StringView none{""};

inline constexpr TokenPref token{};
inline constexpr Pref<QString> authData{PrefKeys::authData, none};
inline constexpr RecordPref<UserEntity> userInfo{PrefKeys::userInfo};
inline constexpr Pref<bool> privateState{PrefKeys::privateState, false};
inline constexpr Pref<bool> loginAgreeState{PrefKeys::loginAgreeState, false};
inline constexpr Pref<bool> vpnAgreeState{PrefKeys::vpnAgreeState, false};
// The chosen node, without its password (each connect fetches fresh credentials).
inline constexpr RecordPref<ServerEntity> selectServer{PrefKeys::selectServer};
inline constexpr Pref<QString> selectServerIndex{PrefKeys::selectServerIndex, QLatin1StringView("0")};
// The node list last fetched, without the passwords.
inline constexpr RecordListPref<ServerEntity> serverNode{PrefKeys::serverNode};
inline constexpr Pref<qint64> globalMode{PrefKeys::globalMode, 0};
inline constexpr Pref<qint64> vpnStartTime{PrefKeys::vpnStartTime, 0};
inline constexpr Pref<qint64> netTest{PrefKeys::netTest, 0};
inline constexpr Pref<qint64> autoConnect{PrefKeys::autoConnect, 0};
inline constexpr Pref<qint64> toBackGround{PrefKeys::toBackGround, 0};
// Until the address check says otherwise, the user counts as in China.
inline constexpr Pref<bool> isCnip{PrefKeys::isCnip, true};
inline constexpr Pref<QString> ipcn{PrefKeys::ipcn, none};
inline constexpr Pref<QString> osDomains{PrefKeys::osDomains, none};
inline constexpr Pref<QString> osDomainKeys{PrefKeys::osDomainKeys, none};
inline constexpr Pref<QString> cnDomains{PrefKeys::cnDomains, none};
inline constexpr Pref<QString> cnDomainKeys{PrefKeys::cnDomainKeys, none};
// The payment methods and the plans shown last, shown again at the next opening of the store.
inline constexpr RecordListPref<PayEntity> payList{PrefKeys::payList};
inline constexpr Pref<QString> notAllowAppList{PrefKeys::notAllowAppList, none};
inline constexpr RecordListPref<PlanEntity> planList{PrefKeys::planList};

} // namespace Prefs
