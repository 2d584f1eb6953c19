// What the plan screen and the order list share about paying an order: opening its payment page, the question
// "是否支付成功" that follows, and asking the service whether the order was paid. UI thread only.
#pragma once

#include "core/store/payment_model.h"
#include "ui/kit/screen_state.h"

class PaymentState : public ScreenState {
    Q_OBJECT
public:
    explicit PaymentState(QWidget& page, ScreenContext& screens);

    // The order whose payment page was opened last.
    QString orderNo() const { return _orderNo; }

    // What either button of the question runs.
    virtual QCoro::Task<> queryOrder() = 0;

signals:
    // An order query has run its course (whatever it showed).
    void orderQueried();

protected:
    // Opens the payment page of `orderNo` (see PayAddress); only when the browser took it, asks "确认已经支付成功？"
    // without waiting for the answer. Returns whether the page was opened.
    bool _openPaymentPage(const QString& orderNo, const QString& payUrl);
    // Asks the service about the order: "支付成功" (and the user record refreshed) when it is paid, otherwise
    // "支付未成功，如有疑问，请联系客服". Returns false when the page closed meanwhile.
    QCoro::Task<bool> _checkPaid();

    // Made at first use, once the page is inside the program and its client is known.
    PaymentModel& _payments();
    PaymentModel* _paymentModel = nullptr;

private:
    void _dialogBuilder();

    QString _orderNo;
};
