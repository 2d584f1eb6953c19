// The account model's way to open the login screen, the user centre and the plan page: through NavigatorUtil.
#pragma once

#include "core/account/user_navigation.h"

class ScreenNavigation : public UserNavigation {
public:
    QCoro::Task<> goLogin(QObject* context) override;
    QCoro::Task<> goUserCenter(QObject* context) override;
    QCoro::Task<> goPlan(QObject* context) override;
};
