/*
 * Tests the store side of the service: plans, placing and paying orders, coupons, order history,
 * devices, feedback, picture uploads, banners and notices, and upgrade answers. StoreApiTest logs
 * the demo account in during SetUp and wraps order placement, coupon lookup and order queries in
 * helpers; UploadTest adds multipart uploads. The tests expect order state 1 after placing, 2 once
 * the pay page is opened, 3 after paying and 4 after cancelling. For coupons they expect state 1
 * before use, 2 while an order holds the coupon and 3 once that order is paid.
 */
#include <gtest/gtest.h>

#include "demo_data.h"
#include "running_service.h"

namespace {

class StoreApiTest : public ::testing::Test {
protected:
    // SetUp runs after the fixture's service has started, so demo holds a valid token in every
    // test.
    void SetUp() override { demo = service.login(demoEmail, demoPassword); }

    // Places an Alipay order for a plan; an empty coupon string means no coupon.
    Json placeOrder(const std::string& plan, const std::string& coupon, const std::string& token) {
        return service.postJson(
            "/payin/order", withCommonParameters({{"busiCode", "ALIPAY"}, {"setmealNo", plan}, {"couponNos", coupon}}),
            token);
    }

    // Always reads the demo account's coupons and returns the number of the first one with this
    // name in state 1, or an empty string when none matches.
    std::string couponNo(const std::string& name) {
        const Json coupons = service.getJson("/member-coupon/list", {}, demo);
        for (const auto& coupon : coupons["data"]) {
            if (coupon["couponName"] == name && coupon["state"] == 1) {
                return coupon["memberCouponNo"];
            }
        }
        return {};
    }

    // Returns the state of a demo coupon, or 0 when the demo account has no coupon with that
    // number.
    int couponState(const std::string& memberCouponNo) {
        const Json coupons = service.getJson("/member-coupon/list", {}, demo);
        for (const auto& coupon : coupons["data"]) {
            if (coupon["memberCouponNo"] == memberCouponNo) {
                return coupon["state"];
            }
        }
        return 0;
    }

    // Queries one order as the given user; the service answers only for the order's owner.
    Json order(const std::string& orderNo, const std::string& token) {
        return service.postJson("/order/qrCode/orderInfo", withCommonParameters({{"orderNo", orderNo}}), token);
    }

    RunningService service;
    std::string demo;
};

TEST_F(StoreApiTest, PlansAndPaymentMethods) {
    const Json body = service.getJson("/setmeal/list", withCommonParameters({}), demo);
    ASSERT_TRUE(body["success"].get<bool>());
    const Json& plans = body["data"]["setMealList"];
    // Three plans and two payment methods are expected.
    ASSERT_EQ(plans.size(), 3u);
    for (const auto& plan : plans) {
        EXPECT_TRUE(plan["id"].is_number_integer());
        EXPECT_TRUE(plan["name"].is_string());
        EXPECT_TRUE(plan["salePrice"].is_string());
        EXPECT_TRUE(plan["setMealNo"].is_string());
        // One currency character, a number, "/" and a unit.
        EXPECT_NE(plan["monAvgPrice"].get<std::string>().find('/'), std::string::npos);
    }
    const Json& methods = body["data"]["paySettingList"];
    ASSERT_EQ(methods.size(), 2u);
    // If isDefault is 0 or 1, a sum of 1 means exactly one of the two methods is the default.
    EXPECT_EQ(methods[0]["isDefault"].get<int>() + methods[1]["isDefault"].get<int>(), 1);
}

// A guest pays a monthly order through the service's own pay page and becomes a member.
TEST_F(StoreApiTest, PayingAnOrderExtendsTheMembership) {
    const std::string guest = service.login(guestEmail, guestPassword);
    const Json placed = placeOrder("SM-MONTH", "", guest);
    ASSERT_TRUE(placed["success"].get<bool>()) << placed.dump();
    const std::string orderNo = placed["data"]["orderNo"];
    const std::string payUrl = placed["data"]["payUrl"];
    // payUrl is a relative path under /pay/, not a full URL.
    ASSERT_EQ(payUrl.rfind("/pay/", 0), 0u);
    EXPECT_EQ(payUrl.find("http"), std::string::npos);
    EXPECT_EQ(order(orderNo, guest)["data"]["state"], 1);

    const auto page = service.get(payUrl);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(orderNo), std::string::npos);
    EXPECT_NE(page->body.find("确认支付"), std::string::npos);
    // Opening the pay page moves the order from state 1 to state 2.
    EXPECT_EQ(order(orderNo, guest)["data"]["state"], 2);
    // A POST to the same pay URL completes the payment.
    const auto paid = service.post(payUrl);
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->status, 200);

    const Json queried = order(orderNo, guest);
    EXPECT_EQ(queried["code"], 200);
    EXPECT_EQ(queried["data"]["state"], 3);
    // After payment the guest's level becomes 1.
    EXPECT_EQ(service.getJson("/user/info", {}, guest)["data"]["level"], 1);
    // A paid order cannot be paid again or cancelled.
    EXPECT_EQ(service.post(payUrl)->status, 409);
    const Json cancel = service.postJson("/order/cancel", withCommonParameters({{"orderNo", orderNo}}), guest);
    EXPECT_FALSE(cancel["success"].get<bool>());
    EXPECT_EQ(cancel["msg"], "订单无法取消");
}

// A coupon held by an open order cannot be used twice, and cancelling the order returns it.
TEST_F(StoreApiTest, CouponIsTakenByAnOrderAndGivenBackOnCancel) {
    const std::string coupon = couponNo("新人立减券");
    ASSERT_FALSE(coupon.empty());
    const Json placed = placeOrder("SM-MONTH", coupon, demo);
    ASSERT_TRUE(placed["success"].get<bool>()) << placed.dump();
    const std::string orderNo = placed["data"]["orderNo"];
    // The new-user coupon takes 2.00 off the 9.99 monthly price.
    EXPECT_EQ(order(orderNo, demo)["data"]["orderAmount"], "7.99");

    // While the first order holds the coupon, a second order with it is refused.
    const Json reused = placeOrder("SM-MONTH", coupon, demo);
    EXPECT_EQ(reused["msg"], "优惠券不可用");

    const Json cancelled = service.postJson("/order/cancel", withCommonParameters({{"orderNo", orderNo}}), demo);
    ASSERT_TRUE(cancelled["success"].get<bool>()) << cancelled.dump();
    EXPECT_EQ(order(orderNo, demo)["data"]["state"], 4);
    // A cancelled order no longer offers a pay URL.
    EXPECT_EQ(order(orderNo, demo)["data"]["payUrl"], "");
    const Json again = placeOrder("SM-MONTH", coupon, demo);
    ASSERT_TRUE(again["success"].get<bool>()) << again.dump();
    EXPECT_EQ(couponState(coupon), 2);
    service.post(again["data"]["payUrl"].get<std::string>());
    // Paying the new order uses the coupon up, moving it from state 2 to state 3.
    EXPECT_EQ(couponState(coupon), 3);
}

TEST_F(StoreApiTest, OrderRefusals) {
    const std::string guest = service.login(guestEmail, guestPassword);
    struct Case {
        Form form;
        std::string token;
        std::string message;
    };
    // The couponNo calls run while this list is built, before any order exists, so they return the
    // demo account's unused quarterly coupon.
    const std::vector<Case> cases = {
        {{{"busiCode", "ALIPAY"}, {"setmealNo", "NOPE"}, {"couponNos", ""}}, demo, "套餐不存在"},
        {{{"busiCode", "CASH"}, {"setmealNo", "SM-MONTH"}, {"couponNos", ""}}, demo, "支付方式不存在"},
        {{{"setmealNo", "SM-MONTH"}, {"couponNos", ""}}, demo, "缺少参数：busiCode"},
        // The quarterly coupon needs 20.00; the monthly plan costs 9.99.
        {{{"busiCode", "ALIPAY"}, {"setmealNo", "SM-MONTH"}, {"couponNos", couponNo("季度满减券")}},
         demo,
         "优惠券不可用"},
        // Another user's coupon.
        {{{"busiCode", "ALIPAY"}, {"setmealNo", "SM-YEAR"}, {"couponNos", couponNo("季度满减券")}},
         guest,
         "优惠券不可用"},
        {{{"busiCode", "ALIPAY"}, {"setmealNo", "SM-MONTH"}, {"couponNos", ""}}, "", "登录已过期，请重新登录"},
    };
    // All cases go through withCommonParameters, so only the listed fields differ from a normal
    // order.
    for (const auto& item : cases) {
        const Json body = service.postJson("/payin/order", withCommonParameters(item.form), item.token);
        EXPECT_FALSE(body["success"].get<bool>()) << item.message;
        EXPECT_EQ(body["msg"], item.message);
    }
}

// The guest is told the demo order does not exist, cannot cancel it and sees no orders of its own.
TEST_F(StoreApiTest, OrdersAreVisibleOnlyToTheirOwner) {
    const std::string orderNo = placeOrder("SM-YEAR", "", demo)["data"]["orderNo"];
    const std::string guest = service.login(guestEmail, guestPassword);
    EXPECT_EQ(order(orderNo, guest)["msg"], "订单不存在");
    const Json cancel = service.postJson("/order/cancel", withCommonParameters({{"orderNo", orderNo}}), guest);
    EXPECT_EQ(cancel["msg"], "订单不存在");
    EXPECT_TRUE(service.getJson("/order/page", {{"size", "100"}}, guest)["data"]["records"].empty());
    // The demo order is still in state 1, so the guest's cancel attempt left it untouched.
    EXPECT_EQ(order(orderNo, demo)["data"]["state"], 1);
}

TEST_F(StoreApiTest, OrderPageListsNewestFirst) {
    const std::string first = placeOrder("SM-MONTH", "", demo)["data"]["orderNo"];
    const std::string second = placeOrder("SM-YEAR", "", demo)["data"]["orderNo"];
    const Json body = service.getJson("/order/page", withCommonParameters({{"size", "100"}}), demo);
    const Json& records = body["data"]["records"];
    ASSERT_EQ(records.size(), 2u);
    // The later order comes first.
    EXPECT_EQ(records[0]["orderNo"], second);
    EXPECT_EQ(records[1]["orderNo"], first);
    for (const char* key :
         {"orderNo", "setMealName", "setMealNo", "orderAmount", "payUrl", "createTime", "payTime", "currencySymbol"}) {
        EXPECT_TRUE(records[0][key].is_string()) << key;
    }
    EXPECT_TRUE(records[0]["state"].is_number_integer());

    // A size of 0, 101 or a non-number is refused, while the size of 100 used above is accepted.
    for (const std::string size : {"0", "101", "ten"}) {
        EXPECT_FALSE(service.getJson("/order/page", {{"size", size}}, demo)["success"].get<bool>()) << size;
    }
}

// Each login with a new deviceId records a device. Removing a device ends the sessions opened from
// it.
TEST_F(StoreApiTest, DevicesAreRecordedAndUnbindingEndsTheirSessions) {
    // A second login from LAPTOP-1 gives a second token, bound to that device.
    const std::string laptop = service.login(demoEmail, demoPassword, "LAPTOP-1");
    const Json body = service.getJson("/device/list", withCommonParameters({}, "dev-1"), demo);
    const Json& devices = body["data"]["deviceList"];
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["deviceId"], "dev-1");
    EXPECT_EQ(devices[1]["deviceId"], "LAPTOP-1");
    // The device name and model come from the common parameters, where platform "3" is shown as
    // Windows.
    EXPECT_EQ(devices[1]["deviceName"], "test-host.local");
    EXPECT_EQ(devices[1]["deviceModel"], "Windows");

    const Json removed = service.getJson("/device/remove", withCommonParameters({{"deviceId", "LAPTOP-1"}}), demo);
    ASSERT_TRUE(removed["success"].get<bool>()) << removed.dump();
    // The laptop's token stops working, while the token from the other device still works.
    EXPECT_FALSE(service.getJson("/user/info", {}, laptop)["success"].get<bool>());
    EXPECT_TRUE(service.getJson("/user/info", {}, demo)["success"].get<bool>());
    EXPECT_EQ(service.getJson("/device/list", {}, demo)["data"]["deviceList"].size(), 1u);

    // Removing the same device again is refused.
    EXPECT_EQ(service.getJson("/device/remove", {{"deviceId", "LAPTOP-1"}}, demo)["msg"], "设备不存在");
}

// feedbackType is a list of numbers separated by "|", such as "3|1|99".
TEST_F(StoreApiTest, FeedbackIsStored) {
    const Json ok = service.postJson("/feedback/submit",
                                     withCommonParameters({{"image", ""},
                                                           {"email", demoEmail},
                                                           {"contact", "QQ 10000"},
                                                           {"advise", "连接很稳定"},
                                                           {"feedbackType", "3|1|99"}}),
                                     demo);
    EXPECT_TRUE(ok["success"].get<bool>()) << ok.dump();
    // An empty value, an empty item, a leading or trailing "|" and letters are all refused.
    for (const std::string type : {"", "3||1", "|3", "abc", "1|"}) {
        const Json bad = service.postJson("/feedback/submit", {{"advise", "x"}, {"feedbackType", type}}, demo);
        EXPECT_FALSE(bad["success"].get<bool>()) << type;
    }
    // Feedback without a token is refused.
    EXPECT_FALSE(service.postJson("/feedback/submit", {{"feedbackType", "1"}})["success"].get<bool>());
}

// The service's get and post helpers send only form parameters, so this fixture builds a multipart
// request itself, with a bearer token and an Accept-Language header.
class UploadTest : public StoreApiTest {
protected:
    httplib::Result upload(const std::string& content, const std::string& token, const std::string& name = "a.png") {
        httplib::MultipartFormDataItems items = {{"file", content, name, "application/octet-stream"}};
        httplib::Headers headers = {{"Accept-Language", "zh-CN"}, {"Authorization", "bearer " + token}};
        return service.client()->Post("/feedback/uploadImage", headers, items);
    }

    // A PNG signature followed by 100 filler bytes, 108 bytes in all.
    static std::string png() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01'); }
};

TEST_F(UploadTest, PictureIsStoredUnderAGeneratedNameAndServed) {
    // The client-chosen name contains "../" path steps, but the stored file gets a generated name.
    const auto result = upload(png(), demo, "../../etc/passwd.png");
    ASSERT_TRUE(result);
    const Json body = Json::parse(result->body);
    ASSERT_TRUE(body["success"].get<bool>()) << body.dump();
    const std::string link = body["data"];
    ASSERT_EQ(link.rfind(service.baseUrl() + "/uploads/", 0), 0u);
    // Nothing of the client's file name appears in the link.
    EXPECT_EQ(link.find("passwd"), std::string::npos);
    const auto stored = service.get(link.substr(service.baseUrl().size()));
    ASSERT_TRUE(stored);
    // The bytes served back are the same as those uploaded.
    EXPECT_EQ(stored->body, png());
    EXPECT_EQ(stored->get_header_value("Content-Type"), "image/png");
}

TEST_F(UploadTest, RefusesWhatIsNotAPictureOrTooLarge) {
    struct Case {
        std::string content;
        std::string token;
        std::string message;
    };
    // The cases are: a shell script, an empty file, a PNG over 5 MiB, and a request without a
    // token.
    const std::vector<Case> cases = {
        {"#!/bin/sh\necho not a picture\n", demo, "只能上传图片文件"},
        {"", demo, "只能上传图片文件"},
        {png() + std::string(5 * 1024 * 1024, '\0'), demo, "图片不能超过5MB"},
        {png(), "", "登录已过期，请重新登录"},
    };
    for (const auto& item : cases) {
        const auto result = upload(item.content, item.token);
        ASSERT_TRUE(result) << item.message;
        const Json body = Json::parse(result->body);
        EXPECT_FALSE(body["success"].get<bool>());
        EXPECT_EQ(body["msg"], item.message);
    }
}

// A body of more than 6 MiB gets status 413 instead of the JSON refusal used for smaller oversized
// pictures.
TEST_F(UploadTest, BodyAboveTheLimitIsRefusedUnread) {
    const auto result = upload(png() + std::string(6 * 1024 * 1024, '\0'), demo);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 413);
    // The service still answers afterwards.
    EXPECT_TRUE(service.getJson("/user/info", {}, demo)["success"].get<bool>());
}

// advertType 2 and noticeType 1 each return at least one entry, and a notice list request without
// parameters is refused.
TEST_F(StoreApiTest, BannerAndNotice) {
    const Json banner = service.getJson("/advert/list", withCommonParameters({{"advertType", "2"}}));
    EXPECT_EQ(banner["code"], 200);
    ASSERT_FALSE(banner["data"].empty());
    EXPECT_TRUE(banner["data"][0]["imgUrl"].is_string());
    EXPECT_TRUE(banner["data"][0]["jumpUrl"].is_string());

    const Json notice = service.getJson("/notice/list", withCommonParameters({{"noticeType", "1"}}));
    ASSERT_FALSE(notice["data"].empty());
    EXPECT_FALSE(notice["data"][0]["title"].get<std::string>().empty());
    EXPECT_FALSE(notice["data"][0]["notice"].get<std::string>().empty());

    EXPECT_FALSE(service.getJson("/notice/list")["success"].get<bool>());
}

// With no upgrade offered, mandatoryUpgrade is 2, meaning up to date.
TEST(UpgradeAnswerTest, UpToDateUnlessAnUpgradeIsOffered) {
    RunningService service;
    const Json body = service.getJson("/version/upgrade", withCommonParameters({{"channelType", "1"}}));
    EXPECT_EQ(body["data"]["mandatoryUpgrade"], 2);
}

TEST(UpgradeAnswerTest, OfferedUpgradeHasADownloadableInstaller) {
    struct Case {
        bool required;
        std::string clientVersion;
        int expected;
    };
    // The cases are: an optional offer to a 1.0.0 client gives 3, a required one gives 1, and a
    // client already on 2.0.0 gets 2. "2.0" is also treated as equal to "2.0.0".
    const std::vector<Case> cases = {{false, "1.0.0", 3}, {true, "1.0.0", 1}, {false, "2.0.0", 2}, {true, "2.0", 2}};
    for (const auto& item : cases) {
        ServiceOptions options;
        options.upgradeVersion = "2.0.0";
        options.upgradeRequired = item.required;
        RunningService service(options);
        const Json body = service.getJson("/version/upgrade", {{"versionNumber", item.clientVersion}});
        ASSERT_EQ(body["data"]["mandatoryUpgrade"], item.expected) << item.clientVersion;
        // An up-to-date answer has no release data to check.
        if (item.expected == 2) {
            continue;
        }
        const Json& release = body["data"]["data"];
        EXPECT_EQ(release["versionNumber"], "2.0.0");
        // The release date holds a space, as between a date and a time.
        EXPECT_NE(release["releaseDate"].get<std::string>().find(' '), std::string::npos);
        const std::string link = release["downloadLink"];
        const auto file = service.get(link.substr(service.baseUrl().size()));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200);
        // The installer must be served with a Content-Length above 1025 bytes.
        EXPECT_GT(std::stoul(file->get_header_value("Content-Length")), 1025u);
    }
}

} // namespace
