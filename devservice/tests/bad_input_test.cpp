/*
 * Sends malformed, oversized, truncated and hostile requests to a running service. Each must get a
 * refusal rather than a server error or a leak of the database file, and the demo account must
 * still work afterwards. Most tests share a fixture that logs the demo account in during SetUp.
 * The hang-up test builds its own service with an upgrade version so that an installer download
 * exists.
 */
#include <gtest/gtest.h>

#include "demo_data.h"
#include "running_service.h"

namespace {

// Treats any byte of 0xE4 or above as Chinese text, since common CJK ideographs start with lead
// bytes 0xE4 to 0xE9 in UTF-8. This is a cheap check that the message is not plain ASCII.
bool hasChinese(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xe4; });
}

class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override { token = service.login(demoEmail, demoPassword); }

    RunningService service;
    std::string token;
};

// Every API call with missing or malformed parameters gets the refusal envelope with a Chinese message.
TEST_F(BadInputTest, MalformedParametersAreRefusedInTheEnvelope) {
    struct Case {
        std::string method;
        std::string path;
        Form parameters;
    };
    const std::string longText(300, 'x');
    // Each case either lacks a required field, has a field of the wrong form or size, or carries
    // SQL text.
    const std::vector<Case> cases = {
        {"POST", "/auth/login", {}},
        {"POST", "/auth/login", {{"username", longText}, {"password", "x"}}},
        {"POST", "/auth/register", {{"email", "a@b.c"}}},
        {"POST", "/auth/register", {{"email", "a@b.cn"}, {"password", "short"}, {"verifyCode", "1"}}},
        {"POST", "/auth/sendCode", {{"username", "a@b.cn"}}},
        {"POST", "/auth/sendCode", {{"username", "a@b.cn"}, {"type", "99999999999999999999999"}}},
        {"POST", "/auth/retrievePassword", {{"email", "x"}}},
        {"GET", "/member-coupon/list/setmeal", {{"operType", "two"}, {"setmealNo", "SM-MONTH"}}},
        {"GET", "/member-coupon/list/setmeal", {{"operType", "2"}}},
        {"GET", "/user/syncDigitalId", {}},
        {"GET", "/node/connect", {{"nodeNo", longText}}},
        {"POST", "/payin/order", {{"busiCode", "ALIPAY"}}},
        {"POST", "/order/qrCode/orderInfo", {}},
        {"POST", "/order/cancel", {{"orderNo", "' OR 1=1 --"}}},
        {"GET", "/order/page", {{"size", "-5"}}},
        {"GET", "/device/remove", {}},
        {"POST", "/feedback/submit", {{"feedbackType", "1;DROP TABLE users"}}},
        {"POST", "/feedback/uploadImage", {}},
        {"POST", "/user/setInviter", {{"inviter", "' OR ''='"}}},
        {"GET", "/advert/list", {{"advertType", "1 OR 1=1"}}},
        {"GET", "/notice/list", {}},
    };
    for (const auto& item : cases) {
        const Json body = item.method == "GET" ? service.getJson(item.path, item.parameters, token)
                                               : service.postJson(item.path, item.parameters, token);
        // A refusal must still be a JSON object with success false, a code other than 200 and a
        // message containing Chinese.
        ASSERT_TRUE(body.is_object()) << item.path;
        EXPECT_EQ(body["success"], false) << item.path;
        EXPECT_NE(body["code"], 200) << item.path;
        EXPECT_TRUE(hasChinese(body["msg"].get<std::string>())) << item.path << " " << body.dump();
    }
    // Nothing above reached the data: the demo account and its lists are intact.
    EXPECT_EQ(service.getJson("/user/info", {}, token)["data"]["email"], demoEmail);
    // Finding the same four coupons as the demo data shows that none of the cases above changed
    // any rows.
    EXPECT_EQ(service.getJson("/member-coupon/list", {}, token)["data"].size(), 4u);
}

TEST_F(BadInputTest, OversizedFormBodyIsRefused) {
    const Json body =
        service.postJson("/feedback/submit", {{"feedbackType", "1"}, {"advise", std::string(70000, 'a')}}, token);
    EXPECT_FALSE(body["success"].get<bool>());
    // The 70,000-byte field must be refused with code 413 inside the envelope.
    EXPECT_EQ(body["code"], 413);
}

TEST_F(BadInputTest, BrokenBodiesDoNotStopTheService) {
    // Each body is broken for its declared type: bad percent escapes, a multipart part with no
    // closing boundary, cut-off JSON, and a value with NUL bytes and bytes that are not UTF-8. The
    // explicit length 13 keeps the embedded NULs in the string.
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"application/x-www-form-urlencoded", "%%%=%zz&&&=&username=%"},
        {"multipart/form-data; boundary=xyz", "--xyz\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n"},
        {"application/json", "{\"username\": "},
        {"application/x-www-form-urlencoded", std::string("username=\0\xff\xfe", 13)},
    };
    for (const auto& [type, content] : bodies) {
        for (const std::string path : {"/auth/login", "/feedback/uploadImage", "/payin/order"}) {
            const auto result = service.client()->Post(path, content, type);
            ASSERT_TRUE(result) << path;
            // Any status under 500 passes; the test only requires that the handler does not fail.
            EXPECT_LT(result->status, 500) << path;
        }
    }
    EXPECT_TRUE(service.getJson("/user/info", {}, token)["success"].get<bool>());
}

TEST_F(BadInputTest, LongAndOddPathsAreAnsweredWithoutHarm) {
    const std::vector<std::string> paths = {
        "/pages/" + std::string(7000, 'a') + ".html",
        "/pay/" + std::string(7000, 'f'),
        "/" + std::string(9000, 'x'),
        "/uploads/%2e%2e%2fdevservice.sqlite3",
        "/downloads/..%2f..%2fdevservice.sqlite3",
    };
    for (const auto& path : paths) {
        const auto result = service.client()->Get(path);
        ASSERT_TRUE(result) << path.substr(0, 40);
        EXPECT_GE(result->status, 400) << path.substr(0, 40);
        // No answer may contain the SQLite file header, so encoded dot-dot paths must not reach
        // the database file.
        EXPECT_EQ(result->body.find("SQLite format"), std::string::npos);
    }
    EXPECT_TRUE(service.getJson("/user/info", {}, token)["success"].get<bool>());
}

TEST(HangUpTest, ClientsThatHangUpMidAnswerDoNotStopTheService) {
    ServiceOptions options;
    options.upgradeVersion = "9.0";
    RunningService service(options);
    const std::string link =
        service.getJson("/version/upgrade", {{"versionNumber", "1.0"}})["data"]["data"]["downloadLink"];
    // The download link is absolute, so the base URL is cut off to get the path.
    const std::string path = link.substr(service.baseUrl().size());
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto client = service.client();
        // The receiver returns false on the first bytes, so the client aborts mid-download. Ten
        // such aborts come before one full download that must still get 200.
        const auto result = client->Get(path, [](const char*, std::size_t) { return false; });
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(service.get(path)->status, 200);
}

} // namespace
