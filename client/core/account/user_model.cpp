#include "user_model.h"

#include <QDebug>
#include <QPointer>

#include "core/detach.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"

UserModel::UserModel(QObject* parent) : UserModel(SharedPreferencesUtil::getInstance(), parent) {}

UserModel::UserModel(SharedPreferencesUtil& preferences, QObject* parent)
    : BaseModel(parent), _preferences(preferences) {}

UserModel::~UserModel() = default;

QCoro::Task<> UserModel::refreshData() {
    // The store answers later: the model may be gone by then (a registry torn down at exit or between tests).
    QPointer<UserModel> self(this);
    const std::optional<QString> token = co_await _preferences.getString(PrefKeys::token);
    if (!self) {
        co_return;
    }
    if (token && !token->isEmpty()) {
        const auto stored = co_await _preferences.getMap(PrefKeys::userInfo);
        if (!self) {
            co_return;
        }
        _userEntity = UserEntity::fromMap(stored);
        _hasLogin = true;
    } else {
        _hasLogin = false;
        _userEntity.reset();
    }
    notifyListeners();
    co_await _preferences.setBool(PrefKeys::privateState, true);
}

QCoro::Task<> UserModel::setToken(QString token) {
    QPointer<UserModel> self(this);
    co_await _preferences.setString(PrefKeys::token, token);
    if (self) {
        detach(refreshData(), "refreshing the user state");
    }
}

void UserModel::setUserInfo(const UserEntity& user) {
    _userEntity = user;
    detach(_saveUserInfo(), "storing the user record");
}

QCoro::Task<> UserModel::_saveUserInfo() {
    // Built before the co_await: temporaries inside a co_await expression are not safe with every compiler.
    auto map = _userEntity.value_or(UserEntity{}).toMap();
    QPointer<UserModel> self(this);
    co_await _preferences.setMap(PrefKeys::userInfo, std::move(map));
    if (self) {
        detach(refreshData(), "refreshing the user state");
    }
}

void UserModel::logout() {
    detach(_clearThenRefresh(), "logging out");
}

QCoro::Task<> UserModel::_clearThenRefresh() {
    // The refresh must see the emptied store, so it waits for the clear.
    QPointer<UserModel> self(this);
    co_await _preferences.clear();
    if (self) {
        co_await refreshData();
    }
}

QCoro::Task<> UserModel::checkHasLogin(QObject* context, std::function<QCoro::Task<>()> action) {
    if (_hasLogin) {
        co_await action();
        co_return;
    }
    co_await _goLogin(context);
}

QCoro::Task<> UserModel::forUserCerter(QObject* context) {
    if (!_hasLogin) {
        co_await _goLogin(context);
    } else if (const auto navigation = _navigation) {
        co_await navigation->goUserCenter(context);
    } else {
        qWarning() << "no navigation installed: cannot open the user centre";
    }
}

QCoro::Task<> UserModel::forPlan(QObject* context) {
    if (!_hasLogin) {
        co_await _goLogin(context);
    } else if (const auto navigation = _navigation) {
        co_await navigation->goPlan(context);
    } else {
        qWarning() << "no navigation installed: cannot open the plans";
    }
}

QCoro::Task<> UserModel::_goLogin(QObject* context) {
    const auto navigation = _navigation;
    if (!navigation) {
        qWarning() << "no navigation installed: cannot open the login screen";
        co_return;
    }
    co_await navigation->goLogin(context);
}
