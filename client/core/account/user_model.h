// Who is logged in: the login token and the user record, kept in the preference store and re-read on every refresh.
// The account workflows of the credential screens (login, registration, password reset, verification codes), and
// the three guards that send a logged-out user to the login screen. Shared through the model registry; UI thread
// only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/account/user_navigation.h"
#include "core/api/user_entity.h"
#include "core/api/user_service.h"
#include "core/base/base_model.h"

class SharedPreferencesUtil;

class UserModel : public BaseModel {
    Q_OBJECT
public:
    // Both outlive the model.
    UserModel(SharedPreferencesUtil& preferences, UserService& service, QObject* parent = nullptr);
    ~UserModel() override;

    // Installed by the UI layer; the guards log and do nothing while none is installed.
    void setNavigation(std::shared_ptr<UserNavigation> navigation) { _navigation = std::move(navigation); }

    bool hasLogin() const { return _hasLogin; }
    // Present exactly while logged in.
    const std::optional<UserEntity>& userEntity() const { return _userEntity; }

    // Re-reads the login state, notifies, then records that the privacy agreement was accepted.
    QCoro::Task<> refreshData();
    // Stores the login token, then starts a refresh.
    QCoro::Task<> setToken(QString token);
    // Replaces the user record at once, then starts storing it (and a refresh after that).
    void setUserInfo(const UserEntity& user);
    // Clears the whole store, then starts a refresh that sees it empty.
    void logout();

    // Logs in: the login, then the token stored, then the user record read and stored. Throws ServiceRefusal when
    // the service refuses the login, and the call's failure otherwise; a token once stored stays.
    QCoro::Task<> logIn(QString email, QString password);
    // Creates the account (`digitalId`: an old account to link, or empty); it does not log in.
    QCoro::Task<> registerAccount(QString email, QString password, QString verifyCode, QString digitalId);
    // Sets the new password, then logs in with it once to confirm; the confirming login's outcome is only logged
    // and its token not kept. Throws when the reset itself fails or is refused.
    QCoro::Task<> resetPassword(QString email, QString password, QString verifyCode);
    // Asks the service to mail a verification code.
    QCoro::Task<> sendCode(QString email, UserService::CodePurpose purpose);

    // Runs `action` when logged in; otherwise opens the login screen.
    QCoro::Task<> checkHasLogin(QObject* context, std::function<QCoro::Task<>()> action);
    // Opens the user centre, or the login screen when logged out.
    QCoro::Task<> forUserCerter(QObject* context);
    // Opens the plan page, or the login screen when logged out.
    QCoro::Task<> forPlan(QObject* context);

private:
    QCoro::Task<> _goLogin(QObject* context);

    SharedPreferencesUtil& _preferences;
    UserService& _service;
    std::shared_ptr<UserNavigation> _navigation;
    bool _hasLogin = false;
    std::optional<UserEntity> _userEntity;
};
