// The service paths appended to the API base address (kept by HttpUtil), and the check of an alternative base.
#pragma once

#include <optional>

#include <QLatin1StringView>
#include <QString>

struct DeploymentSettings;

class AppUrls {
public:
    // An alternative base address handed out by the service, made fit to be the base address: https with a host
    // (http only when the deployment's own API addresses are all http, so that the service cannot downgrade the
    // transport), no trailing "/". None when it is not fit; the caller then keeps the base address it has.
    static std::optional<QString> acceptedAlternative(const QString& candidate, const DeploymentSettings& settings);

    static constexpr QLatin1StringView login{"/auth/login"};
    static constexpr QLatin1StringView registerUser{"/auth/register"};
    static constexpr QLatin1StringView sendCode{"/auth/sendCode"};
    static constexpr QLatin1StringView resetPass{"/auth/retrievePassword"};
    static constexpr QLatin1StringView userInfo{"/user/info"};
    static constexpr QLatin1StringView couponHomeList{"/member-coupon/list/home"};
    static constexpr QLatin1StringView memberCouponList{"/member-coupon/list"};
    static constexpr QLatin1StringView syncDigitalId{"/user/syncDigitalId"};

    static constexpr QLatin1StringView server{"/node/list"};
    static constexpr QLatin1StringView serverConnect{"/node/connect"};
    static constexpr QLatin1StringView config{"/config/list"};
    static constexpr QLatin1StringView alternateDomainName{"/config/alternateDomainName"};

    static constexpr QLatin1StringView plan{"/setmeal/list"};
    static constexpr QLatin1StringView payPlan{"/payin/order"};
    static constexpr QLatin1StringView queryOrder{"/order/qrCode/orderInfo"};
    static constexpr QLatin1StringView cancelPay{"/order/cancel"};
    static constexpr QLatin1StringView orderList{"/order/page"};
    static constexpr QLatin1StringView couponList{"/member-coupon/list/setmeal"};
    static constexpr QLatin1StringView deviceList{"/device/list"};
    static constexpr QLatin1StringView unBound{"/device/remove"};
    static constexpr QLatin1StringView feedback{"/feedback/submit"};
    static constexpr QLatin1StringView uploadImage{"/feedback/uploadImage"};
    static constexpr QLatin1StringView setInviter{"/user/setInviter"};
    static constexpr QLatin1StringView banner{"/advert/list"};
    static constexpr QLatin1StringView notice{"/notice/list"};
    static constexpr QLatin1StringView upgrade{"/version/upgrade"};
};
