/*
 * Sets the login flag from whether a stored token exists, notifies listeners, then records the
 * private-state preference.
 */
#include "user_model.h"

#include "app/preference_keys.h"
#include "app/shared_preferences_util.h"

QCoro::Task<> UserModel::refreshData() {
    auto& prefs = SharedPreferencesUtil::getInstance();
    // A missing token is read as an empty one, so it counts as logged out.
    const QString token = (co_await prefs.getString(PrefKeys::token)).value_or(QString());
    _hasLogin = !token.isEmpty();
    notifyListeners();
    co_await prefs.setBool(PrefKeys::privateState, true);
}
