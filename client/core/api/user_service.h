// The account calls of the service. Stateless: create one where needed. UI thread only. Every operation lets
// NetworkError, DecodeError and CryptoError rise to the caller, which judges the body and chooses the message.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QString>

#include "core/api/coupon_entity.h"
#include "core/api/user_entity.h"

class HttpUtil;

class UserService {
public:
    using Json = nlohmann::ordered_json;

    explicit UserService(HttpUtil& http);
    UserService();

    // {"username", "password"}: the password is replaced by its digest, "userType" = "2" is added.
    QCoro::Task<Json> login(Json params);
    // {"email", "password", "verifyCode", "vyrDigitalId"}: the password is replaced by its digest, "userType" added.
    QCoro::Task<Json> registerUser(Json params);
    // {"username", "type"}: "codeBizType" copies "type", "userType" = "2" is added.
    QCoro::Task<Json> sendCode(Json params);
    // {"email", "password", "verifyCode"}: the password is replaced by its digest, "userType" added.
    QCoro::Task<Json> resetPass(Json params);
    // The record in the body's "data" object.
    QCoro::Task<UserEntity> getUserInfo();
    // The coupons in the body's "data" array; an absent or null "data" is an empty list.
    QCoro::Task<std::vector<CouponEntity>> couponHomeList();
    QCoro::Task<std::vector<CouponEntity>> couponList();
    // {"vyrDigitalId", "email"}.
    QCoro::Task<Json> syncDigitalId(Json params);

    // Lower-case hexadecimal MD5 of the text's UTF-8 bytes: the only form in which a password leaves the client.
    static std::string generateMD5(const std::string& text);

private:
    QCoro::Task<std::vector<CouponEntity>> _coupons(QString url);

    HttpUtil& _http;
};
