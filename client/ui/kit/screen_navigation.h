// The account model's way to open the login screen, the user centre and the plan page: through the main
// application's navigation, which outlives it.
#pragma once

#include "core/account/user_navigation.h"

class Navigation;

class ScreenNavigation : public UserNavigation {
public:
    explicit ScreenNavigation(Navigation& navigation) : _navigation(navigation) {}

    QCoro::Task<> goLogin(QObject* context) override;
    QCoro::Task<> goUserCenter(QObject* context) override;
    QCoro::Task<> goPlan(QObject* context) override;

private:
    Navigation& _navigation;
};
