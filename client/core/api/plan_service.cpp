#include "plan_service.h"

#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "core/api/app_urls.h"
#include "core/api/envelope.h"
#include "core/api/http_answer.h"
#include "core/api/http_util.h"
#include "core/errors.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"

namespace {

using Json = nlohmann::ordered_json;

// A member that may be missing or null, which reads as an empty array.
Json arrayOrEmpty(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? Json::array() : *it;
}

// The file's own name, made safe to quote in a multipart header.
QString partFileName(const QString& filePath) {
    QString name = QFileInfo(filePath).fileName();
    for (QChar& c : name) {
        if (c == u'"' || c == u'\\' || c.unicode() < 0x20) {
            c = u'_';
        }
    }
    return name;
}

} // namespace

PlanService::PlanService(HttpUtil& http) : _http(http) {}

PlanService::PlanService() : PlanService(HttpUtil::getInstance()) {}

QCoro::Task<PlanListResult> PlanService::plan() {
    const Json body = co_await _http.get(AppUrls::url(AppUrls::plan));
    // "success" must be a boolean, but a refusal still carries the lists.
    const Envelope envelope = Envelope::read(body, "plan list");
    const Json& data = envelope.dataObject();
    PlanListResult result;
    result.success = envelope.success;
    result.meal = planEntityFromList(arrayOrEmpty(data, "setMealList"));
    result.pay = payEntityFromList(arrayOrEmpty(data, "paySettingList"));
    co_return result;
}

QCoro::Task<Json> PlanService::buy(Json params) {
    return _http.post(AppUrls::url(AppUrls::payPlan), std::move(params));
}

QCoro::Task<Json> PlanService::queryOrder(Json params) {
    return _http.post(AppUrls::url(AppUrls::queryOrder), std::move(params));
}

QCoro::Task<Json> PlanService::cancelPay(Json params) {
    return _http.post(AppUrls::url(AppUrls::cancelPay), std::move(params));
}

QCoro::Task<std::vector<MyOrderEntity>> PlanService::orderList() {
    const Json body = co_await _http.get(AppUrls::url(AppUrls::orderList) + QStringLiteral("?size=100"));
    co_return myOrderEntityFromList(
        Envelope::read(body, "order list", Envelope::Success::ignored).dataMember("records"));
}

QCoro::Task<Json> PlanService::couponList(Json params) {
    return _http.get(AppUrls::url(AppUrls::couponList), std::move(params));
}

QCoro::Task<std::vector<MyDeviceEntity>> PlanService::deviceList() {
    const Json body = co_await _http.get(AppUrls::url(AppUrls::deviceList));
    co_return myDeviceEntityFromList(
        Envelope::read(body, "device list", Envelope::Success::ignored).dataMember("deviceList"));
}

QCoro::Task<Json> PlanService::unBound(Json params) {
    return _http.get(AppUrls::url(AppUrls::unBound), std::move(params));
}

QCoro::Task<Json> PlanService::feedback(Json params) {
    return _http.post(AppUrls::url(AppUrls::feedback), std::move(params));
}

QCoro::Task<Json> PlanService::setInviter(Json params) {
    return _http.post(AppUrls::url(AppUrls::setInviter), std::move(params));
}

QCoro::Task<Json> PlanService::banner() {
    Json params = Json::object();
    params["advertType"] = 2;
    return _http.get(AppUrls::url(AppUrls::banner), std::move(params));
}

QCoro::Task<Json> PlanService::notice() {
    Json params = Json::object();
    params["noticeType"] = 1;
    return _http.get(AppUrls::url(AppUrls::notice), std::move(params));
}

QCoro::Task<QString> PlanService::uploadImage(QString filePath) {
    // The client outlives this service object, which may be a temporary gone after the first suspension.
    HttpUtil& http = _http;
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        throw AppError("cannot read " + filePath.toStdString() + ": " + file->errorString().toStdString());
    }
    const QString token = (co_await http.preferences().getString(PrefKeys::token)).value_or(QString());

    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QString(u"form-data; name=\"file\"; filename=\"" + partFileName(filePath) + u'"'));
    part.setBodyDevice(file.get());
    file->setParent(multipart.get());
    file.release();
    multipart->append(part);

    const QUrl target(AppUrls::url(AppUrls::uploadImage));
    requireWebUrl(target);
    QNetworkRequest request(target);
    request.setRawHeader("Accept-Language", "zh-CN");
    request.setRawHeader("Authorization", "bearer " + token.toUtf8());

    QNetworkAccessManager network;
    http.trustDeploymentAuthority(network);
    network.setTransferTimeout(uploadTimeLimitMs);
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.post(request, multipart.get()));
    multipart->setParent(reply.get());
    multipart.release();
    const HttpAnswer answer = co_await awaitAnswer(reply.get(), HttpUtil::maxAnswerSize);
    const Json body = decodeAnswer(answer, target);
    const Envelope envelope = Envelope::read(body, "image upload");
    if (!envelope.success) {
        throw UploadRefused(envelope.msg.value_or(""));
    }
    const std::string address = envelope.dataText();
    if (address.empty()) {
        throw DecodeError("image upload: the answer holds no address");
    }
    co_return QString::fromStdString(address);
}
