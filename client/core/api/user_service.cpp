/*
 * Builds the parameters of the account requests, sends them through HttpUtil and reads the answers
 * through Envelope. Calls that carry a password go through withPasswordDigest, which puts
 * generateMD5's digest in place of the password and adds the client type. Login, registration,
 * password reset and account link judge "success", the code request judges "code", and the user
 * and coupon reads ignore both.
 */
#include "user_service.h"

#include <QCryptographicHash>

#include "core/api/app_urls.h"
#include "core/api/envelope.h"
#include "core/api/http_util.h"
#include "core/api/record_json.h"
#include "core/base/errors.h"

namespace {

using Json = nlohmann::ordered_json;

// The form of every call that carries a password: its digest only, and this kind of client.
Json withPasswordDigest(Json params, const QString& password) {
    // This overwrites any "password" already in params. With ordered_json an existing key keeps
    // its place, so callers that set the key early fix where it appears in the body. toStdString
    // gives the UTF-8 bytes that are hashed.
    params["password"] = UserService::generateMD5(password.toStdString());
    params["userType"] = "2";
    return params;
}

} // namespace

UserService::UserService(HttpUtil& http) : _http(http) {}

std::string UserService::generateMD5(const std::string& text) {
    // The 16-byte digest becomes 32 lower-case hexadecimal characters.
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

QCoro::Task<LoginRecord> UserService::login(QString email, QString password) {
    Json params = Json::object();
    params["username"] = email.toStdString();
    const Json body = co_await _http.post(_http.url(AppUrls::login), withPasswordDigest(params, password));
    const Json& token = Envelope::accepted(body, "login").dataMember("access_token");
    // A token that is present but not text is a decode failure, not a refusal; refusals have
    // already thrown inside accepted.
    if (!token.is_string()) {
        throw DecodeError("login: \"data\" -> \"access_token\" must be text");
    }
    co_return LoginRecord{QString::fromStdString(token.get<std::string>())};
}

QCoro::Task<> UserService::registerUser(QString email, QString password, QString verifyCode, QString digitalId) {
    Json params = Json::object();
    params["email"] = email.toStdString();
    // A placeholder, so that "password" sits right after "email" in the ordered body;
    // withPasswordDigest fills in the digest.
    params["password"] = std::string();
    params["verifyCode"] = verifyCode.toStdString();
    params["vyrDigitalId"] = digitalId.toStdString();
    const Json body = co_await _http.post(_http.url(AppUrls::registerUser), withPasswordDigest(params, password));
    Envelope::accepted(body, "registration");
}

QCoro::Task<> UserService::sendCode(QString email, CodePurpose purpose) {
    Json params = Json::object();
    params["username"] = email.toStdString();
    params["type"] = int(purpose);
    // Both keys carry the same number: registration sends 1 in each, passwordReset sends 2.
    params["codeBizType"] = int(purpose);
    params["userType"] = "2";
    const Json body = co_await _http.post(_http.url(AppUrls::sendCode), params);
    Envelope::acceptedByCode(body, "code request");
}

QCoro::Task<> UserService::resetPass(QString email, QString password, QString verifyCode) {
    Json params = Json::object();
    params["email"] = email.toStdString();
    params["password"] = std::string();
    params["verifyCode"] = verifyCode.toStdString();
    const Json body = co_await _http.post(_http.url(AppUrls::resetPass), withPasswordDigest(params, password));
    Envelope::accepted(body, "password reset");
}

QCoro::Task<UserEntity> UserService::getUserInfo() {
    const Json body = co_await _http.get(_http.url(AppUrls::userInfo));
    // With Success::ignored, the record is read from "data" even when "success" is false.
    co_return fromMap<UserEntity>(Envelope::read(body, "/user/info", Envelope::Success::ignored).dataObject());
}

QCoro::Task<std::vector<CouponEntity>> UserService::couponHomeList() {
    // _coupons' task is returned without being awaited; the two lists differ only in their
    // address.
    return _coupons(_http.url(AppUrls::couponHomeList));
}

QCoro::Task<std::vector<CouponEntity>> UserService::couponList() {
    return _coupons(_http.url(AppUrls::memberCouponList));
}

QCoro::Task<std::vector<CouponEntity>> UserService::_coupons(QString url) {
    const Json body = co_await _http.get(url);
    const Envelope envelope = Envelope::read(body, "coupon list", Envelope::Success::ignored);
    // This is checked before couponEntityFromList, which throws on anything but an array.
    if (envelope.data == nullptr) {
        co_return std::vector<CouponEntity>{};
    }
    co_return couponEntityFromList(*envelope.data);
}

QCoro::Task<> UserService::syncDigitalId(QString digitalId, std::optional<QString> email) {
    Json params = Json::object();
    params["vyrDigitalId"] = digitalId.toStdString();
    // With no email the key is left out of the query rather than sent empty.
    if (email) {
        params["email"] = email->toStdString();
    }
    const Json body = co_await _http.get(_http.url(AppUrls::syncDigitalId), std::move(params));
    Envelope::accepted(body, "account link");
}
