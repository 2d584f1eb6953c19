/*
 * Fills the router with the application's screens. Each route maps a path to a handler that builds
 * a new page on every call, using the shared screen context and, for some routes, text from the
 * route's arguments. Unknown paths get the not-found page.
 */
#include "routers.h"

#include <type_traits>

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
#include "ui/kit/screen_context.h"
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
template <typename Page> Router::Handler page(ScreenContext& screens) {
    // Captures screens by reference, so the context must outlive the router.
    return [&screens](const RouteArgs&) -> QWidget* {
        // Decided at compile time: pages constructible from the context receive it, and the others
        // are default-constructed.
        if constexpr (std::is_constructible_v<Page, ScreenContext&>) {
            return new Page(screens);
        } else {
            return new Page; // a page that needs nothing of the program
        }
    };
}

// A screen whose one parameter is the address "url".
template <typename Page> Router::Handler pageOfUrl(ScreenContext& screens) {
    return [&screens](const RouteArgs& args) -> QWidget* {
        // The page gets the context and the route's "url" text.
        return new Page(screens, args.text(QStringLiteral("url")));
    };
}

Router::Handler webView(ScreenContext& screens) {
    return [&screens](const RouteArgs& args) -> QWidget* {
        // The title comes first and the address second, both from the route's arguments.
        return new MyWebViewWidget(screens, args.text(QStringLiteral("titleName")), args.text(QStringLiteral("url")));
    };
}

} // namespace

void configureRoutes(Router& router, ScreenContext& screens) {
    router.setNotFoundHandler([](const RouteArgs&) -> QWidget* { return new NotFindPage; });
    // Most routes use page<>, which reads no arguments; only /web-view, /freeUsePage and /helpPage
    // read them.
    router.define(QStringLiteral("/"), page<HomePage>(screens));
    router.define(QStringLiteral("/login"), page<LoginPage>(screens));
    router.define(QStringLiteral("/register"), page<RegisterPage>(screens));
    router.define(QStringLiteral("/resetPass"), page<ResetPassPage>(screens));
    router.define(QStringLiteral("/userCenter"), page<UserCenter>(screens));
    router.define(QStringLiteral("/plan"), page<PlanPage>(screens));
    router.define(QStringLiteral("/web-view"), webView(screens));
    router.define(QStringLiteral("/feedback"), page<FeedbackPage>(screens));
    router.define(QStringLiteral("/myDevice"), page<MyDevicePage>(screens));
    router.define(QStringLiteral("/myOrder"), page<MyOrderPage>(screens));
    router.define(QStringLiteral("/myCoupon"), page<MyCouponPage>(screens));
    router.define(QStringLiteral("/signPage"), page<SignPage>(screens));
    router.define(QStringLiteral("/aboutPage"), page<AboutPage>(screens));
    router.define(QStringLiteral("/freeUsePage"), pageOfUrl<FreeUsePage>(screens));
    router.define(QStringLiteral("/helpPage"), pageOfUrl<HelpPage>(screens));
    router.define(QStringLiteral("/settingPage"), page<SettingPage>(screens));
    router.define(QStringLiteral("/antiLost"), page<AntiLostPage>(screens));
    router.define(QStringLiteral("/appListPage"), page<AppListPage>(screens));
}

} // namespace Routers
