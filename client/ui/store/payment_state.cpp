#include "payment_state.h"

#include <QPointer>
#include <QPushButton>

#include "core/account/user_model.h"
#include "core/api/plan_service.h"
#include "core/api/user_service.h"
#include "ui/kit/confirm_dialog.h"
#include "core/detach.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/store/pay_address.h"

namespace {

// "code" 200 and "data" -> "state" 3.
bool isPaid(const nlohmann::ordered_json& body) {
    if (!body.is_object() || body.value("code", nlohmann::ordered_json()) != 200) {
        return false;
    }
    const auto data = body.find("data");
    return data != body.end() && data->is_object() && data->value("state", nlohmann::ordered_json()) == 3;
}

QCoro::Task<> refreshUser(QPointer<UserModel> users) {
    const UserEntity user = co_await UserService().getUserInfo();
    if (users) {
        users->setUserInfo(user);
    }
}

} // namespace

bool PaymentState::_openPaymentPage(const QString& orderNo, const QString& payUrl) {
    _orderNo = orderNo;
    if (!PayAddress::open(context(), payUrl)) {
        return false;
    }
    _dialogBuilder();
    return true;
}

void PaymentState::_dialogBuilder() {
    auto query = [this] {
        detach(queryOrder(), "order query");
    };
    OverlayDialog* dialog =
        ConfirmDialog::open(context(), QStringLiteral("是否支付成功"), QStringLiteral("确认已经支付成功？"), query);
    dialog->setObjectName(QStringLiteral("paidQuestion"));
    // "取消" asks too: only Esc or the window closing dismiss the question without a query.
    if (auto* question = qobject_cast<ConfirmDialog*>(dialog->content())) {
        connect(question->cancelButton(), &QPushButton::clicked, this, query);
    }
}

QCoro::Task<bool> PaymentState::_checkPaid() {
    QPointer<PaymentState> self(this);
    const Json params{{"orderNo", _orderNo.toStdString()}};
    const std::optional<Json> answer =
        co_await run(PlanService().queryOrder(params), QStringLiteral("订单查询失败"), Loading::none);
    if (!self || !alive()) {
        co_return false;
    }
    if (answer && isPaid(*answer)) {
        if (UserModel* users = model<UserModel>()) {
            detach(refreshUser(users), "user record after payment");
        }
        toast(QStringLiteral("支付成功"), false);
    } else if (answer) {
        toast(QStringLiteral("支付未成功，如有疑问，请联系客服"));
    }
    co_return true;
}
