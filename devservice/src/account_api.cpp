/*
 * Serves a development service's account routes: login, e-mailed verification codes, registration,
 * password reset, user info, coupon lists, linking an older account by its digital id, and binding
 * an inviter. registerAccountApi binds each handler to a route through addApi. Each handler reads
 * its request parameters, throws ApiRefusal with a code and a message when input is refused, reads
 * and writes context.database(), and answers through sendSuccess. sendCode stores the hash of a
 * six-digit code for an (email, purpose) pair; registerAccount and retrievePassword consume it.
 * Handlers that change several rows do so inside a SqlDatabase::Transaction that they commit last.
 */
#include "account_api.h"

#include "demo_data.h"
#include "service_context.h"

namespace {

// Ten minutes in seconds; it is added to context.now(), so expiry times are in the same seconds.
constexpr std::int64_t codeLifetimeSeconds = 10 * 60;
// The values of the request's "type" parameter, stored in the purpose column of
// verification_codes.
constexpr std::int64_t registrationCode = 1;
constexpr std::int64_t passwordResetCode = 2;

// Takes the first row's id; nullopt when no user has this address.
std::optional<std::int64_t> findUserId(SqlDatabase& database, const std::string& email) {
    const auto rows = database.query("SELECT id FROM users WHERE email = ?", {email});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows[0].integer(0);
}

// The key lets one check serve both "username" and "email"; requiredParam caps the length at 100.
std::string readEmail(const httplib::Request& request, const std::string& key) {
    const std::string email = requiredParam(request, key, 100);
    if (!isValidEmail(email)) {
        throw ApiRefusal(ApiCode::badRequest, "邮箱格式不正确");
    }
    return email;
}

// The "password" parameter is taken as a digest: isPasswordDigest checks its form, and it is
// salted and hashed again before it is stored.
std::string readPasswordDigest(const httplib::Request& request) {
    const std::string digest = requiredParam(request, "password", 64);
    if (!isPasswordDigest(digest)) {
        throw ApiRefusal(ApiCode::badRequest, "密码格式不正确");
    }
    return digest;
}

// A code is good once: it is deleted when it matches.
void consumeCode(ServiceContext& context, const std::string& email, std::int64_t purpose, const std::string& code) {
    auto& database = context.database();
    const auto rows =
        database.query("SELECT code_hash FROM verification_codes WHERE email = ? AND purpose = ? AND expires_at > ?",
                       {email, purpose, context.now()});
    // Only codes with expires_at after now are selected, so an expired code is refused the same
    // way as a wrong one. The stored hash is compared with the SHA-256 of the given code in
    // constant time.
    if (rows.empty() || !CryptoUtil::constantTimeEquals(rows[0].text(0), CryptoUtil::sha256Hex(code))) {
        throw ApiRefusal(ApiCode::badRequest, "验证码错误或已过期");
    }
    // Deletes by email and purpose only, so a code for the other purpose stays usable.
    database.execute("DELETE FROM verification_codes WHERE email = ? AND purpose = ?", {email, purpose});
}

void setPassword(SqlDatabase& database, std::int64_t userId, const std::string& digest) {
    // Each password change gets a new random salt, stored next to the new hash.
    const std::string salt = CryptoUtil::randomHex(16);
    database.execute("UPDATE users SET password_salt = ?, password_hash = ? WHERE id = ?",
                     {salt, CryptoUtil::passwordHash(digest, salt), userId});
}

Json couponJson(const SqlRow& row, std::int64_t now, std::int64_t usable) {
    // Columns: member_coupon_no, state, end_time, name, coupon_no, amount_cents, threshold_cents, rule.
    // An end time of 0 is a coupon that never expires: it is sent without "endTime", which the record allows.
    const bool expires = row.integer(2) != 0;
    std::int64_t state = row.integer(1);
    // Only an unused coupon is shown as expired by time: with end_time 1000 and now 1000 it
    // becomes couponExpired, while an end time of 0 never does.
    if (state == couponUnused && expires && row.integer(2) <= now) {
        state = couponExpired;
    }
    Json coupon;
    coupon["amount"] = formatCents(row.integer(5));
    coupon["iconUrl"] = "";
    if (expires) {
        coupon["endTime"] = formatTime(row.integer(2));
    }
    coupon["rule"] = row.text(7);
    coupon["memberCouponNo"] = row.text(0);
    coupon["couponName"] = row.text(3);
    coupon["couponNo"] = row.text(4);
    coupon["state"] = state;
    // The caller decides usable: the plain lists pass 0, planCoupons passes 1 or 0 by price.
    coupon["usable"] = usable;
    coupon["thresholdAmount"] = formatCents(row.integer(6));
    return coupon;
}

// Columns as couponJson reads them; with onlyUsable, the unused coupons that have not expired.
std::vector<SqlRow> couponsOf(ServiceContext& context, std::int64_t userId, bool onlyUsable) {
    // With onlyUsable the query keeps end_time of at least now + 1, that is after now; otherwise
    // the minimum is 0.
    const std::int64_t minimumEndTime = onlyUsable ? context.now() + 1 : 0;
    // The "(? = 0 OR mc.state = ?)" clause turns the unused-state filter off when onlyUsable is
    // false.
    return context.database().query(
        "SELECT mc.member_coupon_no, mc.state, mc.end_time, c.name, c.coupon_no, c.amount_cents, c.threshold_cents, "
        "c.rule FROM member_coupons mc JOIN coupons c ON c.id = mc.coupon_id "
        "WHERE mc.user_id = ? AND (? = 0 OR mc.state = ?) AND mc.end_time >= ? ORDER BY mc.id",
        {userId, std::int64_t{onlyUsable}, couponUnused, minimumEndTime});
}

void login(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const std::string email = requiredParam(request, "username", 100);
    const std::string digest = requiredParam(request, "password", 64);
    const auto rows =
        context.database().query("SELECT id, password_salt, password_hash FROM users WHERE email = ?", {email});
    // An unknown address and a wrong password give the same refusal.
    if (rows.empty() ||
        !CryptoUtil::constantTimeEquals(CryptoUtil::passwordHash(digest, rows[0].text(1)), rows[0].text(2))) {
        throw ApiRefusal(ApiCode::unauthorized, "用户名或密码错误");
    }
    const std::int64_t userId = rows[0].integer(0);
    const std::string deviceId = optionalParam(request, "deviceId");
    // deviceId is optional and may be empty.
    const std::string token = context.issueToken(userId, deviceId);
    context.recordDevice(userId, request);
    Json data;
    data["access_token"] = token;
    data["token_type"] = "bearer";
    // The token's lifetime comes from the service's options, not from this file.
    data["expires_in"] = context.options().tokenLifetimeSeconds;
    sendSuccess(response, data, "登录成功");
}

void sendCode(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const std::string email = readEmail(request, "username");
    const std::int64_t purpose = requiredInteger(request, "type");
    // Only types 1 (registration) and 2 (password reset) are accepted.
    if (purpose != registrationCode && purpose != passwordResetCode) {
        throw ApiRefusal(ApiCode::badRequest, "验证码类型错误");
    }
    const bool registered = findUserId(context.database(), email).has_value();
    // A registration code is only sent for an unregistered address, a reset code only for a
    // registered one.
    if (purpose == registrationCode && registered) {
        throw ApiRefusal(ApiCode::badRequest, "该邮箱已注册");
    }
    if (purpose == passwordResetCode && !registered) {
        throw ApiRefusal(ApiCode::badRequest, "该邮箱未注册");
    }
    const std::string code = CryptoUtil::randomDigits(6);
    // One row per address and purpose: a new request replaces the code and restarts its lifetime.
    // Asked at t=100 it expires at 700; asked again at 300 it expires at 900, and the first code
    // no longer matches.
    context.database().execute(
        "INSERT INTO verification_codes (email, purpose, code_hash, expires_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (email, purpose) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at",
        {email, purpose, CryptoUtil::sha256Hex(code), context.now() + codeLifetimeSeconds});
    // The development stand-in of the e-mail: the code goes to the service's log.
    context.log("verification code for " + email + " (type " + std::to_string(purpose) + "): " + code);
    sendSuccess(response, nullptr, "验证码已发送");
}

void registerAccount(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const std::string email = readEmail(request, "email");
    const std::string digest = readPasswordDigest(request);
    const std::string code = requiredParam(request, "verifyCode", 16);
    const std::string oldDigitalId = optionalParam(request, "vyrDigitalId", 32);
    auto& database = context.database();
    // The address check, the code's consumption and the insert share one transaction.
    SqlDatabase::Transaction transaction(database);
    if (findUserId(database, email)) {
        throw ApiRefusal(ApiCode::badRequest, "该邮箱已注册");
    }
    // When given, the older digital id must belong to an existing user; it is stored as
    // linked_digital_id, and NULL when empty.
    if (!oldDigitalId.empty() && database.query("SELECT 1 FROM users WHERE digital_id = ?", {oldDigitalId}).empty()) {
        throw ApiRefusal(ApiCode::badRequest, "数字ID不存在");
    }
    // The code is checked only after the address and digital id checks have passed.
    consumeCode(context, email, registrationCode, code);
    const std::string salt = CryptoUtil::randomHex(16);
    // The new user gets a random eight-character invite code and a digital id of "QR" followed by
    // eight random digits.
    database.execute("INSERT INTO users (email, password_salt, password_hash, invite_code, digital_id, "
                     "linked_digital_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {email, salt, CryptoUtil::passwordHash(digest, salt), CryptoUtil::randomAlphanumeric(8),
                      "QR" + CryptoUtil::randomDigits(8),
                      oldDigitalId.empty() ? SqlValue(nullptr) : SqlValue(oldDigitalId), context.now()});
    transaction.commit();
    context.log("registered " + email);
    sendSuccess(response, nullptr, "注册成功");
}

void retrievePassword(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const std::string email = readEmail(request, "email");
    const std::string digest = readPasswordDigest(request);
    const std::string code = requiredParam(request, "verifyCode", 16);
    auto& database = context.database();
    SqlDatabase::Transaction transaction(database);
    const auto userId = findUserId(database, email);
    if (!userId) {
        throw ApiRefusal(ApiCode::badRequest, "该邮箱未注册");
    }
    consumeCode(context, email, passwordResetCode, code);
    setPassword(database, *userId, digest);
    // Sessions opened with the old password end with it.
    database.execute("DELETE FROM tokens WHERE user_id = ?", {*userId});
    transaction.commit();
    sendSuccess(response, nullptr, "密码重置成功");
}

void userInfo(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    const auto rows = context.database().query(
        "SELECT email, invite_code, invite_num, member_until FROM users WHERE id = ?", {caller.userId});
    // at(0) throws std::out_of_range if the caller's user row is gone.
    const SqlRow& user = rows.at(0);
    const std::int64_t memberUntil = user.integer(3);
    Json data;
    data["email"] = user.text(0);
    // Level 1 only while the membership runs past now.
    data["level"] = memberUntil > context.now() ? 1 : 0;
    data["inviteCode"] = user.text(1);
    data["invitationPageLink"] = context.link("/pages/invite.html?code=" + user.text(1));
    data["inviteNum"] = user.integer(2);
    // A member_until of 0 is sent as an empty string.
    data["setMealExpiredTime"] = memberUntil > 0 ? formatTime(memberUntil) : "";
    sendSuccess(response, data);
}

void couponList(ServiceContext& context, const httplib::Request& request, httplib::Response& response,
                bool onlyUnused) {
    const Caller caller = context.requireCaller(request);
    Json coupons = Json::array();
    for (const auto& row : couponsOf(context, caller.userId, onlyUnused)) {
        // usable is always 0 in these lists.
        coupons.push_back(couponJson(row, context.now(), 0));
    }
    sendSuccess(response, coupons);
}

void planCoupons(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    requiredInteger(request, "operType");
    const auto plans = context.database().query("SELECT sale_price_cents FROM plans WHERE set_meal_no = ?",
                                                {requiredParam(request, "setmealNo")});
    if (plans.empty()) {
        throw ApiRefusal(ApiCode::notFound, "套餐不存在");
    }
    const std::int64_t price = plans[0].integer(0);
    Json coupons = Json::array();
    std::string defaultCoupon;
    // Starting at -1 lets the first usable coupon win even with an amount of 0. A later coupon
    // must be strictly larger, so ties keep the earlier one in mc.id order. At price 5000, coupons
    // (threshold 3000, amount 500), (6000, 1000) and (0, 500) make the first the default; the
    // second is unusable. With none usable, defaultCouponNo is empty.
    std::int64_t bestAmount = -1;
    for (const auto& row : couponsOf(context, caller.userId, true)) {
        const bool usable = row.integer(6) <= price;
        if (usable && row.integer(5) > bestAmount) {
            bestAmount = row.integer(5);
            defaultCoupon = row.text(0);
        }
        coupons.push_back(couponJson(row, context.now(), usable ? 1 : 0));
    }
    Json data;
    data["defaultCouponNo"] = defaultCoupon;
    data["data"] = coupons;
    sendSuccess(response, data);
}

// Links an older account: its remaining membership moves to the caller's account, once.
void syncDigitalId(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    const std::string digitalId = requiredParam(request, "vyrDigitalId", 32);
    const std::string email = optionalParam(request, "email", 100);
    // When an address is given, it must be the caller's own; an unknown one gives nullopt, which
    // never equals the caller's id.
    if (!email.empty() && findUserId(context.database(), email) != caller.userId) {
        throw ApiRefusal(ApiCode::forbidden, "邮箱与当前账号不符");
    }
    auto& database = context.database();
    SqlDatabase::Transaction transaction(database);
    const auto old = database.query("SELECT id, member_until FROM users WHERE digital_id = ?", {digitalId});
    if (old.empty()) {
        throw ApiRefusal(ApiCode::notFound, "数字ID不存在");
    }
    if (old[0].integer(0) == caller.userId) {
        throw ApiRefusal(ApiCode::badRequest, "不能同步当前账号");
    }
    const std::int64_t now = context.now();
    // Example: if the old account has three days left, a caller whose membership has lapsed gets
    // now plus three days, and a caller with ten days left gets thirteen. An old account whose
    // membership has ended adds nothing.
    const std::int64_t remaining = std::max<std::int64_t>(0, old[0].integer(1) - now);
    database.execute("UPDATE users SET member_until = MAX(member_until, ?) + ?, linked_digital_id = ? WHERE id = ?",
                     {now, remaining, digitalId, caller.userId});
    // Capping the old account at now leaves it nothing to give, so syncing it again adds no time.
    database.execute("UPDATE users SET member_until = MIN(member_until, ?) WHERE id = ?", {now, old[0].integer(0)});
    transaction.commit();
    sendSuccess(response, nullptr, "同步成功");
}

void setInviter(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = context.requireCaller(request);
    const std::string code = optionalParam(request, "inviter", 32);
    if (code.empty()) {
        throw ApiRefusal(ApiCode::badRequest, "请输入邀请码");
    }
    auto& database = context.database();
    SqlDatabase::Transaction transaction(database);
    const auto inviter = database.query("SELECT id FROM users WHERE invite_code = ?", {code});
    if (inviter.empty()) {
        throw ApiRefusal(ApiCode::notFound, "邀请码不存在");
    }
    if (inviter[0].integer(0) == caller.userId) {
        throw ApiRefusal(ApiCode::badRequest, "不能填写自己的邀请码");
    }
    // The update touches no row when an inviter is already set, which keeps binding to one time;
    // the inviter's count rises only after it succeeds.
    if (database.execute("UPDATE users SET inviter_id = ? WHERE id = ? AND inviter_id IS NULL",
                         {inviter[0].integer(0), caller.userId}) == 0) {
        throw ApiRefusal(ApiCode::badRequest, "您已绑定过邀请人");
    }
    database.execute("UPDATE users SET invite_num = invite_num + 1 WHERE id = ?", {inviter[0].integer(0)});
    transaction.commit();
    sendSuccess(response, nullptr, "绑定成功");
}

} // namespace

// The two coupon lists use the addApi overload without context and pass the flag in a lambda:
// "home" lists only unused, unexpired coupons, the plain list lists all of them.
void registerAccountApi(httplib::Server& server, ServiceContext& context) {
    addApi(server, context, "POST", "/auth/login", login);
    addApi(server, context, "POST", "/auth/sendCode", sendCode);
    addApi(server, context, "POST", "/auth/register", registerAccount);
    addApi(server, context, "POST", "/auth/retrievePassword", retrievePassword);
    addApi(server, context, "GET", "/user/info", userInfo);
    addApi(server, "GET", "/member-coupon/list/home",
           [&context](const auto& request, auto& response) { couponList(context, request, response, true); });
    addApi(server, "GET", "/member-coupon/list",
           [&context](const auto& request, auto& response) { couponList(context, request, response, false); });
    addApi(server, context, "GET", "/member-coupon/list/setmeal", planCoupons);
    addApi(server, context, "GET", "/user/syncDigitalId", syncDigitalId);
    addApi(server, context, "POST", "/user/setInviter", setInviter);
}
