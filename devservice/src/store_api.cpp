/*
 * Defines the store's HTTP handlers and registers them on the server. Each handler reads request
 * parameters through shared helpers and works on the SqlDatabase of the ServiceContext. It answers
 * through sendSuccess and refuses by throwing ApiRefusal. Handlers that change several rows
 * (placing or cancelling an order, removing a device) hold a SqlDatabase::Transaction and commit
 * only after the last write, so a refusal thrown midway rolls everything back. Order rows come
 * through ownOrder, which limits them to the caller, and are shaped by orderJson according to
 * ownOrder's fixed column order.
 */
#include "store_api.h"

#include <fstream>

#include "demo_data.h"
#include "service_context.h"
#include "upgrade_offer.h"
#include "upload_store.h"

namespace {

// Money columns hold cents and are shown through formatCents, and icon paths become full links
// through context.link. Both lists are sorted by id so that their order is stable.
void planList(ServiceContext& context, const httplib::Request&, httplib::Response& response) {
    auto& database = context.database();
    Json plans = Json::array();
    for (const auto& row : database.query("SELECT id, name, price_cents, sale_price_cents, mon_avg_price, "
                                          "set_meal_no, promote_type, promote_desc FROM plans ORDER BY id")) {
        Json plan;
        plan["id"] = row.integer(0);
        plan["name"] = row.text(1);
        plan["price"] = formatCents(row.integer(2));
        plan["salePrice"] = formatCents(row.integer(3));
        plan["monAvgPrice"] = row.text(4);
        plan["setMealNo"] = row.text(5);
        plan["promoteType"] = row.integer(6);
        plan["promoteDesc"] = row.text(7);
        plans.push_back(plan);
    }
    Json methods = Json::array();
    for (const auto& row :
         database.query("SELECT id, name, icon_path, busi_code, is_default FROM pay_methods ORDER BY id")) {
        Json method;
        method["id"] = row.integer(0);
        method["name"] = row.text(1);
        method["iconUrl"] = context.link(row.text(2));
        method["busiCode"] = row.text(3);
        method["isDefault"] = row.integer(4);
        methods.push_back(method);
    }
    sendSuccess(response, {{"setMealList", plans}, {"paySettingList", methods}});
}

// Keeps only the digits of the formatted time and appends six random digits, so two orders with
// the same formatted time differ only in those digits.
std::string newOrderNo(std::int64_t now) {
    std::string stamp = formatTime(now);
    std::erase_if(stamp, [](char c) { return c < '0' || c > '9'; });
    return "QO" + stamp + CryptoUtil::randomDigits(6);
}

// The coupon is taken when the order is placed and given back when the order is cancelled.
std::int64_t takeCoupon(ServiceContext& context, std::int64_t userId, const std::string& couponNo, std::int64_t price) {
    // A coupon qualifies only if it belongs to the caller, is unused and has not expired. Its
    // threshold is compared with the plan price, so a threshold of 5000 against a price of 4000 is
    // refused. Only the first matching row is used; it is marked in use and its amount in cents is
    // returned.
    auto& database = context.database();
    const auto rows = database.query("SELECT mc.id, c.amount_cents, c.threshold_cents FROM member_coupons mc "
                                     "JOIN coupons c ON c.id = mc.coupon_id WHERE mc.member_coupon_no = ? "
                                     "AND mc.user_id = ? AND mc.state = ? AND mc.end_time > ?",
                                     {couponNo, userId, couponUnused, context.now()});
    if (rows.empty() || rows[0].integer(2) > price) {
        throw ApiRefusal(ApiCode::badRequest, "优惠券不可用");
    }
    database.execute("UPDATE member_coupons SET state = ? WHERE id = ?", {couponInUse, rows[0].integer(0)});
    return rows[0].integer(1);
}

void placeOrder(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    const std::string busiCode = requiredParam(request, "busiCode", 32);
    const std::string planNo = requiredParam(request, "setmealNo", 32);
    const std::string couponNo = optionalParam(request, "couponNos", 32);
    auto& database = context.database();
    // The transaction covers the lookups, the coupon update and the order insert, so any refusal
    // thrown before commit undoes a coupon already marked in use.
    SqlDatabase::Transaction transaction(database);
    const auto plans = database.query("SELECT id, sale_price_cents FROM plans WHERE set_meal_no = ?", {planNo});
    if (plans.empty()) {
        throw ApiRefusal(ApiCode::notFound, "套餐不存在");
    }
    if (database.query("SELECT 1 FROM pay_methods WHERE busi_code = ?", {busiCode}).empty()) {
        throw ApiRefusal(ApiCode::notFound, "支付方式不存在");
    }
    const std::int64_t price = plans[0].integer(1);
    // An empty couponNos means no coupon and no discount.
    const std::int64_t discount = couponNo.empty() ? 0 : takeCoupon(context, caller.userId, couponNo, price);
    const std::string orderNo = newOrderNo(context.now());
    // The pay link is built from this random token, not from the order number.
    const std::string payToken = CryptoUtil::randomHex(16);
    // The amount is clamped at zero, so a price of 3000 with a 5000 coupon is stored as 0 rather
    // than as a negative amount.
    database.execute("INSERT INTO orders (order_no, user_id, plan_id, busi_code, member_coupon_no, amount_cents, "
                     "state, pay_token, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {orderNo, caller.userId, plans[0].integer(0), busiCode, couponNo,
                      std::max<std::int64_t>(0, price - discount), orderCreated, payToken, context.now()});
    transaction.commit();
    sendSuccess(response, {{"orderNo", orderNo}, {"payUrl", "/pay/" + payToken}}, "下单成功");
}

// An empty orderNo makes the ? = '' test true, which returns all of the caller's orders newest
// first. A given orderNo narrows the result to that order, which must exist. The user_id condition
// limits rows to the caller's orders. orderJson and cancelOrder read columns by this order, with
// column 9 being the row id.
std::vector<SqlRow> ownOrder(ServiceContext& context, std::int64_t userId, const std::string& orderNo) {
    auto rows = context.database().query(
        "SELECT o.order_no, p.name, p.set_meal_no, o.amount_cents, o.pay_token, o.state, o.created_at, o.paid_at, "
        "o.member_coupon_no, o.id FROM orders o JOIN plans p ON p.id = o.plan_id "
        "WHERE o.user_id = ? AND (? = '' OR o.order_no = ?) ORDER BY o.id DESC",
        {userId, orderNo, orderNo});
    if (!orderNo.empty() && rows.empty()) {
        throw ApiRefusal(ApiCode::notFound, "订单不存在");
    }
    return rows;
}

Json orderJson(const SqlRow& row) {
    const std::int64_t state = row.integer(5);
    Json order;
    order["orderNo"] = row.text(0);
    order["setMealName"] = row.text(1);
    order["setMealNo"] = row.text(2);
    order["orderAmount"] = formatCents(row.integer(3));
    // The pay link is shown only while the order is still in the created or paying state.
    order["payUrl"] = state == orderCreated || state == orderPaying ? "/pay/" + row.text(4) : "";
    order["state"] = state;
    order["createTime"] = formatTime(row.integer(6));
    // paid_at stays NULL until payment, which gives an empty payTime.
    order["payTime"] = row.isNull(7) ? "" : formatTime(row.integer(7));
    order["currencySymbol"] = "$";
    return order;
}

void queryOrder(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    // ownOrder throws when nothing matches, so rows[0] exists here.
    const auto rows = ownOrder(context, caller.userId, requiredParam(request, "orderNo", 32));
    sendSuccess(response, orderJson(rows[0]));
}

void cancelOrder(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    const std::string orderNo = requiredParam(request, "orderNo", 32);
    auto& database = context.database();
    SqlDatabase::Transaction transaction(database);
    // The order is read inside the transaction, so the state check and the update see the same
    // row.
    const auto rows = ownOrder(context, caller.userId, orderNo);
    const std::int64_t state = rows[0].integer(5);
    if (state != orderCreated && state != orderPaying) {
        throw ApiRefusal(ApiCode::badRequest, "订单无法取消");
    }
    database.execute("UPDATE orders SET state = ? WHERE id = ?", {orderCancelled, rows[0].integer(9)});
    // Gives back the coupon taken by placeOrder, but only if it is still in use and belongs to the
    // caller.
    database.execute("UPDATE member_coupons SET state = ? WHERE member_coupon_no = ? AND user_id = ? AND state = ?",
                     {couponUnused, rows[0].text(8), caller.userId, couponInUse});
    transaction.commit();
    sendSuccess(response, nullptr, "取消成功");
}

void orderPage(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    // size defaults to 10 and current to 1. The limits keep (current - 1) * size at or below
    // 9,999,900, well inside the range of the index arithmetic.
    const std::int64_t size = request.has_param("size") ? requiredInteger(request, "size") : 10;
    const std::int64_t current = request.has_param("current") ? requiredInteger(request, "current") : 1;
    if (size < 1 || size > 100 || current < 1 || current > 100000) {
        throw ApiRefusal(ApiCode::badRequest, "分页参数错误");
    }
    // All of the caller's orders are loaded and paged in memory, so a page past the end gives
    // empty records along with the true total.
    const auto rows = ownOrder(context, caller.userId, "");
    Json records = Json::array();
    const auto first = static_cast<std::size_t>((current - 1) * size);
    for (std::size_t i = first; i < rows.size() && i < first + static_cast<std::size_t>(size); ++i) {
        records.push_back(orderJson(rows[i]));
    }
    const auto total = static_cast<std::int64_t>(rows.size());
    // pages rounds up, so 25 orders with size 10 gives (25 + 9) / 10 = 3.
    sendSuccess(response, {{"records", records},
                           {"total", total},
                           {"size", size},
                           {"current", current},
                           {"pages", (total + size - 1) / size}});
}

// Lists only the caller's devices, with the earliest bound first.
void deviceList(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    Json devices = Json::array();
    for (const auto& row : context.database().query("SELECT id, device_id, device_name, device_model, created_at, "
                                                    "updated_at FROM devices WHERE user_id = ? ORDER BY id",
                                                    {caller.userId})) {
        Json device;
        device["id"] = row.integer(0);
        device["deviceId"] = row.text(1);
        device["deviceName"] = row.text(2);
        device["deviceModel"] = row.text(3);
        device["createTime"] = formatTime(row.integer(4));
        device["updateTime"] = formatTime(row.integer(5));
        devices.push_back(device);
    }
    sendSuccess(response, {{"deviceList", devices}});
}

// Unbinding a device also ends the sessions opened on it.
void removeDevice(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    const std::string deviceId = requiredParam(request, "deviceId", 128);
    auto& database = context.database();
    SqlDatabase::Transaction transaction(database);
    // execute returns the number of rows deleted, so 0 means this caller had no such device, and
    // nothing else is touched.
    if (database.execute("DELETE FROM devices WHERE user_id = ? AND device_id = ?", {caller.userId, deviceId}) == 0) {
        throw ApiRefusal(ApiCode::notFound, "设备不存在");
    }
    // Runs in the same transaction, so the device and its tokens go away together.
    database.execute("DELETE FROM tokens WHERE user_id = ? AND device_id = ?", {caller.userId, deviceId});
    transaction.commit();
    sendSuccess(response, nullptr, "解绑成功");
}

// Accepts one or more decimal numbers joined by single '|', such as "1|3|12". An empty string, a
// leading or trailing '|', or "1||2" fail because expectDigit is still true, or true again, at a
// '|' or at the end.
bool isFeedbackTypeList(const std::string& text) {
    bool expectDigit = true;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            expectDigit = false;
        } else if (c == '|' && !expectDigit) {
            expectDigit = true;
        } else {
            return false;
        }
    }
    return !expectDigit;
}

void submitFeedback(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    const std::string feedbackType = requiredParam(request, "feedbackType", 64);
    if (!isFeedbackTypeList(feedbackType)) {
        throw ApiRefusal(ApiCode::badRequest, "反馈类型错误");
    }
    const std::string advise = optionalParam(request, "advise", 4000);
    const std::string contact = optionalParam(request, "contact", 200);
    const std::string images = optionalParam(request, "image", 2000);
    // The email comes from the authenticated caller, not from the request.
    context.database().execute("INSERT INTO feedback (user_id, email, contact, advise, feedback_type, images, "
                               "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                               {caller.userId, caller.email, contact, advise, feedbackType, images, context.now()});
    sendSuccess(response, nullptr, "反馈成功");
}

// UploadStore checks the size and format and refuses anything else; the reply is a full link to
// the stored name under /uploads/.
void uploadImage(UploadStore& uploads, ServiceContext& context, const httplib::Request& request,
                 httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    if (!request.has_file("file")) {
        throw ApiRefusal(ApiCode::badRequest, "请选择要上传的图片");
    }
    // Only the file's bytes are passed, so the client's file name plays no part in the stored
    // name.
    const std::string name = uploads.store(caller.userId, request.get_file_value("file").content);
    sendSuccess(response, context.link("/uploads/" + name), "上传成功");
}

// Needs no caller; both the image path and the target path become full links.
void advertList(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const std::int64_t type = requiredInteger(request, "advertType");
    Json adverts = Json::array();
    for (const auto& row : context.database().query(
             "SELECT img_path, jump_path FROM adverts WHERE advert_type = ? ORDER BY id", {type})) {
        adverts.push_back({{"imgUrl", context.link(row.text(0))}, {"jumpUrl", context.link(row.text(1))}});
    }
    sendSuccess(response, adverts);
}

// Newest notices come first, by descending id.
void noticeList(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const std::int64_t type = requiredInteger(request, "noticeType");
    Json notices = Json::array();
    for (const auto& row :
         context.database().query("SELECT title, notice FROM notices WHERE notice_type = ? ORDER BY id DESC", {type})) {
        notices.push_back({{"title", row.text(0)}, {"notice", row.text(1)}});
    }
    sendSuccess(response, notices);
}

} // namespace

// Most routes use the addApi overload that takes the context. The upload and upgrade routes are
// lambdas that capture uploads, context and upgrade by reference, so those objects must outlive
// the server.
void registerStoreApi(httplib::Server& server, ServiceContext& context, UploadStore& uploads,
                      const UpgradeOffer& upgrade) {
    addApi(server, context, "GET", "/setmeal/list", planList);
    addApi(server, context, "POST", "/payin/order", placeOrder);
    addApi(server, context, "POST", "/order/qrCode/orderInfo", queryOrder);
    addApi(server, context, "POST", "/order/cancel", cancelOrder);
    addApi(server, context, "GET", "/order/page", orderPage);
    addApi(server, context, "GET", "/device/list", deviceList);
    addApi(server, context, "GET", "/device/remove", removeDevice);
    addApi(server, context, "POST", "/feedback/submit", submitFeedback);
    addApi(server, context, "GET", "/advert/list", advertList);
    addApi(server, context, "GET", "/notice/list", noticeList);
    addApi(server, "POST", "/feedback/uploadImage", [&uploads, &context](const auto& request, auto& response) {
        uploadImage(uploads, context, request, response);
    });
    addApi(server, "GET", "/version/upgrade", [&upgrade, &context](const auto& request, auto& response) {
        // httplib gives an empty string for a missing versionNumber, and isOlder counts that as
        // older than any offered version.
        sendSuccess(response, upgrade.answer(request.get_param_value("versionNumber"), context.link("")));
    });
}
