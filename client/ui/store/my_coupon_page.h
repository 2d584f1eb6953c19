// The coupon list (route "/myCoupon"): the user's coupons with the stamp of their state; nothing to act on.
// UI thread only.
#pragma once

#include <vector>

#include "core/api/coupon_entity.h"
#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class CouponCard;
class MyCouponPageState;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class MyCouponPage : public PlainPage {
    Q_OBJECT
public:
    explicit MyCouponPage(ScreenContext& screens, QWidget* parent = nullptr);

    MyCouponPageState* state() const { return _state; }

    // The stamp picture of a coupon state; empty for none.
    static QString stampOf(std::int64_t state);

    void showCoupons(const std::vector<CouponEntity>& coupons, const QString& emptyText);
    QList<CouponCard*> cards() const;
    QLabel* emptyLabel() const { return _empty; }

private:
    MyCouponPageState* _state = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _cards = nullptr;
    QLabel* _empty = nullptr;
};

class MyCouponPageState : public ScreenState {
    Q_OBJECT
public:
    explicit MyCouponPageState(MyCouponPage& page, ScreenContext& screens);

    const std::vector<CouponEntity>& coupons() const { return _coupons; }

signals:
    // The opening load has run its course.
    void loaded();

protected:
    void didChangeDependencies() override;

private:
    QCoro::Task<> _firstLoad();

    MyCouponPage& _view;
    std::vector<CouponEntity> _coupons;
    QString _emptyText;
    bool _isFirstLoad = true;
};
