/*
 * Drives the account endpoints of a running service over HTTP and checks the JSON envelope of
 * success flag, code, message and data. Google Test builds a new fixture for each test, so each
 * test gets its own RunningService. The helpers build the form each endpoint expects and send the
 * password as its MD5 hex digest. Verification codes are read back from the service with
 * lastCodeFor rather than from mail. Refusals are identified by their exact message text.
 */
#include <set>

#include <gtest/gtest.h>

#include "demo_data.h"
#include "running_service.h"

namespace {

// This address is not in the demo data, so it serves both for registration and for cases that need
// an unregistered email.
constexpr const char* newEmail = "new.user@example.com";

class AccountApiTest : public ::testing::Test {
protected:
    // type and codeBizType carry the same value. The tests below use 1 for a registration code and
    // 2 for a reset code.
    Json sendCode(const std::string& email, const std::string& type) {
        return service.postJson(
            "/auth/sendCode",
            withCommonParameters({{"username", email}, {"type", type}, {"codeBizType", type}, {"userType", "2"}}));
    }

    // oldId is sent as vyrDigitalId. Empty means no older account; a non-empty value names one
    // whose digital id must exist.
    Json registerAccount(const std::string& email, const std::string& password, const std::string& code,
                         const std::string& oldId = "") {
        return service.postJson("/auth/register", withCommonParameters({{"email", email},
                                                                        {"password", RunningService::md5Hex(password)},
                                                                        {"verifyCode", code},
                                                                        {"vyrDigitalId", oldId},
                                                                        {"userType", "2"}}));
    }

    Json resetPassword(const std::string& email, const std::string& password, const std::string& code) {
        return service.postJson("/auth/retrievePassword",
                                withCommonParameters({{"email", email},
                                                      {"password", RunningService::md5Hex(password)},
                                                      {"verifyCode", code},
                                                      {"userType", "2"}}));
    }

    // Returns the raw envelope rather than a token, so tests can inspect refusals. service.login
    // is used wherever a token is needed.
    Json loginBody(const std::string& email, const std::string& password) {
        return service.postJson("/auth/login", withCommonParameters({{"username", email},
                                                                     {"password", RunningService::md5Hex(password)},
                                                                     {"userType", "2"}}));
    }

    RunningService service;
};

TEST_F(AccountApiTest, DemoAccountLogsInAndReadsItsRecord) {
    const std::string token = service.login(demoEmail, demoPassword);
    // Session tokens are 64 characters long.
    ASSERT_EQ(token.size(), 64u);

    const Json info = service.getJson("/user/info", withCommonParameters({}), token);
    ASSERT_TRUE(info["success"].get<bool>()) << info.dump();
    const Json& user = info["data"];
    EXPECT_EQ(user["email"], demoEmail);
    EXPECT_EQ(user["level"], 1);
    EXPECT_EQ(user["inviteCode"], "DEMO2024");
    EXPECT_EQ(user["invitationPageLink"], service.baseUrl() + "/pages/invite.html?code=DEMO2024");
    EXPECT_EQ(user["inviteNum"], 0);
    // Only the length is checked, 19 characters, the size of a YYYY-MM-DD HH:MM:SS stamp, because
    // the end date moves with the clock.
    EXPECT_EQ(user["setMealExpiredTime"].get<std::string>().size(), 19u);
}

TEST_F(AccountApiTest, LoginRefusesWrongCredentials) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {demoEmail, "wrong-password"},
        {"nobody@quorine.dev", demoPassword},
        {"' OR '1'='1", "' OR '1'='1"},
    };
    for (const auto& [email, password] : cases) {
        const Json body = loginBody(email, password);
        EXPECT_FALSE(body["success"].get<bool>()) << email;
        EXPECT_EQ(body["msg"], "用户名或密码错误") << email;
    }
}

TEST_F(AccountApiTest, PlainPasswordInsteadOfDigestIsRefused) {
    // Login expects the MD5 digest form of the password, so the plain form must not match.
    const Json body = service.postJson(
        "/auth/login", withCommonParameters({{"username", demoEmail}, {"password", demoPassword}, {"userType", "2"}}));
    EXPECT_FALSE(body["success"].get<bool>());
}

TEST_F(AccountApiTest, RegistrationWithEmailCodeThenLogin) {
    const Json sent = sendCode(newEmail, "1");
    EXPECT_EQ(sent["code"], 200) << sent.dump();
    const std::string code = service.lastCodeFor(newEmail);
    ASSERT_EQ(code.size(), 6u);

    // Picks a six-digit code that always differs from the real one, so the wrong-code refusal is
    // deterministic.
    const Json wrong = registerAccount(newEmail, "secret-1", code == "000000" ? "111111" : "000000");
    EXPECT_FALSE(wrong["success"].get<bool>());
    EXPECT_EQ(wrong["msg"], "验证码错误或已过期");

    const Json registered = registerAccount(newEmail, "secret-1", code);
    ASSERT_TRUE(registered["success"].get<bool>()) << registered.dump();
    const std::string token = service.login(newEmail, "secret-1");
    const Json info = service.getJson("/user/info", {}, token);
    EXPECT_EQ(info["data"]["email"], newEmail);
    EXPECT_EQ(info["data"]["level"], 0);
    // A new account starts at level 0 with an empty expiry time.
    EXPECT_EQ(info["data"]["setMealExpiredTime"], "");

    // The code was used up by the registration.
    const Json again = registerAccount("other@example.com", "secret-1", code);
    EXPECT_FALSE(again["success"].get<bool>());
}

TEST_F(AccountApiTest, SendCodeRefusals) {
    struct Case {
        std::string email;
        std::string type;
        std::string message;
    };
    // Each case trips one check: a registered address with type 1, an unregistered one with type
    // 2, an unknown type, a non-numeric type, a malformed address and an empty username.
    const std::vector<Case> cases = {
        {demoEmail, "1", "该邮箱已注册"},        {"unknown@example.com", "2", "该邮箱未注册"},
        {newEmail, "3", "验证码类型错误"},       {newEmail, "x", "参数格式错误：type"},
        {"not-an-email", "1", "邮箱格式不正确"}, {"", "1", "缺少参数：username"},
    };
    for (const auto& item : cases) {
        const Json body = sendCode(item.email, item.type);
        EXPECT_FALSE(body["success"].get<bool>()) << item.email << " " << item.type;
        EXPECT_NE(body["code"], 200);
        EXPECT_EQ(body["msg"], item.message);
    }
}

TEST_F(AccountApiTest, RegistrationRefusesATakenAddressAndAnUnknownOldAccount) {
    sendCode(newEmail, "1");
    // The code is valid, so the refusal must come from the unknown old digital id.
    const Json unknownOld = registerAccount(newEmail, "pw", service.lastCodeFor(newEmail), "QR999999");
    EXPECT_EQ(unknownOld["msg"], "数字ID不存在");
    // 123456 was never sent, yet the taken address is reported, which shows the address check runs
    // before the code check.
    const Json taken = registerAccount(demoEmail, "pw", "123456");
    EXPECT_EQ(taken["msg"], "该邮箱已注册");
}

TEST_F(AccountApiTest, PasswordResetEndsOldSessions) {
    const std::string oldToken = service.login(demoEmail, demoPassword);
    ASSERT_EQ(sendCode(demoEmail, "2")["code"], 200);
    const Json reset = resetPassword(demoEmail, "new-password", service.lastCodeFor(demoEmail));
    ASSERT_TRUE(reset["success"].get<bool>()) << reset.dump();

    // The reset ends the tokens issued before it, in addition to changing the password.
    EXPECT_FALSE(service.getJson("/user/info", {}, oldToken)["success"].get<bool>());
    EXPECT_FALSE(loginBody(demoEmail, demoPassword)["success"].get<bool>());
    EXPECT_TRUE(loginBody(demoEmail, "new-password")["success"].get<bool>());
}

TEST_F(AccountApiTest, PasswordResetNeedsTheResetCode) {
    sendCode(newEmail, "1");
    // A registration code for an unregistered address is refused on the address and is not
    // accepted as a reset code.
    const Json withRegistrationCode = resetPassword(newEmail, "pw", service.lastCodeFor(newEmail));
    EXPECT_EQ(withRegistrationCode["msg"], "该邮箱未注册");
    const Json withoutCode = resetPassword(demoEmail, "pw", "123456");
    EXPECT_EQ(withoutCode["msg"], "验证码错误或已过期");
    // Neither failed reset changed the password.
    EXPECT_TRUE(loginBody(demoEmail, demoPassword)["success"].get<bool>());
}

TEST_F(AccountApiTest, CallsWithoutAValidTokenAreRefused) {
    const std::vector<std::string> paths = {"/user/info", "/member-coupon/list/home", "/member-coupon/list",
                                            "/device/list", "/order/page"};
    for (const auto& path : paths) {
        // Empty tokens, malformed ones and well-formed but unknown 64-character tokens must all
        // get 401.
        for (const std::string& token : std::vector<std::string>{"", "not-a-token", std::string(64, 'a')}) {
            const Json body = service.getJson(path, {}, token);
            EXPECT_FALSE(body["success"].get<bool>()) << path << " " << token;
            EXPECT_EQ(body["code"], 401) << path;
            EXPECT_EQ(body["msg"], "登录已过期，请重新登录");
        }
    }
}

TEST_F(AccountApiTest, TokenIsAlsoReadFromTheQueryParameter) {
    const std::string token = service.login(demoEmail, demoPassword);
    // With no token argument, the token travels only in the query parameter and is still accepted.
    const Json body = service.getJson("/user/info", {{"QUORINE_TOKEN", token}});
    EXPECT_TRUE(body["success"].get<bool>()) << body.dump();
}

TEST(AccountTokenLifetimeTest, ExpiredTokenIsRefused) {
    ServiceOptions options;
    // A lifetime of zero makes every token expired by the time it is used.
    options.tokenLifetimeSeconds = 0;
    RunningService service(options);
    const std::string token = service.login(demoEmail, demoPassword);
    const Json body = service.getJson("/user/info", {}, token);
    EXPECT_FALSE(body["success"].get<bool>());
    EXPECT_EQ(body["code"], 401);
}

TEST_F(AccountApiTest, CouponListsOfTheDemoAccount) {
    const std::string token = service.login(demoEmail, demoPassword);
    const Json home = service.getJson("/member-coupon/list/home", {}, token);
    ASSERT_TRUE(home["data"].is_array());
    // The home list holds just the two coupons in state 1.
    EXPECT_EQ(home["data"].size(), 2u);
    for (const auto& coupon : home["data"]) {
        EXPECT_EQ(coupon["state"], 1);
    }

    const Json all = service.getJson("/member-coupon/list", {}, token);
    std::multiset<int> states;
    for (const auto& coupon : all["data"]) {
        states.insert(coupon["state"].get<int>());
        // Every coupon field the client reads is sent as a string, amounts included.
        for (const char* key : {"amount", "endTime", "memberCouponNo", "couponName", "couponNo", "thresholdAmount"}) {
            EXPECT_TRUE(coupon[key].is_string()) << key;
        }
    }
    // The full list holds four coupons: two in state 1 and one each in states 3 and 4.
    EXPECT_EQ(states, (std::multiset<int>{1, 1, 3, 4}));
}

TEST_F(AccountApiTest, PlanCouponsAreUsableOnlyAboveTheirThreshold) {
    const std::string token = service.login(demoEmail, demoPassword);
    struct Case {
        std::string plan;
        std::string defaultCoupon; // name of the coupon chosen by default
        int usableCount;
    };
    // The month plan admits one coupon and the quarter plan two, and each defaults to the named
    // coupon.
    const std::vector<Case> cases = {{"SM-MONTH", "新人立减券", 1}, {"SM-QUARTER", "季度满减券", 2}};
    for (const auto& item : cases) {
        const Json body =
            service.getJson("/member-coupon/list/setmeal", {{"operType", "2"}, {"setmealNo", item.plan}}, token);
        ASSERT_TRUE(body["success"].get<bool>()) << body.dump();
        int usable = 0;
        std::string defaultName;
        for (const auto& coupon : body["data"]["data"]) {
            usable += coupon["usable"].get<int>();
            // The default is matched by coupon number, so the test can check its name rather than
            // an internal number.
            if (coupon["memberCouponNo"] == body["data"]["defaultCouponNo"]) {
                defaultName = coupon["couponName"];
            }
        }
        EXPECT_EQ(usable, item.usableCount) << item.plan;
        EXPECT_EQ(defaultName, item.defaultCoupon) << item.plan;
    }
    const Json unknown =
        service.getJson("/member-coupon/list/setmeal", {{"operType", "2"}, {"setmealNo", "NOPE"}}, token);
    EXPECT_EQ(unknown["msg"], "套餐不存在");
}

TEST_F(AccountApiTest, SyncDigitalIdMovesTheOldMembershipOnce) {
    const std::string guest = service.login(guestEmail, guestPassword);
    // Give the demo account's membership to the guest account through the demo digital id.
    const Json synced =
        service.getJson("/user/syncDigitalId", {{"vyrDigitalId", "QR100001"}, {"email", guestEmail}}, guest);
    ASSERT_TRUE(synced["success"].get<bool>()) << synced.dump();
    // QR100001 is the demo account's digital id. The sync moves its level 1 membership to the
    // guest and leaves the demo account at level 0.
    EXPECT_EQ(service.getJson("/user/info", {}, guest)["data"]["level"], 1);
    const std::string demo = service.login(demoEmail, demoPassword);
    EXPECT_EQ(service.getJson("/user/info", {}, demo)["data"]["level"], 0);

    struct Case {
        Form query;
        std::string message;
    };
    // These run after the successful sync: an unknown id, the guest's own id, an email that is not
    // the caller's, and a missing id.
    const std::vector<Case> cases = {
        {{{"vyrDigitalId", "QR000000"}, {"email", guestEmail}}, "数字ID不存在"},
        {{{"vyrDigitalId", "QR100002"}, {"email", guestEmail}}, "不能同步当前账号"},
        {{{"vyrDigitalId", "QR100001"}, {"email", demoEmail}}, "邮箱与当前账号不符"},
        {{{"email", guestEmail}}, "缺少参数：vyrDigitalId"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(service.getJson("/user/syncDigitalId", item.query, guest)["msg"], item.message);
    }
}

TEST_F(AccountApiTest, InviterIsBoundOnce) {
    const std::string guest = service.login(guestEmail, guestPassword);
    struct Case {
        std::string code;
        bool success;
        std::string message;
    };
    // The steps run in order on one guest session. Empty, unknown and own codes fail, the demo
    // code binds, and a second bind is refused.
    const std::vector<Case> steps = {
        {"", false, "请输入邀请码"},
        {"NOSUCH", false, "邀请码不存在"},
        {"GUEST777", false, "不能填写自己的邀请码"},
        {"DEMO2024", true, "绑定成功"},
        {"DEMO2024", false, "您已绑定过邀请人"},
    };
    for (const auto& step : steps) {
        const Json body = service.postJson("/user/setInviter", withCommonParameters({{"inviter", step.code}}), guest);
        EXPECT_EQ(body["success"], step.success) << step.code;
        EXPECT_EQ(body["msg"], step.message) << step.code;
    }
    const std::string demo = service.login(demoEmail, demoPassword);
    // The bind is counted on the inviter's side.
    EXPECT_EQ(service.getJson("/user/info", {}, demo)["data"]["inviteNum"], 1);
}

} // namespace
