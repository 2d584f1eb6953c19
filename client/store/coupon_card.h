// A coupon as a ticket on its background picture: the name and expiry at the left, the amount and threshold at
// the right, a stamp or mark in the corner. Shared by the plan screen's coupon sheet and the coupon list.
// UI thread only.
#pragma once

#include "api/coupon_entity.h"
#include "store/card_frame.h"

struct CouponLook {
    QString backgroundAsset;
    // Follows the expiry time ("到期" or " 到期"); no expiry line at all for a coupon without one.
    QString expirySuffix;
    // Empty for none.
    QString cornerAsset;
};

class CouponCard : public CardFrame {
    Q_OBJECT
public:
    // The ticket picture's proportions.
    static constexpr double aspect = 200.0 / 690.0;

    CouponCard(const CouponEntity& coupon, const CouponLook& look, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
};
