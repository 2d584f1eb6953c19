// The home coupons offered at start (`OrderFreightDialog`): a grid of coupon tiles, "领取" and a close picture.
// Both only close the dialog; nothing is sent to the service. A tap outside does not close it.
#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/api/coupon_entity.h"

class OverlayDialog;

class OrderFreightDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int columns = 3;

    // Opens the dialog with `coupons` over the window of `context`.
    static OverlayDialog* open(QWidget* context, std::vector<CouponEntity> coupons);

    const std::vector<CouponEntity>& coupons() const { return _coupons; }
    // The text of a tile: "$" and the amount (nothing after it when the amount is absent).
    static QString tileText(const CouponEntity& coupon);

private:
    OrderFreightDialog(QWidget* context, std::vector<CouponEntity> coupons);
    void _close();

    std::vector<CouponEntity> _coupons;
    QPointer<QWidget> _context;
};
