/*
 * Keeps the login state in step with the preference store. Each write of the token or user record
 * starts a detached refresh, which re-reads the store, sets `_hasLogin` and `_userEntity`, and
 * notifies listeners. logIn chains the login, setToken and getUserInfo. The model may be destroyed
 * during any await, so after each one the code checks a QPointer, while the shared service is
 * reached through a local reference. The guards act on `_hasLogin` and send a logged-out user to
 * the login screen through the installed navigation.
 */
#include "user_model.h"

#include <QDebug>
#include <QPointer>

#include "core/base/detach.h"
#include "core/base/errors.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/prefs/preferences.h"

UserModel::UserModel(SharedPreferencesUtil& preferences, UserService& service, QObject* parent)
    : BaseModel(parent), _preferences(preferences), _service(service) {}

UserModel::~UserModel() = default;

QCoro::Task<> UserModel::logIn(QString email, QString password) {
    QPointer<UserModel> self(this);
    // The service outlives the model, which may go while a call runs.
    UserService& service = _service;
    // A refusal or failure throws here, before anything is stored.
    const LoginRecord login = co_await service.login(email, password);
    // If the model went away during the login, the token is not stored and the user record is not
    // fetched.
    if (!self) {
        co_return;
    }
    // The record is read with the new token.
    co_await setToken(login.accessToken);
    // setToken returns once the token is written, so the record is fetched while the refresh it
    // started may still be running.
    const UserEntity user = co_await service.getUserInfo();
    if (self) {
        setUserInfo(user);
    }
}

QCoro::Task<> UserModel::registerAccount(QString email, QString password, QString verifyCode, QString digitalId) {
    co_await _service.registerUser(email, password, verifyCode, digitalId);
}

QCoro::Task<> UserModel::resetPassword(QString email, QString password, QString verifyCode) {
    UserService& service = _service;
    // A refusal or failure of the reset itself propagates, and no confirming login is tried.
    co_await service.resetPass(email, password, verifyCode);
    // So that a password that does not work shows in the log at once; the screen closes whatever it says.
    try {
        co_await service.login(email, password);
        qInfo("password reset: the confirming login was accepted");
    } catch (const ServiceRefusal&) {
        qInfo("password reset: the confirming login was refused");
    } catch (const std::exception& error) {
        qWarning("password reset: the confirming login failed: %s", error.what());
    }
}

QCoro::Task<> UserModel::sendCode(QString email, UserService::CodePurpose purpose) {
    co_await _service.sendCode(email, purpose);
}

QCoro::Task<> UserModel::refreshData() {
    // The store answers later: the model may be gone by then (a registry torn down at exit or between tests).
    QPointer<UserModel> self(this);
    // Only the token is read asynchronously; the user record below is read at once.
    const std::optional<QString> token = co_await Prefs::token.get(_preferences);
    if (!self) {
        co_return;
    }
    // An empty stored token counts as logged out, the same as no token.
    if (token && !token->isEmpty()) {
        // A token with no stored record yields a default UserEntity, so userEntity() has a value
        // whenever `_hasLogin` is true.
        _userEntity = Prefs::userInfo.get(_preferences).value_or(UserEntity{});
        _hasLogin = true;
    } else {
        _hasLogin = false;
        _userEntity.reset();
    }
    notifyListeners();
    // Written after every refresh, whether logged in or not.
    Prefs::privateState.set(_preferences, true);
}

QCoro::Task<> UserModel::setToken(QString token) {
    QPointer<UserModel> self(this);
    co_await Prefs::token.set(_preferences, token);
    if (self) {
        // Detached, so this task ends when the token is written, not when the state has been
        // re-read.
        detach(refreshData(), "refreshing the user state");
    }
}

void UserModel::setUserInfo(const UserEntity& user) {
    _userEntity = user;
    Prefs::userInfo.set(_preferences, user);
    detach(refreshData(), "refreshing the user state");
}

void UserModel::logout() {
    _preferences.clear();
    detach(refreshData(), "logging out");
}

QCoro::Task<> UserModel::checkHasLogin(QObject* context, std::function<QCoro::Task<>()> action) {
    // `_hasLogin` reflects the last finished refresh: a token stored since then, but not yet
    // refreshed, still counts as logged out.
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
    // Copied into a local shared_ptr, so the navigation stays alive across the await even if
    // setNavigation replaces it meanwhile.
    const auto navigation = _navigation;
    if (!navigation) {
        qWarning() << "no navigation installed: cannot open the login screen";
        co_return;
    }
    co_await navigation->goLogin(context);
}
