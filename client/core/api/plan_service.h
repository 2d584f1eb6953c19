// The store, device, feedback, invitation, banner and notice calls of the service. Stateless: create one where
// needed. UI thread only. Every operation lets its failures rise; the caller judges the body.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QString>

#include "core/api/my_device_entity.h"
#include "core/api/my_order_entity.h"
#include "core/api/pay_entity.h"
#include "core/api/plan_entity.h"
#include "core/errors.h"

class HttpUtil;

// The service refused an upload; what() is its "msg" (empty when it gave none).
class UploadRefused : public AppError {
public:
    using AppError::AppError;
};

// The plans and payment methods of "/setmeal/list".
struct PlanListResult {
    // The body's "success" (it must be a boolean; its value is not judged).
    bool success = false;
    std::vector<PlanEntity> meal;
    std::vector<PayEntity> pay;
};

class PlanService {
public:
    using Json = nlohmann::ordered_json;

    // The image upload's own time limits: longer than the shared client's.
    static constexpr int uploadTimeLimitMs = 10'000;

    explicit PlanService(HttpUtil& http);
    PlanService();

    // Missing or null lists are empty; a body without a "data" object fails.
    QCoro::Task<PlanListResult> plan();
    // {"busiCode", "setmealNo", "couponNos"} ("couponNos" empty without a coupon).
    QCoro::Task<Json> buy(Json params);
    // {"orderNo"}.
    QCoro::Task<Json> queryOrder(Json params);
    // {"orderNo"}.
    QCoro::Task<Json> cancelPay(Json params);
    // The first hundred orders of "data" -> "records".
    QCoro::Task<std::vector<MyOrderEntity>> orderList();
    // {"operType": 2, "setmealNo"}.
    QCoro::Task<Json> couponList(Json params);
    // The devices of "data" -> "deviceList".
    QCoro::Task<std::vector<MyDeviceEntity>> deviceList();
    // {"deviceId"} of the device to remove.
    QCoro::Task<Json> unBound(Json params);
    // {"image", "email", "contact", "advise", "feedbackType"}.
    QCoro::Task<Json> feedback(Json params);
    // Posts the file as the multipart part "file" on a client of its own (no common parameters) and returns the
    // body's "data" text: the stored image's address. A refusal throws UploadRefused, an accepted answer without
    // an address DecodeError.
    QCoro::Task<QString> uploadImage(QString filePath);
    // {"inviter"}: the invitation code as typed.
    QCoro::Task<Json> setInviter(Json params);
    QCoro::Task<Json> banner();
    QCoro::Task<Json> notice();

private:
    HttpUtil& _http;
};
