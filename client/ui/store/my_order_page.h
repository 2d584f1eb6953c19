// The order list (route "/myOrder"): the user's orders with their state stamps; copy an order number, cancel an
// order awaiting payment or continue paying it. UI thread only.
#pragma once

#include <vector>

#include "core/api/my_order_entity.h"
#include "ui/kit/plain_page.h"
#include "ui/store/payment_state.h"
#include "ui/kit/screen_context.h"

class CardFrame;
class MyOrderPageState;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class MyOrderPage : public PlainPage {
    Q_OBJECT
public:
    explicit MyOrderPage(ScreenContext& screens, QWidget* parent = nullptr);

    MyOrderPageState* state() const { return _state; }

    // The stamp picture of an order state.
    static QString stampOf(std::int64_t state);

    // Replaces the cards; without orders, `emptyText` centred instead.
    void showOrders(const std::vector<MyOrderEntity>& orders, const QString& emptyText);
    QList<CardFrame*> cards() const;
    QLabel* emptyLabel() const { return _empty; }

signals:
    void copyPressed(const QString& orderNo);
    void cancelPressed(const QString& orderNo);
    void continuePressed(const QString& orderNo, const QString& payUrl);

private:
    CardFrame* _buildListView(const MyOrderEntity& order);

    MyOrderPageState* _state = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _cards = nullptr;
    QLabel* _empty = nullptr;
};

class MyOrderPageState : public PaymentState {
    Q_OBJECT
public:
    explicit MyOrderPageState(MyOrderPage& page, ScreenContext& screens);

    const std::vector<MyOrderEntity>& orders() const { return _orders; }
    QString emptyText() const { return _emptyText; }

    void copy(const QString& orderNo);
    QCoro::Task<> cancel(QString orderNo);
    void continuePay(const QString& orderNo, const QString& payUrl);
    QCoro::Task<> queryOrder() override;

signals:
    // The opening load, or a cancellation with its reload, has run its course.
    void loaded();

protected:
    void didChangeDependencies() override;

private:
    QCoro::Task<> _firstLoad();
    // Replaces the list; false when it could not be fetched (nothing is shown then).
    QCoro::Task<bool> _reload();
    void _show(std::vector<MyOrderEntity> orders);

    MyOrderPage& _view;
    std::vector<MyOrderEntity> _orders;
    QString _emptyText;
    bool _isFirstLoad = true;
};
