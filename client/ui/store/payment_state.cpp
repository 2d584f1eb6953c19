/*
 * Shared base for screens that open an order's payment page and then ask whether it was paid.
 * _openPaymentPage records the order, opens the address through PayAddress, and shows the
 * confirmation question. Both buttons of the question detach the subclass's queryOrder, which can
 * call _checkPaid to ask the PaymentModel's settle about the recorded order.
 */
#include "payment_state.h"

#include <QPointer>
#include <QPushButton>

#include "core/api/server_service.h"
#include "core/api/user_service.h"
#include "core/account/user_model.h"
#include "ui/kit/confirm_dialog.h"
#include "core/base/detach.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/store/pay_address.h"

PaymentState::PaymentState(QWidget& page, ScreenContext& screens) : ScreenState(page, screens) {}

PaymentModel& PaymentState::_payments() {
    // Created on first use, with this state as its Qt parent.
    if (_paymentModel == nullptr) {
        _paymentModel = new PaymentModel(app().planService(), app().userService(), this);
    }
    return *_paymentModel;
}

bool PaymentState::_openPaymentPage(const QString& orderNo, const QString& payUrl) {
    // Recorded before opening, so it changes even when opening fails.
    _orderNo = orderNo;
    if (!PayAddress::open(context(), payUrl, app().serverService().apiBase())) {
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
    // Written to, not followed: looked up without model<>(), so that its changes do not redraw this screen.
    QPointer<UserModel> users = &registry().get<UserModel>();
    QCoro::Task<bool> query = _payments().settle(_orderNo, users);
    const std::optional<bool> paid = co_await run(std::move(query), QStringLiteral("订单查询失败"), Loading::none);
    // Both the QPointer and alive() are checked; either one ends the query with false.
    if (!self || !alive()) {
        co_return false;
    }
    // True gives the success toast and false the other toast. No value means run has already
    // reported the failure. All three cases return true.
    if (paid.value_or(false)) {
        toast(QStringLiteral("支付成功"), false);
    } else if (paid) {
        toast(QStringLiteral("支付未成功，如有疑问，请联系客服"));
    }
    co_return true;
}
