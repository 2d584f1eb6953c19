/*
 * Lays a coupon out on its ticket picture as two columns of white text. The left column holds the
 * name and, when the coupon has an end time, the expiry line. The right column holds the amount
 * and the threshold. CouponLook supplies the background, the expiry suffix and the corner picture,
 * which CardFrame draws and places.
 */
#include "coupon_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/kit/elided_label.h"
#include "ui/kit/look.h"

namespace {

QLabel* whiteLine(const QString& text, double size, bool bold = false) {
    auto* label = new ElidedLabel(text);
    label->setFont(Look::font(size, bold));
    Look::setTextColour(label, Qt::white);
    return label;
}

QString textOr(const CouponEntity::Text& text) {
    // An absent amount becomes an empty string, so the card then shows "$" alone.
    return QString::fromStdString(text.value_or(std::string()));
}

} // namespace

CouponCard::CouponCard(const CouponEntity& coupon, const CouponLook& look, QWidget* parent) : CardFrame(parent) {
    setObjectName(QStringLiteral("couponCard"));
    setBackground(Look::picture(look.backgroundAsset));
    // cardHeight is 392 * 200 / 690 = 78400 / 690, which integer division truncates to 113 pixels.
    setFixedHeight(cardHeight);

    auto* value = new QVBoxLayout;
    value->setSpacing(2);
    QLabel* amount = whiteLine(u'$' + textOr(coupon.amount), 110, true);
    amount->setObjectName(QStringLiteral("couponAmount"));
    amount->setAlignment(Qt::AlignCenter);
    value->addStretch(1);
    value->addWidget(amount);
    // thresholdAmount is used as given, with no check for an empty value.
    value->addWidget(whiteLine(u"满" + QString::fromStdString(coupon.thresholdAmount) + u"美元可用", 40));
    value->addStretch(1);

    auto* about = new QVBoxLayout;
    about->setSpacing(4);
    QLabel* name = whiteLine(QString::fromStdString(coupon.couponName), 52, true);
    name->setObjectName(QStringLiteral("couponName"));
    about->addStretch(1);
    about->addWidget(name);
    // Without an end time the expiry line and its object name are left out entirely.
    if (coupon.endTime) {
        QLabel* expiry = whiteLine(QString::fromStdString(*coupon.endTime) + look.expirySuffix, 38);
        expiry->setObjectName(QStringLiteral("couponExpiry"));
        about->addWidget(expiry);
    }
    about->addStretch(1);

    // The dotted line of the picture sits at 68% of its width: who and until when before it, how much after it.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 6, 12, 6);
    layout->setSpacing(0);
    // After the margins and the 24-pixel gap, the stretch factors of 64 and 32 give the name
    // column twice the width of the amount column.
    layout->addLayout(about, 64);
    layout->addSpacing(24);
    layout->addLayout(value, 32);
    // An empty corner asset removes the corner picture, as CardFrame::setCornerPicture does for an
    // empty name.
    setCornerPicture(look.cornerAsset, 52);
}
