#include "payment_model.h"

#include "core/account/user_model.h"
#include "core/api/http_util.h"
#include "core/api/user_service.h"
#include "core/detach.h"
#include "core/errors.h"

namespace {

QCoro::Task<> refreshUser(UserService service, QPointer<UserModel> users) {
    const UserEntity user = co_await service.getUserInfo();
    if (users) {
        users->setUserInfo(user);
    }
}

} // namespace

PaymentModel::PaymentModel(HttpUtil& http, QObject* parent) : QObject(parent), _http(http) {}

PlanService PaymentModel::_plans() const {
    return PlanService(_http);
}

QCoro::Task<std::optional<PaymentModel::Coupons>> PaymentModel::coupons(QString planNo) {
    PlanService plans = _plans();
    std::optional<PlanCoupons> offered;
    try {
        offered = co_await plans.couponList(planNo);
    } catch (const ServiceRefusal& refusal) {
        qInfo("plan coupons refused: %s", refusal.what());
    }
    if (!offered) {
        co_return std::nullopt;
    }
    Coupons coupons;
    for (const CouponEntity& coupon : offered->coupons) {
        const QString number = QString::fromStdString(coupon.memberCouponNo.value_or(""));
        if (!offered->defaultCouponNo.isEmpty() && number == offered->defaultCouponNo) {
            const QString amount = QString::fromStdString(coupon.amount.value_or(""));
            const std::optional<Money> parsed = Money::parse(amount);
            if (!parsed) {
                throw DecodeError("the default coupon's amount is not a number");
            }
            coupons.couponNo = number;
            coupons.amount = amount;
            coupons.discount = *parsed;
        }
    }
    coupons.list = std::move(offered->coupons);
    co_return coupons;
}

QCoro::Task<OrderRecord> PaymentModel::order(QString payCode, QString planNo, QString couponNo) {
    PlanService plans = _plans();
    co_return co_await plans.buy(payCode, planNo, couponNo);
}

QCoro::Task<bool> PaymentModel::settle(QString orderNo, QPointer<UserModel> users) {
    PlanService plans = _plans();
    HttpUtil& http = _http;
    const bool paid = co_await plans.queryOrder(orderNo);
    if (paid && users) {
        detach(refreshUser(UserService(http), users), "user record after payment");
    }
    co_return paid;
}

QCoro::Task<> PaymentModel::cancel(QString orderNo) {
    PlanService plans = _plans();
    co_await plans.cancelPay(orderNo);
}
