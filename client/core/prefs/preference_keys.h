// Every key of the preference store. Logout erases them all.
#pragma once

#include <array>

#include <QLatin1StringView>

namespace PrefKeys {

// The stored value of this key is the protected form. SharedPreferencesUtil asserts that getString
// and setString never take it, so it is read and written only through readToken and writeToken.
inline constexpr QLatin1StringView token("QUORINE_TOKEN");
inline constexpr QLatin1StringView authData("QUORINE_AUTH_DATA");
inline constexpr QLatin1StringView userInfo("QUORINE_USER_INFO");
// These flags are read as booleans. A value of another type loaded from the file reads as absent,
// so the default applies.
inline constexpr QLatin1StringView privateState("QUORINE_PRIVATE_STATE");
inline constexpr QLatin1StringView loginAgreeState("QUORINE_LOGIN_AGREE_STATE");
inline constexpr QLatin1StringView vpnAgreeState("QUORINE_VPN_AGREE_STATE");
inline constexpr QLatin1StringView selectServer("QUORINE_SELECT_SERVER");
inline constexpr QLatin1StringView selectServerIndex("QUORINE_SELECT_SERVER_INDEX");
inline constexpr QLatin1StringView serverNode("QUORINE_SERVER_NODE");
inline constexpr QLatin1StringView globalMode("QUORINE_GLOBAL_MODE");
inline constexpr QLatin1StringView vpnStartTime("QUORINE_VPN_START_TIME");
inline constexpr QLatin1StringView netTest("QUORINE_NET_TEST");
inline constexpr QLatin1StringView autoConnect("QUORINE_AUTO_CONNECT");
inline constexpr QLatin1StringView toBackGround("QUORINE_TO_BACK_GROUND");
inline constexpr QLatin1StringView isCnip("QUORINE_IS_CNIP");
inline constexpr QLatin1StringView ipcn("QUORINE_IPCN");
inline constexpr QLatin1StringView osDomains("QUORINE_OS_DOMAINS");
inline constexpr QLatin1StringView osDomainKeys("QUORINE_OS_DOMAIN_KEYS");
inline constexpr QLatin1StringView cnDomains("QUORINE_CN_DOMAINS");
inline constexpr QLatin1StringView cnDomainKeys("QUORINE_CN_DOMAIN_KEYS");
// payList and planList hold a JSON array of record texts, written whole by RecordListPref on each
// set.
inline constexpr QLatin1StringView payList("QUORINE_PAY_LIST");
inline constexpr QLatin1StringView notAllowAppList("QUORINE_NOT_ALLOW_APP_LIST");
// The plans shown last, shown again at the next opening of the store until the fresh list arrives.
inline constexpr QLatin1StringView planList("QUORINE_PLAN_LIST");

// clear erases each key listed here and nothing else, so a key declared above but left out of this
// array survives logout. The array holds 23 entries, one for each constant above, token included.
inline constexpr std::array all{
    token,         authData,        userInfo,          privateState, loginAgreeState,
    vpnAgreeState, selectServer,    selectServerIndex, serverNode,   globalMode,
    vpnStartTime,  netTest,         autoConnect,       toBackGround, isCnip,
    ipcn,          osDomains,       osDomainKeys,      cnDomains,    cnDomainKeys,
    payList,       notAllowAppList, planList,
};

} // namespace PrefKeys
