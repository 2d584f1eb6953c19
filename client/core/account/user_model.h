// Who is logged in: the login token and the user record, kept in the preference store and re-read on every refresh.
// Also the three guards that send a logged-out user to the login screen. Shared through the model registry;
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/account/user_navigation.h"
#include "core/api/user_entity.h"
#include "core/base_model.h"

class SharedPreferencesUtil;

class UserModel : public BaseModel {
    Q_OBJECT
public:
    // Uses the process-wide preference store.
    explicit UserModel(QObject* parent = nullptr);
    explicit UserModel(SharedPreferencesUtil& preferences, QObject* parent = nullptr);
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

    // Runs `action` when logged in; otherwise opens the login screen.
    QCoro::Task<> checkHasLogin(QObject* context, std::function<QCoro::Task<>()> action);
    // Opens the user centre, or the login screen when logged out.
    QCoro::Task<> forUserCerter(QObject* context);
    // Opens the plan page, or the login screen when logged out.
    QCoro::Task<> forPlan(QObject* context);

private:
    QCoro::Task<> _saveUserInfo();
    QCoro::Task<> _clearThenRefresh();
    QCoro::Task<> _goLogin(QObject* context);

    SharedPreferencesUtil& _preferences;
    std::shared_ptr<UserNavigation> _navigation;
    bool _hasLogin = false;
    std::optional<UserEntity> _userEntity;
};
