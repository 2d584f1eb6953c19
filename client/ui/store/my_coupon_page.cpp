/*
 * Builds the coupon list screen and its state. The page holds a scroll area of CouponCard widgets
 * above a trailing stretch, plus a centred label that replaces the list when there are no coupons.
 * MyCouponPageState fetches the list once, on its first didChangeDependencies, through the user
 * service's couponList, and hands it to showCoupons, which rebuilds every card. The state keeps
 * the coupons; the page keeps only widgets.
 */
#include "my_coupon_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/api/user_service.h"
#include "core/base/detach.h"
#include "ui/kit/look.h"
#include "ui/store/coupon_card.h"

MyCouponPage::MyCouponPage(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("优惠券列表"), TitleBar::Back::arrow, parent) {
    setObjectName(QStringLiteral("MyCouponPage"));
    auto* list = new QWidget;
    _cards = new QVBoxLayout(list);
    _cards->setContentsMargins(14, 12, 14, 12);
    _cards->setSpacing(10);
    // The stretch stays as the last item. Cards are inserted before it, and the clearing loop in
    // showCoupons stops when only it remains.
    _cards->addStretch(1);
    _scroll = new QScrollArea;
    _scroll->setWidget(list);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _empty = Look::centredLabel(QString(), Look::font(50), Look::textMuted);
    _empty->setObjectName(QStringLiteral("emptyText"));
    _empty->hide();
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scroll, 1);
    layout->addWidget(_empty, 1);
    _state = new MyCouponPageState(*this, screens);
}

// States 4 and 5 share one stamp. Any other value, for example 1 or 6, gives an empty path.
QString MyCouponPage::stampOf(std::int64_t state) {
    switch (state) {
    case 2:
        return QStringLiteral("assets/coupon_shiyong.png");
    case 3:
        return QStringLiteral("assets/coupon_yishiyong.png");
    case 4:
    case 5:
        return QStringLiteral("assets/coupon_guoqi.png");
    default:
        return {};
    }
}

void MyCouponPage::showCoupons(const std::vector<CouponEntity>& coupons, const QString& emptyText) {
    // The count() > 1 test keeps the stretch. Each takeAt(0) removes the first card, so three
    // cards and the stretch take three rounds.
    while (_cards->count() > 1) {
        QLayoutItem* item = _cards->takeAt(0);
        // Later: a button of the old card may still be delivering the press that led here.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    // The position counts up from 0, so the cards keep the vector's order and all sit above the
    // stretch.
    int at = 0;
    for (const CouponEntity& coupon : coupons) {
        // Every coupon on the same ticket, whether or not it fits a plan.
        const CouponLook look{QStringLiteral("assets/c_bg.jpeg"), QStringLiteral(" 到期"), stampOf(coupon.state)};
        _cards->insertWidget(at++, new CouponCard(coupon, look));
    }
    _empty->setText(emptyText);
    // Exactly one of the label and the scroll area is visible afterwards.
    _empty->setVisible(coupons.empty());
    _scroll->setVisible(!coupons.empty());
}

QList<CouponCard*> MyCouponPage::cards() const {
    QList<CouponCard*> cards;
    for (int index = 0; index < _cards->count(); ++index) {
        // The stretch item has no widget, so the cast yields null for it and it is skipped.
        if (auto* card = qobject_cast<CouponCard*>(_cards->itemAt(index)->widget())) {
            cards << card;
        }
    }
    return cards;
}

MyCouponPageState::MyCouponPageState(MyCouponPage& page, ScreenContext& screens)
    : ScreenState(page, screens), _view(page) {}

void MyCouponPageState::didChangeDependencies() {
    // The flag makes the load run once, however often this hook is called.
    if (_isFirstLoad) {
        _isFirstLoad = false;
        detach(_firstLoad(), "coupon list");
    }
}

QCoro::Task<> MyCouponPageState::_firstLoad() {
    // The coroutine may resume after the state is destroyed. The QPointer is null then, and
    // nothing is touched.
    QPointer<MyCouponPageState> self(this);
    std::optional<std::vector<CouponEntity>> coupons =
        co_await run(app().userService().couponList(), QStringLiteral("优惠券获取失败"));
    if (!self) {
        co_return;
    }
    // When run yields no value, the current _coupons and _emptyText are shown unchanged. The empty
    // text is set only for a successful empty answer.
    if (coupons) {
        _coupons = std::move(*coupons);
        if (_coupons.empty()) {
            _emptyText = QStringLiteral("暂无优惠券");
        }
    }
    _view.showCoupons(_coupons, _emptyText);
    emit loaded();
}
