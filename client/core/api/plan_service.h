// The store, device, feedback, invitation, banner and notice calls of the service. One per program, owned by
// AppContext. UI thread only. Every call gives its record, or throws: ServiceRefusal when the service says no,
// NetworkError and DecodeError when the call fails.
#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/api/banner_entity.h"
#include "core/api/coupon_entity.h"
#include "core/api/my_device_entity.h"
#include "core/api/my_order_entity.h"
#include "core/api/notice_entity.h"
#include "core/api/pay_entity.h"
#include "core/api/plan_entity.h"
#include "core/base/errors.h"

class HttpUtil;

// The plans and payment methods of "/setmeal/list".
struct PlanListResult {
    // The body's "success" (it must be a boolean; its value is not judged).
    bool success = false;
    std::vector<PlanEntity> meal;
    std::vector<PayEntity> pay;
};

// A problem report of the feedback screen.
struct FeedbackReport {
    QString image; // the uploaded pictures' addresses, joined as the service expects
    QString email; // the account's
    QString contact;
    QString advise;
    QString feedbackType; // the ticked kinds, joined as the service expects
};

// A created order: its number and the address of its payment page (empty when the answer gave none).
struct OrderRecord {
    QString orderNo;
    QString payUrl;
};

// The coupons a plan can use, and the number of the one the service proposes (empty for none).
struct PlanCoupons {
    QString defaultCouponNo;
    std::vector<CouponEntity> coupons;
};

class PlanService {
public:
    // The image upload's own time limits: longer than the shared client's.
    static constexpr int uploadTimeLimitMs = 10'000;

    explicit PlanService(HttpUtil& http);

    // Missing or null lists are empty; a body without a "data" object fails.
    QCoro::Task<PlanListResult> plan();
    // Orders plan `planNo`, paid with method `payCode`, with coupon `couponNo` (empty for none). An accepted answer
    // without an order number is a DecodeError.
    QCoro::Task<OrderRecord> buy(QString payCode, QString planNo, QString couponNo);
    // Whether the order is paid ("data" -> "state" 3). Any answer but "code" 200, of any shape, is a refusal.
    QCoro::Task<bool> queryOrder(QString orderNo);
    // Anything but "success" true is a refusal, whatever its shape.
    QCoro::Task<> cancelPay(QString orderNo);
    // The first hundred orders of "data" -> "records".
    QCoro::Task<std::vector<MyOrderEntity>> orderList();
    // The coupons for plan `planNo` ("data" -> "data", "data" -> "defaultCouponNo").
    QCoro::Task<PlanCoupons> couponList(QString planNo);
    // The identifier this computer's requests carry as "deviceId": how the device list names it.
    QString localDeviceId() const;
    // The devices of "data" -> "deviceList".
    QCoro::Task<std::vector<MyDeviceEntity>> deviceList();
    // Removes device `deviceId` from the account; ServiceRefusal when the service says no.
    QCoro::Task<> unBound(QString deviceId);
    // Sends a problem report; ServiceRefusal when the service says no.
    QCoro::Task<> feedback(FeedbackReport report);
    // Posts the file as the multipart part "file" on a client of its own (no common parameters) and returns the
    // body's "data" text: the stored image's address. A refusal throws ServiceRefusal, an accepted answer without
    // an address DecodeError.
    QCoro::Task<QString> uploadImage(QString filePath);
    // Binds the account to the inviter's code, as typed; ServiceRefusal when the service says no.
    QCoro::Task<> setInviter(QString code);
    // The home screen's adverts (asked without the program's version); any answer but "code" 200 is a refusal.
    QCoro::Task<std::vector<BannerEntity>> banner();
    // The first notice, none when there is none.
    QCoro::Task<std::optional<NoticeEntity>> notice();

private:
    HttpUtil& _http;
};
