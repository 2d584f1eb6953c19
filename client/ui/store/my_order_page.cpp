/*
 * Builds the order list screen and its state. MyOrderPage turns each MyOrderEntity into a
 * CardFrame showing the number, plan, times and amount; orders awaiting payment also get cancel
 * and continue buttons. Those buttons only emit page signals carrying the order number.
 * MyOrderPageState, a PaymentState, connects those signals to copy, cancel and continuePay. It
 * loads the list once on its first didChangeDependencies and reloads it after a cancel or a
 * payment query. The state owns the orders, and the page's cards are rebuilt from them through
 * showOrders on every load.
 */
#include "my_order_page.h"

#include <exception>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/api/plan_service.h"
#include "core/base/detach.h"
#include "core/base/errors.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/look.h"
#include "ui/store/card_frame.h"

namespace {

// With the defaults this gives the small muted detail line; the plan name passes 50 and Look::text
// instead.
ElidedLabel* infoLine(const QString& text, double size = 42, const QColor& colour = Look::textMuted) {
    auto* label = new ElidedLabel(text);
    label->setFont(Look::font(size));
    Look::setTextColour(label, colour);
    return label;
}

// Fixed at 88 by 30 with a 15px radius, so both ends are fully round. The pressed colour is the
// fill darkened to 1/1.1 of its value (darker(110)).
QPushButton* smallButton(const QString& text, const QColor& fill, const QColor& colour, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Look::font(44));
    button->setFixedSize(88, 30);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 15px; }"
                                         "QPushButton:pressed { background: %3; }")
                              .arg(colour.name(), fill.name(), fill.darker(110).name()));
    return button;
}

// States 1 and 2 count as awaiting payment: they get the first stamp and the cancel and continue
// buttons.
bool awaitsPayment(std::int64_t state) {
    return state == 1 || state == 2;
}

} // namespace

MyOrderPage::MyOrderPage(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("订单列表"), TitleBar::Back::arrow, parent) {
    setObjectName(QStringLiteral("MyOrderPage"));
    auto* list = new QWidget;
    _cards = new QVBoxLayout(list);
    _cards->setContentsMargins(14, 12, 14, 12);
    _cards->setSpacing(10);
    _cards->addStretch(1);
    _scroll = new QScrollArea;
    QScrollArea* scroll = _scroll;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _empty = Look::centredLabel(QString(), Look::font(50), Look::textMuted);
    _empty->setObjectName(QStringLiteral("emptyText"));
    _empty->hide();
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll, 1);
    layout->addWidget(_empty, 1);
    _state = new MyOrderPageState(*this, screens);
}

// Every state maps to a picture. States 1 and 2 map to order_1, 4 and 5 to order_2, and anything
// else, including 3 and unknown values, to order_3.
QString MyOrderPage::stampOf(std::int64_t state) {
    if (awaitsPayment(state)) {
        return QStringLiteral("assets/order_1.png");
    }
    if (state == 4 || state == 5) {
        return QStringLiteral("assets/order_2.png");
    }
    return QStringLiteral("assets/order_3.png");
}

CardFrame* MyOrderPage::_buildListView(const MyOrderEntity& order) {
    const QString orderNo = QString::fromStdString(order.orderNo);
    auto* card = new CardFrame;
    card->setObjectName(QStringLiteral("orderCard"));
    card->setProperty("orderNo", orderNo);

    auto* number = new QLabel(u"订单号:\n" + orderNo);
    number->setObjectName(QStringLiteral("orderNo"));
    // Plain text, so the number from the service is never read as rich text.
    number->setTextFormat(Qt::PlainText);
    number->setTextInteractionFlags(Qt::TextSelectableByMouse);
    number->setWordWrap(true);
    number->setMaximumHeight(number->fontMetrics().lineSpacing() * 2 + 4);
    number->setFont(Look::font(44));
    Look::setTextColour(number, Look::text);
    QPushButton* copy = Look::textButton(QStringLiteral("复制"), Look::accent, QStringLiteral("copyButton"));
    // The order number is captured by value. The card only emits; the state decides what a press
    // does.
    connect(copy, &QPushButton::clicked, this, [this, orderNo] { emit copyPressed(orderNo); });
    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(number);
    numberRow->addWidget(copy, 0, Qt::AlignBottom);
    numberRow->addStretch(1);

    auto* plan = new QHBoxLayout;
    auto* vip = new QLabel;
    vip->setPixmap(Look::picture(QStringLiteral("assets/buyvip.png"))
                       .scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    plan->addWidget(vip);
    plan->addWidget(infoLine(QString::fromStdString(order.setMealName), 50, Look::text), 1);

    auto* details = new QVBoxLayout;
    details->setSpacing(4);
    details->addLayout(numberRow);
    details->addLayout(plan);
    details->addWidget(infoLine(u"下单时间：" + QString::fromStdString(order.createTime)));
    // The payment time line appears only for state 3.
    if (order.state == 3) {
        ElidedLabel* paid = infoLine(u"支付时间：" + QString::fromStdString(order.payTime));
        paid->setObjectName(QStringLiteral("payTime"));
        details->addWidget(paid);
    }
    // Symbol and amount are joined as strings before conversion, so "¥" and "30.00" show as
    // "¥30.00".
    QLabel* amount = Look::centredLabel(QString::fromStdString(order.currencySymbol + order.orderAmount),
                                        Look::font(80, true), Look::text);
    amount->setObjectName(QStringLiteral("orderAmount"));
    auto* top = new QHBoxLayout;
    top->addLayout(details, 1);
    top->addWidget(amount, 0, Qt::AlignBottom);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    layout->addLayout(top);
    // Only orders in state 1 or 2 get the action row.
    if (awaitsPayment(order.state)) {
        QPushButton* cancel = smallButton(QStringLiteral("取消订单"), QColor::fromRgba(0xFFEFEFEF), Look::textMuted,
                                          QStringLiteral("cancelButton"));
        QPushButton* pay =
            smallButton(QStringLiteral("继续支付"), Look::accent, Qt::white, QStringLiteral("continueButton"));
        const QString payUrl = QString::fromStdString(order.payUrl);
        connect(cancel, &QPushButton::clicked, this, [this, orderNo] { emit cancelPressed(orderNo); });
        // The payment address is captured when the card is built, so "继续支付" uses the address from
        // the list load that made this card.
        connect(pay, &QPushButton::clicked, this, [this, orderNo, payUrl] { emit continuePressed(orderNo, payUrl); });
        auto* actions = new QHBoxLayout;
        actions->addWidget(cancel);
        actions->addStretch(1);
        actions->addWidget(pay);
        layout->addLayout(actions);
    }
    card->setCornerPicture(stampOf(order.state), 56);
    return card;
}

void MyOrderPage::showOrders(const std::vector<MyOrderEntity>& orders, const QString& emptyText) {
    // The clearing works as in the coupon list: count() > 1 keeps the trailing stretch.
    while (_cards->count() > 1) {
        QLayoutItem* item = _cards->takeAt(0);
        // Later: a button of the old card may still be delivering the press that led here.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    int at = 0;
    for (const MyOrderEntity& order : orders) {
        // Each new card's buttons are connected to this page, so their presses reach the state
        // through the page signals.
        _cards->insertWidget(at++, _buildListView(order));
    }
    _empty->setText(emptyText);
    _empty->setVisible(orders.empty());
    _scroll->setVisible(!orders.empty());
}

QList<CardFrame*> MyOrderPage::cards() const {
    QList<CardFrame*> cards;
    for (int index = 0; index < _cards->count(); ++index) {
        // The stretch has no widget, so the cast fails for it and it is left out.
        if (auto* card = qobject_cast<CardFrame*>(_cards->itemAt(index)->widget())) {
            cards << card;
        }
    }
    return cards;
}

MyOrderPageState::MyOrderPageState(MyOrderPage& page, ScreenContext& screens)
    : PaymentState(page, screens), _view(page) {
    // Cancelling is a coroutine. A slot cannot await it, so the lambda detaches it under a name.
    connect(&page, &MyOrderPage::copyPressed, this, &MyOrderPageState::copy);
    connect(&page, &MyOrderPage::cancelPressed, this,
            [this](const QString& orderNo) { detach(cancel(orderNo), "order cancel"); });
    connect(&page, &MyOrderPage::continuePressed, this, &MyOrderPageState::continuePay);
}

void MyOrderPageState::didChangeDependencies() {
    // The flag makes the opening load run once, however often this hook is called.
    if (_isFirstLoad) {
        _isFirstLoad = false;
        detach(_firstLoad(), "order list");
    }
}

QCoro::Task<> MyOrderPageState::_firstLoad() {
    QPointer<MyOrderPageState> self(this);
    std::optional<std::vector<MyOrderEntity>> orders =
        co_await run(app().planService().orderList(), QStringLiteral("订单列表查询失败"));
    if (!self) {
        co_return;
    }
    // After a failed fetch the list is emptied, and the label shows whatever _emptyText holds. A
    // successful non-empty answer leaves _emptyText unchanged.
    if (orders) {
        if (orders->empty()) {
            _emptyText = QStringLiteral("暂无订单记录");
        }
        _show(std::move(*orders));
    } else {
        _show({});
    }
    emit loaded();
}

void MyOrderPageState::_show(std::vector<MyOrderEntity> orders) {
    _orders = std::move(orders);
    _view.showOrders(_orders, _emptyText);
}

// The fetch is not wrapped in run here, so a failure propagates to the caller's run. The coroutine
// returns false only when the state was destroyed while waiting.
QCoro::Task<bool> MyOrderPageState::_reload() {
    QPointer<MyOrderPageState> self(this);
    std::vector<MyOrderEntity> orders = co_await app().planService().orderList();
    if (!self) {
        co_return false;
    }
    _show(std::move(orders));
    co_return true;
}

void MyOrderPageState::copy(const QString& orderNo) {
    QApplication::clipboard()->setText(orderNo);
    toast(QStringLiteral("复制成功"), false);
}

QCoro::Task<> MyOrderPageState::cancel(QString orderNo) {
    QPointer<MyOrderPageState> self(this);
    // The guard lives until the coroutine ends, so one indicator covers both the cancel and the
    // reload. The inner run calls pass Loading::none so they add none of their own.
    LoadingView::Guard loading(context());
    // A refusal shows the service's "msg", or "取消支付失败" when it gave none, once the list is reloaded.
    const FailureHandler report = reportAs(QStringLiteral("取消支付失败"));
    std::optional<CallFailure> refused;
    // The handler splits failures. A refusal is kept and shown after the reload; any other failure
    // is reported at once, and the list is not reloaded.
    const bool cancelled = co_await run(
        _payments().cancel(orderNo),
        [&report, &refused](const CallFailure& failed) {
            if (failed.refusal) {
                refused = failed;
            } else {
                report(failed);
            }
        },
        Loading::none);
    if (!self) {
        co_return;
    }
    if (cancelled || refused) {
        // The list is reloaded whatever the service said, so that it shows the order's real state.
        const bool reloaded = (co_await run(_reload(), report, Loading::none)).has_value();
        if (!self) {
            co_return;
        }
        // When the reload itself fails, run has already reported that failure. Neither the refusal
        // nor the success toast is shown then.
        if (reloaded && refused) {
            report(*refused);
        } else if (reloaded) {
            toast(QStringLiteral("取消支付成功"), false);
        }
    }
    // Emitted on every path that reaches here, including a failure that skipped the reload.
    emit loaded();
}

void MyOrderPageState::continuePay(const QString& orderNo, const QString& payUrl) {
    _openPaymentPage(orderNo, payUrl);
}

// _checkPaid returns false only when the page has gone. After a failed or unpaid query the list is
// still reloaded.
QCoro::Task<> MyOrderPageState::queryOrder() {
    QPointer<MyOrderPageState> self(this);
    if (!co_await _checkPaid() || !self) {
        co_return;
    }
    // A reload failure is reported as "订单更新失败", and orderQueried is still emitted afterwards.
    co_await run(_reload(), QStringLiteral("订单更新失败"), Loading::none);
    if (self) {
        emit orderQueried();
    }
}
