// The account calls of the service. One per program, owned by AppContext. UI thread only. Every call gives its
// record, or throws: ServiceRefusal when the service says no, NetworkError, DecodeError and CryptoError when the
// call fails. Passwords leave as their digest, with "userType" = "2".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/api/coupon_entity.h"
#include "core/api/user_entity.h"

class HttpUtil;

// An accepted login.
struct LoginRecord {
    QString accessToken;
};

class UserService {
public:
    explicit UserService(HttpUtil& http);

    // What a verification code is for ("type" and "codeBizType").
    enum class CodePurpose : int { registration = 1, passwordReset = 2 };

    // The token of "data" -> "access_token".
    QCoro::Task<LoginRecord> login(QString email, QString password);
    // `digitalId`: the old account to link, empty for none.
    QCoro::Task<> registerUser(QString email, QString password, QString verifyCode, QString digitalId);
    // Sent when the answer's "code" is 200; any other answer is a refusal.
    QCoro::Task<> sendCode(QString email, CodePurpose purpose);
    QCoro::Task<> resetPass(QString email, QString password, QString verifyCode);
    // The record in the body's "data" object.
    QCoro::Task<UserEntity> getUserInfo();
    // The coupons in the body's "data" array; an absent or null "data" is an empty list.
    QCoro::Task<std::vector<CouponEntity>> couponHomeList();
    QCoro::Task<std::vector<CouponEntity>> couponList();
    // Links the old account `digitalId` to this one (its `email` when known); ServiceRefusal when the service says
    // no.
    QCoro::Task<> syncDigitalId(QString digitalId, std::optional<QString> email);

    // Lower-case hexadecimal MD5 of the text's UTF-8 bytes: the only form in which a password leaves the client.
    static std::string generateMD5(const std::string& text);

private:
    QCoro::Task<std::vector<CouponEntity>> _coupons(QString url);

    HttpUtil& _http;
};
