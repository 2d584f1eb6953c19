#include "user_service.h"

#include <QCryptographicHash>

#include "core/api/app_urls.h"
#include "core/api/envelope.h"
#include "core/api/http_util.h"
#include "core/errors.h"

namespace {

using Json = nlohmann::ordered_json;

// Replaces the typed password by its digest and marks the request as coming from this kind of client.
Json withPasswordDigest(Json params) {
    auto password = params.find("password");
    if (password == params.end() || !password->is_string()) {
        throw AppError("the password must be text");
    }
    *password = UserService::generateMD5(password->get<std::string>());
    params["userType"] = "2";
    return params;
}

} // namespace

UserService::UserService(HttpUtil& http) : _http(http) {}

UserService::UserService() : UserService(HttpUtil::getInstance()) {}

std::string UserService::generateMD5(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

QCoro::Task<Json> UserService::login(Json params) {
    return _http.post(AppUrls::url(AppUrls::login), withPasswordDigest(std::move(params)));
}

QCoro::Task<Json> UserService::registerUser(Json params) {
    return _http.post(AppUrls::url(AppUrls::registerUser), withPasswordDigest(std::move(params)));
}

QCoro::Task<Json> UserService::sendCode(Json params) {
    if (!params.is_object() || !params.contains("type")) {
        throw AppError("sendCode needs a \"type\"");
    }
    params["codeBizType"] = params["type"];
    params["userType"] = "2";
    return _http.post(AppUrls::url(AppUrls::sendCode), std::move(params));
}

QCoro::Task<Json> UserService::resetPass(Json params) {
    return _http.post(AppUrls::url(AppUrls::resetPass), withPasswordDigest(std::move(params)));
}

QCoro::Task<UserEntity> UserService::getUserInfo() {
    const Json body = co_await _http.get(AppUrls::url(AppUrls::userInfo));
    co_return UserEntity::fromMap(Envelope::read(body, "/user/info", Envelope::Success::ignored).dataObject());
}

QCoro::Task<std::vector<CouponEntity>> UserService::couponHomeList() {
    return _coupons(AppUrls::url(AppUrls::couponHomeList));
}

QCoro::Task<std::vector<CouponEntity>> UserService::couponList() {
    return _coupons(AppUrls::url(AppUrls::memberCouponList));
}

QCoro::Task<std::vector<CouponEntity>> UserService::_coupons(QString url) {
    const Json body = co_await _http.get(url);
    const Envelope envelope = Envelope::read(body, "coupon list", Envelope::Success::ignored);
    if (envelope.data == nullptr) {
        co_return std::vector<CouponEntity>{};
    }
    co_return couponEntityFromList(*envelope.data);
}

QCoro::Task<Json> UserService::syncDigitalId(Json params) {
    return _http.get(AppUrls::url(AppUrls::syncDigitalId), std::move(params));
}
