// Paying for a plan, for the plan screen and the order list: the plan's coupons with the proposed one applied, the
// order, whether it was paid (a paid order refreshes the user record: the membership changed) and the cancel of
// an unpaid order. Holds no state; one per screen. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/api/plan_service.h"
#include "core/store/money.h"

class UserModel;
class UserService;

class PaymentModel : public QObject {
    Q_OBJECT
public:
    // The coupons a plan can use and the one applied at first.
    struct Coupons {
        std::vector<CouponEntity> list;
        // The proposed coupon: its number (empty for none), its amount as sent and as money.
        QString couponNo;
        QString amount;
        Money discount;
    };

    // Both services outlive the model.
    PaymentModel(PlanService& plans, UserService& users, QObject* parent = nullptr);

    // The coupons for plan `planNo`; none when the service refuses them. DecodeError when the proposed coupon's
    // amount is not a number.
    QCoro::Task<std::optional<Coupons>> coupons(QString planNo);
    // Creates the order; ServiceRefusal when the service refuses it.
    QCoro::Task<OrderRecord> order(QString payCode, QString planNo, QString couponNo);
    // Whether the order is paid (a refused query is "not paid"); when it is, the record of `users` is refreshed
    // without waiting (a failure there is only logged).
    QCoro::Task<bool> settle(QString orderNo, QPointer<UserModel> users);
    // Cancels an unpaid order; ServiceRefusal when the service refuses.
    QCoro::Task<> cancel(QString orderNo);

private:
    PlanService& _plans;
    UserService& _users;
};
