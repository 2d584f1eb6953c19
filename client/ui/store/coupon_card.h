// A coupon as a ticket on its background picture: the name and expiry at the left, the amount and threshold at
// the right, a stamp or mark in the corner. Shared by the plan screen's coupon sheet and the coupon list.
// UI thread only.
#pragma once

#include "core/api/coupon_entity.h"
#include "ui/store/card_frame.h"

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
    // The ticket picture's proportions at the width of a card in the fixed-size window.
    static constexpr int cardWidth = 392;
    static constexpr int cardHeight = cardWidth * 200 / 690;

    CouponCard(const CouponEntity& coupon, const CouponLook& look, QWidget* parent = nullptr);
};
