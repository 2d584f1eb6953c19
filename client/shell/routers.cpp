#include "routers.h"

#include "ui/account/login_page.h"
#include "ui/account/my_device_page.h"
#include "ui/account/register_page.h"
#include "ui/account/resetpass_page.h"
#include "ui/account/user_center.h"
#include "ui/home/app_list_page.h"
#include "ui/home/home_page.h"
#include "ui/kit/my_web_view_widget.h"
#include "ui/kit/not_find_page.h"
#include "ui/kit/router.h"
#include "ui/kit/title_bar.h"
#include "ui/settings/about_page.h"
#include "ui/settings/anti_lost_page.h"
#include "ui/settings/feedback_page.h"
#include "ui/settings/help_page.h"
#include "ui/settings/setting_page.h"
#include "ui/store/freeuse_page.h"
#include "ui/store/my_coupon_page.h"
#include "ui/store/my_order_page.h"
#include "ui/store/plan_page.h"
#include "ui/store/sign_page.h"

namespace Routers {

namespace {

// A screen without parameters.
template <typename Page> Router::Handler page() {
    return [](const RouteArgs&) -> QWidget* {
        return new Page;
    };
}

QWidget* webView(const RouteArgs& args) {
    return new MyWebViewWidget(args.text(QStringLiteral("titleName")), args.text(QStringLiteral("url")));
}

} // namespace

void configureRoutes(Router& router) {
    router.setNotFoundHandler([](const RouteArgs&) -> QWidget* { return new NotFindPage; });
    router.define(QStringLiteral("/"), [](const RouteArgs&) -> QWidget* { return new HomePage; });
    router.define(QStringLiteral("/login"), page<LoginPage>());
    router.define(QStringLiteral("/register"), page<RegisterPage>());
    router.define(QStringLiteral("/resetPass"), page<ResetPassPage>());
    router.define(QStringLiteral("/userCenter"), page<UserCenter>());
    router.define(QStringLiteral("/plan"), page<PlanPage>());
    router.define(QStringLiteral("/web-view"), webView);
    router.define(QStringLiteral("/feedback"), page<FeedbackPage>());
    router.define(QStringLiteral("/myDevice"), page<MyDevicePage>());
    router.define(QStringLiteral("/myOrder"), page<MyOrderPage>());
    router.define(QStringLiteral("/myCoupon"), page<MyCouponPage>());
    router.define(QStringLiteral("/signPage"), page<SignPage>());
    router.define(QStringLiteral("/aboutPage"), page<AboutPage>());
    router.define(QStringLiteral("/freeUsePage"),
                  [](const RouteArgs& args) -> QWidget* { return new FreeUsePage(args.text(QStringLiteral("url"))); });
    router.define(QStringLiteral("/helpPage"),
                  [](const RouteArgs& args) -> QWidget* { return new HelpPage(args.text(QStringLiteral("url"))); });
    router.define(QStringLiteral("/settingPage"), page<SettingPage>());
    router.define(QStringLiteral("/antiLost"), page<AntiLostPage>());
    router.define(QStringLiteral("/appListPage"), page<AppListPage>());
}

} // namespace Routers
