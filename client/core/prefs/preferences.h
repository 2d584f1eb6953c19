// The typed face of the preference store: every key declared once with its type and its default, so that a call
// site reads and writes `Prefs::netTest` without choosing between the integer and the boolean operations. Each
// operation takes the store it works on (the one AppContext owns). JSON-valued keys keep their text form here; the
// models that own them decode it. UI thread only.
#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QLatin1StringView>
#include <QString>

#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"

template <typename T> class Pref;

// A text key; `fallback` is what an absent key reads as.
template <> class Pref<QString> {
public:
    constexpr Pref(QLatin1StringView key, QLatin1StringView fallback) : key(key), fallback(fallback) {}
    // The stored text; none when absent.
    QCoro::Task<std::optional<QString>> get(SharedPreferencesUtil& store) const {
        return store.getString(QString(key));
    }
    // The stored text, or the default.
    QCoro::Task<QString> value(SharedPreferencesUtil& store) const {
        co_return (co_await get(store)).value_or(QString(fallback));
    }
    QCoro::Task<bool> set(SharedPreferencesUtil& store, QString value) const {
        return store.setString(QString(key), std::move(value));
    }
    QLatin1StringView key;
    QLatin1StringView fallback;
};

// A boolean flag.
template <> class Pref<bool> {
public:
    constexpr Pref(QLatin1StringView key, bool fallback) : key(key), fallback(fallback) {}
    QCoro::Task<std::optional<bool>> get(SharedPreferencesUtil& store) const { return store.getBool(QString(key)); }
    QCoro::Task<bool> value(SharedPreferencesUtil& store) const { co_return (co_await get(store)).value_or(fallback); }
    QCoro::Task<bool> set(SharedPreferencesUtil& store, bool value) const { return store.setBool(QString(key), value); }
    QLatin1StringView key;
    bool fallback;
};

// An integer (the switches hold 0 or 1, the start time whole seconds).
template <> class Pref<qint64> {
public:
    constexpr Pref(QLatin1StringView key, qint64 fallback) : key(key), fallback(fallback) {}
    QCoro::Task<std::optional<qint64>> get(SharedPreferencesUtil& store) const { return store.getInt(QString(key)); }
    QCoro::Task<qint64> value(SharedPreferencesUtil& store) const {
        co_return (co_await get(store)).value_or(fallback);
    }
    QCoro::Task<bool> set(SharedPreferencesUtil& store, qint64 value) const {
        return store.setInt(QString(key), value);
    }
    // A switch is on only when it holds exactly 1.
    QCoro::Task<bool> isOn(SharedPreferencesUtil& store) const { co_return (co_await value(store)) == 1; }
    QLatin1StringView key;
    qint64 fallback;
};

namespace Prefs {

inline constexpr QLatin1StringView none{""};

inline constexpr Pref<QString> token{PrefKeys::token, none};
inline constexpr Pref<QString> authData{PrefKeys::authData, none};
// JSON object text.
inline constexpr Pref<QString> userInfo{PrefKeys::userInfo, QLatin1StringView("{}")};
inline constexpr Pref<bool> privateState{PrefKeys::privateState, false};
inline constexpr Pref<bool> loginAgreeState{PrefKeys::loginAgreeState, false};
inline constexpr Pref<bool> vpnAgreeState{PrefKeys::vpnAgreeState, false};
// JSON object text.
inline constexpr Pref<QString> selectServer{PrefKeys::selectServer, QLatin1StringView("{}")};
inline constexpr Pref<QString> selectServerIndex{PrefKeys::selectServerIndex, QLatin1StringView("0")};
// JSON array text.
inline constexpr Pref<QString> serverNode{PrefKeys::serverNode, QLatin1StringView("[]")};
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
// JSON array texts.
inline constexpr Pref<QString> payList{PrefKeys::payList, QLatin1StringView("[]")};
inline constexpr Pref<QString> notAllowAppList{PrefKeys::notAllowAppList, none};
inline constexpr Pref<QString> planList{PrefKeys::planList, QLatin1StringView("[]")};

} // namespace Prefs
