// The typed face of the preference store: every key declared once with its type, so that a call site reads and
// writes `Prefs::netTest` without choosing between the integer and the boolean operations. JSON-valued keys keep
// their text form here; the models that own them decode it. UI thread only.
#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include <QLatin1StringView>
#include <QString>

#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"

template <typename T> class Pref;

// A text key.
template <> class Pref<QString> {
public:
    constexpr explicit Pref(QLatin1StringView key) : key(key) {}
    QCoro::Task<std::optional<QString>> get() const { return store().getString(QString(key)); }
    QCoro::Task<bool> set(QString value) const { return store().setString(QString(key), std::move(value)); }
    QLatin1StringView key;

private:
    static SharedPreferencesUtil& store() { return SharedPreferencesUtil::getInstance(); }
};

// A boolean flag.
template <> class Pref<bool> {
public:
    constexpr explicit Pref(QLatin1StringView key) : key(key) {}
    QCoro::Task<std::optional<bool>> get() const { return store().getBool(QString(key)); }
    QCoro::Task<bool> set(bool value) const { return store().setBool(QString(key), value); }
    // The flag, absent counting as false.
    QCoro::Task<bool> isSet() const { co_return (co_await get()).value_or(false); }
    QLatin1StringView key;

private:
    static SharedPreferencesUtil& store() { return SharedPreferencesUtil::getInstance(); }
};

// An integer (the switches hold 0 or 1, the start time whole seconds).
template <> class Pref<qint64> {
public:
    constexpr explicit Pref(QLatin1StringView key) : key(key) {}
    QCoro::Task<std::optional<qint64>> get() const { return store().getInt(QString(key)); }
    QCoro::Task<bool> set(qint64 value) const { return store().setInt(QString(key), value); }
    // A switch is on only when it holds exactly 1.
    QCoro::Task<bool> isOn() const { co_return (co_await get()) == std::optional<qint64>(1); }
    QLatin1StringView key;

private:
    static SharedPreferencesUtil& store() { return SharedPreferencesUtil::getInstance(); }
};

namespace Prefs {

inline constexpr Pref<QString> token{PrefKeys::token};
inline constexpr Pref<QString> authData{PrefKeys::authData};
inline constexpr Pref<QString> userInfo{PrefKeys::userInfo};
inline constexpr Pref<bool> privateState{PrefKeys::privateState};
inline constexpr Pref<bool> loginAgreeState{PrefKeys::loginAgreeState};
inline constexpr Pref<bool> vpnAgreeState{PrefKeys::vpnAgreeState};
inline constexpr Pref<QString> selectServer{PrefKeys::selectServer};
inline constexpr Pref<QString> selectServerIndex{PrefKeys::selectServerIndex};
inline constexpr Pref<QString> serverNode{PrefKeys::serverNode};
inline constexpr Pref<qint64> globalMode{PrefKeys::globalMode};
inline constexpr Pref<qint64> vpnStartTime{PrefKeys::vpnStartTime};
inline constexpr Pref<qint64> netTest{PrefKeys::netTest};
inline constexpr Pref<qint64> autoConnect{PrefKeys::autoConnect};
inline constexpr Pref<qint64> toBackGround{PrefKeys::toBackGround};
inline constexpr Pref<bool> isCnip{PrefKeys::isCnip};
inline constexpr Pref<QString> ipcn{PrefKeys::ipcn};
inline constexpr Pref<QString> osDomains{PrefKeys::osDomains};
inline constexpr Pref<QString> osDomainKeys{PrefKeys::osDomainKeys};
inline constexpr Pref<QString> cnDomains{PrefKeys::cnDomains};
inline constexpr Pref<QString> cnDomainKeys{PrefKeys::cnDomainKeys};
inline constexpr Pref<QString> payList{PrefKeys::payList};
inline constexpr Pref<QString> notAllowAppList{PrefKeys::notAllowAppList};
inline constexpr Pref<QString> planList{PrefKeys::planList};

} // namespace Prefs
