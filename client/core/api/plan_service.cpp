/*
 * Each call builds its parameters, sends them through the shared HttpUtil client and reads the
 * answer with Envelope, whose variants decide what counts as a refusal: read, accepted,
 * acceptedByCode, or read with success ignored and then judged here. Records come out through the
 * entity readers. uploadImage alone builds its own request and manager from the factory. It hands
 * the file to the multipart, and the multipart to the reply, then decodes the answer with
 * awaitAnswer and decodeAnswer.
 */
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
#include "core/api/record_json.h"
#include "core/base/errors.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/prefs/preferences.h"

namespace {

using Json = nlohmann::ordered_json;

// A member that may be missing or null, which reads as an empty array.
Json arrayOrEmpty(const Json& object, const char* key) {
    auto it = object.find(key);
    // Returns a copy; a present member that is not an array is returned unchanged, for the list
    // reader to judge.
    return it == object.end() || it->is_null() ? Json::array() : *it;
}

// A text member of an object; absent, null or another type reads as empty.
QString textOf(const Json& object, const char* key) {
    const auto field = object.find(key);
    // A number, object or array under the key also reads as empty.
    return field != object.end() && field->is_string() ? QString::fromStdString(field->get<std::string>()) : QString();
}

// The file's own name, made safe to quote in a multipart header.
QString partFileName(const QString& filePath) {
    QString name = QFileInfo(filePath).fileName();
    for (QChar& c : name) {
        // Quotes, backslashes and control characters would break the quoted filename; for example
        // a"b.png becomes a_b.png.
        if (c == u'"' || c == u'\\' || c.unicode() < 0x20) {
            c = u'_';
        }
    }
    return name;
}

} // namespace

PlanService::PlanService(HttpUtil& http) : _http(http) {}

QCoro::Task<PlanListResult> PlanService::plan() {
    const Json body = co_await _http.get(_http.url(AppUrls::plan));
    // "success" must be a boolean, but a refusal still carries the lists.
    const Envelope envelope = Envelope::read(body, "plan list");
    const Json& data = envelope.dataObject();
    PlanListResult result;
    result.success = envelope.success;
    result.meal = planEntityFromList(arrayOrEmpty(data, "setMealList"));
    result.pay = payEntityFromList(arrayOrEmpty(data, "paySettingList"));
    co_return result;
}

QCoro::Task<OrderRecord> PlanService::buy(QString payCode, QString planNo, QString couponNo) {
    // The plan number goes out under setmealNo and the coupon under couponNos, as an empty string
    // when there is none.
    const Json params{{"busiCode", payCode.toStdString()},
                      {"setmealNo", planNo.toStdString()},
                      {"couponNos", couponNo.toStdString()}};
    const Json body = co_await _http.post(_http.url(AppUrls::payPlan), params);
    const Json& data = Envelope::accepted(body, "order").dataObject();
    OrderRecord order{textOf(data, "orderNo"), textOf(data, "payUrl")};
    // An accepted answer must still name the order, or later queries and cancellations have
    // nothing to ask about.
    if (order.orderNo.isEmpty()) {
        throw DecodeError("the order answer has no order number");
    }
    co_return order;
}

QCoro::Task<bool> PlanService::queryOrder(QString orderNo) {
    const Json params{{"orderNo", orderNo.toStdString()}};
    const Json body = co_await _http.post(_http.url(AppUrls::queryOrder), params);
    Envelope::acceptedByCode(body, "order query");
    const auto data = body.find("data");
    // state must be the JSON number 3; a text "3", a missing state or a data that is not an object
    // reads as unpaid.
    co_return data != body.end() && data->is_object() && data->value("state", Json()) == 3;
}

QCoro::Task<> PlanService::cancelPay(QString orderNo) {
    const Json params{{"orderNo", orderNo.toStdString()}};
    const Json body = co_await _http.post(_http.url(AppUrls::cancelPay), params);
    // A body that is not an object is refused with an empty message before Envelope reads it.
    if (!body.is_object()) {
        throw ServiceRefusal("");
    }
    // Envelope reads success here without enforcing it; the check below turns anything but true
    // into a refusal with the service's message.
    const Envelope envelope = Envelope::read(body, "order cancel", Envelope::Success::ignored);
    if (!envelope.success) {
        throw ServiceRefusal(envelope.msg.value_or(""));
    }
}

QCoro::Task<std::vector<MyOrderEntity>> PlanService::orderList() {
    // The page size is fixed in the query, so only the first hundred orders arrive.
    const Json body = co_await _http.get(_http.url(AppUrls::orderList) + QStringLiteral("?size=100"));
    co_return myOrderEntityFromList(
        Envelope::read(body, "order list", Envelope::Success::ignored).dataMember("records"));
}

QCoro::Task<PlanCoupons> PlanService::couponList(QString planNo) {
    const Json params{{"operType", 2}, {"setmealNo", planNo.toStdString()}};
    const Json body = co_await _http.get(_http.url(AppUrls::couponList), params);
    const Json& data = Envelope::accepted(body, "plan coupons").dataObject();
    // A missing defaultCouponNo reads as empty; a missing inner data is passed on to the coupon
    // reader as null.
    co_return PlanCoupons{textOf(data, "defaultCouponNo"), couponEntityFromList(data.value("data", Json()))};
}

QString PlanService::localDeviceId() const {
    return HttpUtil::getDeviceId();
}

QCoro::Task<std::vector<MyDeviceEntity>> PlanService::deviceList() {
    const Json body = co_await _http.get(_http.url(AppUrls::deviceList));
    co_return myDeviceEntityFromList(
        Envelope::read(body, "device list", Envelope::Success::ignored).dataMember("deviceList"));
}

QCoro::Task<> PlanService::unBound(QString deviceId) {
    Json params = Json::object();
    params["deviceId"] = deviceId.toStdString();
    // The device identifier is the only parameter sent with this GET.
    const Json body = co_await _http.get(_http.url(AppUrls::unBound), std::move(params));
    Envelope::accepted(body, "device unbinding");
}

QCoro::Task<> PlanService::feedback(FeedbackReport report) {
    Json form = Json::object();
    form["image"] = report.image.toStdString();
    form["email"] = report.email.toStdString();
    form["contact"] = report.contact.toStdString();
    form["advise"] = report.advise.toStdString();
    form["feedbackType"] = report.feedbackType.toStdString();
    const Json body = co_await _http.post(_http.url(AppUrls::feedback), std::move(form));
    Envelope::accepted(body, "feedback");
}

QCoro::Task<> PlanService::setInviter(QString code) {
    Json form = Json::object();
    form["inviter"] = code.toStdString();
    const Json body = co_await _http.post(_http.url(AppUrls::setInviter), std::move(form));
    Envelope::accepted(body, "inviter");
}

QCoro::Task<std::vector<BannerEntity>> PlanService::banner() {
    Json params = Json::object();
    params["advertType"] = 2;
    // banner is the only call here that asks without the version parameter.
    const Json body = co_await _http.get(_http.url(AppUrls::banner), std::move(params), HttpUtil::Version::omitted);
    Envelope::acceptedByCode(body, "advert list");
    co_return bannersOf(body);
}

QCoro::Task<std::optional<NoticeEntity>> PlanService::notice() {
    Json params = Json::object();
    params["noticeType"] = 1;
    const Json body = co_await _http.get(_http.url(AppUrls::notice), std::move(params));
    // No envelope check here: firstNoticeOf ignores success, so a refusal simply gives no notice.
    co_return firstNoticeOf(body);
}

QCoro::Task<QString> PlanService::uploadImage(QString filePath) {
    // The file is opened before anything is sent, so an unreadable file throws AppError with
    // nothing on the network; the unique_ptr closes it on that path.
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        throw AppError("cannot read " + filePath.toStdString() + ": " + file->errorString().toStdString());
    }
    // The token is read before the request is built; it goes into the Authorization header below.
    const QString token = co_await Prefs::token.value(_http.preferences());

    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QString(u"form-data; name=\"file\"; filename=\"" + partFileName(filePath) + u'"'));
    // The file becomes a child of the multipart and leaves the unique_ptr, so it lives exactly as
    // long as the multipart.
    part.setBodyDevice(file.get());
    file->setParent(multipart.get());
    file.release();
    multipart->append(part);

    // The request does not go through HttpUtil, so the address is checked here to be a web
    // address.
    const QUrl target(_http.url(AppUrls::uploadImage));
    requireWebUrl(target);
    QNetworkRequest request(target);
    request.setRawHeader("Accept-Language", "zh-CN");
    request.setRawHeader("Authorization", "bearer " + token.toUtf8());

    // A manager of its own, made by the factory so that the deployment's trust applies, with the
    // upload time limit and no redirects followed.
    const std::unique_ptr<QNetworkAccessManager> network = _http.networks().create();
    network->setTransferTimeout(uploadTimeLimitMs);
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // The reply is declared after the manager, so it is deleted first, and deleting it also
    // deletes the multipart and the file.
    std::unique_ptr<QNetworkReply> reply(network->post(request, multipart.get()));
    multipart->setParent(reply.get());
    multipart.release();
    // The answer is read up to HttpUtil::maxAnswerSize bytes.
    const HttpAnswer answer = co_await awaitAnswer(reply.get(), HttpUtil::maxAnswerSize);
    const Json body = decodeAnswer(answer, target);
    // Here read judges success rather than ignoring it, and a false success becomes a
    // ServiceRefusal with the service's message.
    const Envelope envelope = Envelope::read(body, "image upload");
    if (!envelope.success) {
        throw ServiceRefusal(envelope.msg.value_or(""));
    }
    // The data member's text is the stored image's address; an empty one is rejected.
    const std::string address = envelope.dataText();
    if (address.empty()) {
        throw DecodeError("image upload: the answer holds no address");
    }
    co_return QString::fromStdString(address);
}
