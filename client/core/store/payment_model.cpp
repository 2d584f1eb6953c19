/*
 * Forwards plan, order and payment calls to PlanService and shapes their results for the UI.
 * coupons returns none on a refusal; otherwise it picks the coupon matching the default number and
 * parses its amount as the discount. settle asks whether an order is paid and, when it is and the
 * UserModel still exists, starts a user refresh that it does not wait for. Errors other than
 * ServiceRefusal reach the caller.
 */
#include "payment_model.h"

#include "core/account/user_model.h"
#include "core/api/user_service.h"
#include "core/base/detach.h"
#include "core/base/errors.h"

namespace {

QCoro::Task<> refreshUser(UserService& service, QPointer<UserModel> users) {
    const UserEntity user = co_await service.getUserInfo();
    // Checked after the wait, because the UserModel may have been destroyed while the request ran.
    if (users) {
        users->setUserInfo(user);
    }
}

} // namespace

PaymentModel::PaymentModel(PlanService& plans, UserService& users, QObject* parent)
    : QObject(parent), _plans(plans), _users(users) {}

QCoro::Task<std::optional<PaymentModel::Coupons>> PaymentModel::coupons(QString planNo) {
    std::optional<PlanCoupons> offered;
    try {
        offered = co_await _plans.couponList(planNo);
    } catch (const ServiceRefusal& refusal) {
        qInfo("plan coupons refused: %s", refusal.what());
    }
    if (!offered) {
        co_return std::nullopt;
    }
    Coupons coupons;
    for (const CouponEntity& coupon : offered->coupons) {
        const QString number = QString::fromStdString(coupon.memberCouponNo.value_or(""));
        // An empty default number matches nothing, so the discount stays at zero. When several
        // coupons share the number, the last one wins.
        if (!offered->defaultCouponNo.isEmpty() && number == offered->defaultCouponNo) {
            const QString amount = QString::fromStdString(coupon.amount.value_or(""));
            const std::optional<Money> parsed = Money::parse(amount);
            if (!parsed) {
                // The default coupon is the one the payment uses, so an unreadable amount fails
                // the whole call instead of being read as zero.
                throw DecodeError("the default coupon's amount is not a number");
            }
            coupons.couponNo = number;
            coupons.amount = amount;
            coupons.discount = *parsed;
        }
    }
    // Moved only after the loop, which still reads the coupons.
    coupons.list = std::move(offered->coupons);
    co_return coupons;
}

QCoro::Task<OrderRecord> PaymentModel::order(QString payCode, QString planNo, QString couponNo) {
    co_return co_await _plans.buy(payCode, planNo, couponNo);
}

QCoro::Task<bool> PaymentModel::settle(QString orderNo, QPointer<UserModel> users) {
    // The services outlive the model, which may go while the query runs.
    UserService& userService = _users;
    bool paid = false;
    try {
        paid = co_await _plans.queryOrder(orderNo);
    } catch (const ServiceRefusal& refusal) {
        qInfo("order query refused: %s", refusal.what());
    }
    if (paid && users) {
        // The refresh is not awaited, so settle returns as soon as the payment is confirmed.
        detach(refreshUser(userService, users), "user record after payment");
    }
    co_return paid;
}

QCoro::Task<> PaymentModel::cancel(QString orderNo) {
    co_await _plans.cancelPay(orderNo);
}
