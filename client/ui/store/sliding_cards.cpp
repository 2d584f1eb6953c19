/*
 * Runs the plan-purchase screen. SlidingCardsView builds the widgets and turns presses into
 * signals. SlidingCardsViewState, which the view creates last, answers those signals and redraws
 * the view through its show methods. On its first didChangeDependencies the state shows cached
 * plans and payment methods, fetches fresh ones, picks the first plan and a payment method, then
 * asks for that plan's coupons. Each redraw rebuilds widgets from the state's vectors in order, so
 * the indices that plan and coupon presses carry index those vectors.
 */
#include "sliding_cards.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/app_context.h"
#include "ui/kit/bottom_sheet.h"
#include "core/prefs/preferences.h"
#include "core/api/plan_service.h"
#include "core/base/detach.h"
#include "ui/kit/elided_label.h"
#include "core/base/errors.h"
#include "ui/kit/look.h"
#include "core/connection/app_model.h"
#include "ui/store/card_frame.h"
#include "ui/store/coupon_card.h"
#include "ui/store/net_icon.h"

namespace {

// The fill of the selected plan card, the outline of unselected ones, and the fill of a payment
// row marked default.
const QColor selectedFill = QColor::fromRgba(0xFFE3E9FF);
const QColor cardOutline = QColor::fromRgba(0xFFE6E8EE);
const QColor defaultRowFill = QColor::fromRgba(0xFFF2F6FF);

// Every text line in this file comes from here: a centred, word-wrapped label in Look's font at
// the given size.
QLabel* line(const QString& text, double size, const QColor& colour, bool bold = false) {
    QLabel* label = Look::centredLabel(text, Look::font(size, bold), colour);
    label->setWordWrap(true);
    return label;
}

// A row that reports a press anywhere on it: the coupon row.
class PressableRow : public QWidget {
public:
    std::function<void()> onPress;

protected:
    // Fires on release, only for the left button released inside the row, so pressing and then
    // dragging off the row cancels the press; an unset onPress is skipped.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPress) {
            onPress();
        }
    }
};

// Later, not at once: the press that asked for new cards is still being delivered to one of the old ones.
void clearLayout(QLayout* layout) {
    // takeAt(0) shifts the rest forward, so taking the first item until it returns null empties
    // the layout.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once so the old widgets vanish on this redraw, while their deletion waits
            // for the event loop.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

SlidingCardsView::SlidingCardsView(ScreenContext& screens, QWidget* parent)
    : QWidget(parent), _pictures(screens.app.pictures()) {
    setObjectName(QStringLiteral("SlidingCardsView"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    _plans = new QGridLayout;
    _plans->setSpacing(10);
    column->addLayout(_plans);

    auto* couponRow = new PressableRow;
    // The state answers couponRowPressed by opening the coupon sheet with its current list and
    // selection.
    couponRow->onPress = [this] {
        emit couponRowPressed();
    };
    _couponRow = couponRow;
    _couponRow->setObjectName(QStringLiteral("couponRow"));
    _couponRow->setCursor(Qt::PointingHandCursor);
    // A plain QWidget subclass paints a style-sheet background only with WA_StyledBackground set.
    _couponRow->setAttribute(Qt::WA_StyledBackground);
    _couponRow->setStyleSheet(QStringLiteral("#couponRow { background: white; border-radius: 10px; }"));
    auto* couponLine = new QHBoxLayout(_couponRow);
    couponLine->setContentsMargins(14, 12, 10, 12);
    couponLine->addWidget(line(QStringLiteral("优惠券"), 50, Look::text));
    couponLine->addStretch(1);
    _couponLabel = line(QString(), 48, Look::textMuted);
    _couponLabel->setObjectName(QStringLiteral("couponLabel"));
    couponLine->addWidget(_couponLabel);
    couponLine->addWidget(line(QStringLiteral("›"), 70, Look::textMuted));
    column->addWidget(_couponRow);

    _payHeading = line(QStringLiteral("付款方式"), 54, Look::text, true);
    _payHeading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(_payHeading);
    _payRows = new QVBoxLayout;
    _payRows->setSpacing(8);
    column->addLayout(_payRows);
    column->addSpacing(6);
    _payButton = Look::accentButton(QString(), QStringLiteral("payButton"));
    connect(_payButton, &QPushButton::clicked, this, &SlidingCardsView::payPressed);
    column->addWidget(_payButton);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    // Resizable content follows the viewport's width and the horizontal bar is off, so cards and
    // wrapped labels fit the width and only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Both start hidden; the state shows them only while it has a payment method. The state is
    // made after every widget it redraws exists.
    showCouponRow(false, QString());
    showPayButton(false, QString());
    _state = new SlidingCardsViewState(*this, screens);
}

// card.selected picks the fill, outline and text colours and sets a "selected" property on the
// frame. The state builds its cards in _plans order, so the index sent by planPressed is a
// position in _plans.
CardFrame* SlidingCardsView::_buildPlanItem(const PlanCard& card, int index) {
    auto* frame = new CardFrame;
    frame->setObjectName(QStringLiteral("planCard"));
    frame->setProperty("selected", card.selected);
    frame->setCursor(Qt::PointingHandCursor);
    frame->setColours(card.selected ? selectedFill : Qt::white, card.selected ? Look::accent : cardOutline);
    frame->setMinimumHeight(132);
    const QColor highlight = card.selected ? Look::accent : Look::text;
    auto* lines = new QVBoxLayout(frame);
    lines->setContentsMargins(6, 12, 6, 12);
    lines->setSpacing(4);
    QLabel* name = line(card.name, 54, highlight, true);
    name->setObjectName(QStringLiteral("planName"));
    lines->addWidget(name);
    // perDayText gives an empty string when no monthly figure parses, and then the per-day line is
    // left out.
    if (!card.perDay.isEmpty()) {
        QLabel* perDay = line(card.perDay, 38, card.selected ? Look::accent : Look::textMuted);
        perDay->setObjectName(QStringLiteral("perDay"));
        lines->addWidget(perDay);
    }
    lines->addStretch(1);
    // The list price is struck through above the larger sale price; both are the service's strings
    // with "$" put in front, not parsed numbers.
    QLabel* price = line(u'$' + card.price, 40, Look::textMuted);
    QFont struck = price->font();
    struck.setStrikeOut(true);
    price->setFont(struck);
    lines->addWidget(price);
    QLabel* sale = line(u'$' + card.salePrice, 74, highlight, true);
    sale->setObjectName(QStringLiteral("salePrice"));
    lines->addWidget(sale);
    connect(frame, &CardFrame::pressed, this, [this, index] { emit planPressed(index); });
    return frame;
}

void SlidingCardsView::showPlans(const QList<PlanCard>& cards) {
    clearLayout(_plans);
    for (int index = 0; index < cards.size(); ++index) {
        // Fills planColumns = 3 columns row by row: card 4 goes to row 1, column 1.
        _plans->addWidget(_buildPlanItem(cards[index], index), index / planColumns, index % planColumns);
    }
    for (int column = 0; column < planColumns; ++column) {
        // Equal stretch gives every column the same width, even in a last row with fewer cards.
        _plans->setColumnStretch(column, 1);
    }
}

QList<CardFrame*> SlidingCardsView::planCards() const {
    QList<CardFrame*> cards;
    // Only CardFrame widgets are collected, and widgets taken out by clearLayout are no longer
    // items here.
    for (int index = 0; index < _plans->count(); ++index) {
        if (auto* card = qobject_cast<CardFrame*>(_plans->itemAt(index)->widget())) {
            cards << card;
        }
    }
    return cards;
}

void SlidingCardsView::showCouponRow(bool visible, const QString& label) {
    _couponRow->setVisible(visible);
    _couponLabel->setText(label);
}

void SlidingCardsView::showPayButton(bool visible, const QString& text) {
    _payButton->setVisible(visible);
    _payButton->setText(text);
}

// A row marked default gets the tinted fill. The radio keeps busiCode as a property so
// checkPayMethod can match it later.
QWidget* SlidingCardsView::_buildListView(const PayRow& row) {
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("payRow"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("#payRow { background: %1; border-radius: 10px; }")
                             .arg((row.highlighted ? defaultRowFill : QColor(Qt::white)).name()));
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* radio = new QRadioButton;
    radio->setObjectName(QStringLiteral("payRadio"));
    radio->setProperty("busiCode", row.busiCode);
    // Each radio sits in its own row widget, so exclusivity comes from the state. A click emits
    // payMethodChosen, and onChange stores the code and re-checks the matching radio. Clicking an
    // already checked radio unchecks it, and that same round checks it again.
    radio->setAutoExclusive(false);
    radio->setCursor(Qt::PointingHandCursor);
    const QString busiCode = row.busiCode;
    connect(radio, &QRadioButton::clicked, this, [this, busiCode] { emit payMethodChosen(busiCode); });
    auto* name = new ElidedLabel(row.name);
    name->setFont(Look::font(50));
    layout->addWidget(radio);
    layout->addWidget(name, 1);
    layout->addWidget(new NetIcon(_pictures, row.iconUrl, QStringLiteral("assets/alipay.png"), 28));
    return frame;
}

void SlidingCardsView::showPayMethods(const QList<PayRow>& rows, const QString& payCode) {
    clearLayout(_payRows);
    for (const PayRow& row : rows) {
        _payRows->addWidget(_buildListView(row));
    }
    // The heading hides when there are no methods, and the given code is applied to the new radios
    // at once.
    _payHeading->setVisible(!rows.isEmpty());
    checkPayMethod(payCode);
}

void SlidingCardsView::checkPayMethod(const QString& payCode) {
    for (QRadioButton* radio : payRadios()) {
        // Every radio is set, not only the match, so the previous choice is unchecked; a code that
        // matches no row leaves all of them unchecked.
        radio->setChecked(radio->property("busiCode").toString() == payCode);
    }
}

QList<QRadioButton*> SlidingCardsView::payRadios() const {
    QList<QRadioButton*> radios;
    for (int index = 0; index < _payRows->count(); ++index) {
        if (QWidget* row = _payRows->itemAt(index)->widget()) {
            radios << row->findChild<QRadioButton*>(QStringLiteral("payRadio"));
        }
    }
    return radios;
}

QWidget* SlidingCardsView::_buildCouponListView(const CouponEntity& coupon, bool chosen, int index) {
    // A coupon whose usable equals 1 gets one background and any other value gets the other; only
    // the chosen coupon gets a marker picture. index is the coupon's position in the vector given
    // to openCouponSheet.
    const CouponLook look{coupon.usable == 1 ? QStringLiteral("assets/c_bg.jpeg") : QStringLiteral("assets/c_bg2.png"),
                          QStringLiteral("到期"), chosen ? QStringLiteral("assets/coupon_sel.png") : QString()};
    auto* card = new CouponCard(coupon, look);
    card->setCursor(Qt::PointingHandCursor);
    connect(card, &CardFrame::pressed, this, [this, index] { emit couponPressed(index); });
    return card;
}

void SlidingCardsView::openCouponSheet(const std::vector<CouponEntity>& coupons, const QString& chosen) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("couponSheet"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 14, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(line(QStringLiteral("优惠券"), 60, Look::text, true));
    layout->addSpacing(12);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
    layout->addWidget(divider);

    auto* list = new QWidget;
    auto* tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(14, 12, 14, 12);
    tiles->setSpacing(10);
    if (coupons.empty()) {
        QLabel* none = line(QStringLiteral("无可用优惠卷"), 50, Look::textMuted);
        none->setObjectName(QStringLiteral("noCoupon"));
        tiles->addWidget(none);
    }
    for (std::size_t index = 0; index < coupons.size(); ++index) {
        const CouponEntity& coupon = coupons[index];
        // A coupon is marked when its memberCouponNo equals chosen; an empty chosen marks none.
        const bool isChosen = !chosen.isEmpty() && QString::fromStdString(coupon.memberCouponNo.value_or("")) == chosen;
        tiles->addWidget(_buildCouponListView(coupon, isChosen, int(index)));
    }
    tiles->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    layout->addWidget(scroll, 1);
    // Opened over this view with heightFraction 0.6, closing on a tap outside or on Escape.
    // _couponSheet is a QPointer, so once the sheet object is destroyed closeCouponSheet finds
    // null and does nothing.
    _couponSheet = BottomSheet::open(this, content, {.heightFraction = 0.6, .tapOutsideCloses = true});
    _couponSheet->setCancelWithEscape(true);
}

void SlidingCardsView::closeCouponSheet() {
    if (_couponSheet) {
        _couponSheet->dismiss();
    }
}

SlidingCardsViewState::SlidingCardsViewState(SlidingCardsView& view, ScreenContext& screens)
    : PaymentState(view, screens), _view(view) {
    // planPressed and payPressed start the selectPlan and doPay coroutines through detach, each
    // with a label; the other three signals call the state directly.
    connect(&view, &SlidingCardsView::planPressed, this, [this](int index) { detach(selectPlan(index), "plan"); });
    connect(&view, &SlidingCardsView::couponRowPressed, this, [this] { _view.openCouponSheet(_coupons, _couponNo); });
    connect(&view, &SlidingCardsView::couponPressed, this, &SlidingCardsViewState::chooseCoupon);
    connect(&view, &SlidingCardsView::payMethodChosen, this, &SlidingCardsViewState::onChange);
    connect(&view, &SlidingCardsView::payPressed, this, [this] { detach(doPay(), "checkout"); });
}

// Worked case: "$9.99/月" gives "$9.99" before the "/". Dropping its first character leaves "9.99",
// and dividing by 30 gives "0.33". Text without a "/" is taken whole. An empty part before the "/"
// or a figure that doesn't parse gives an empty string.
QString SlidingCardsViewState::perDayText(const std::optional<std::string>& monAvgPrice) {
    if (!monAvgPrice) {
        return {};
    }
    // "$9.99/月": the currency symbol, the monthly figure, "/" and a unit.
    const QString monthly = QString::fromStdString(*monAvgPrice).section(u'/', 0, 0);
    const std::optional<Money> perMonth = monthly.isEmpty() ? std::nullopt : Money::parse(QStringView(monthly).mid(1));
    if (!perMonth) {
        return {};
    }
    return u"每天仅需" + perMonth->dividedBy(30).toFixed2() + u"美元";
}

QString SlidingCardsViewState::buildPayButton() const {
    // The service computes the charge; a discount above the price shows as nothing to pay, never below zero.
    const QString amount = (_price - _discount).atLeastZero().toFixed2();
    // With a price of 9.99 and a discount of 2.00 this reads "$7.99 优惠券减$2.00 立即购买"; with no
    // positive discount it reads "$9.99 立即购买".
    const QString discount = _discount.isPositive() ? u" 优惠券减$" + _discount.toFixed2() + u' ' : QStringLiteral(" ");
    return u'$' + amount + discount + u"立即购买";
}

void SlidingCardsViewState::didChangeDependencies() {
    // _appModel is re-read on every call. The first load starts only once, because the flag is
    // cleared before the load starts.
    _appModel = model<AppModel>();
    if (_isFirstLoad) {
        _isFirstLoad = false;
        detach(_firstLoad(), "plan list");
    }
}

void SlidingCardsViewState::_showCached() {
    // A cache that cannot be read is only a missed head start: the fresh load overwrites it.
    try {
        // Plans are read only when cached payment methods exist, the same rule _loadPlans keeps.
        // Both fields are assigned only after both reads succeed, so a throwing read leaves them
        // as they were; the render runs either way.
        std::vector<PayEntity> methods = Prefs::payList.value(app().preferences());
        std::vector<PlanEntity> plans;
        if (!methods.empty()) {
            plans = Prefs::planList.value(app().preferences());
        }
        _payMethods = std::move(methods);
        _plans = std::move(plans);
    } catch (const std::exception& error) {
        qWarning("store cache ignored: %s", error.what());
    }
    _render();
}

QCoro::Task<> SlidingCardsViewState::_firstLoad() {
    QPointer<SlidingCardsViewState> self(this);
    // The loading guard spans the cache, the fetch and the coupon query. self turns null if the
    // state is destroyed during an await, and it is checked after the fetch and before loaded.
    LoadingView::Guard loading(context());
    _showCached();
    const bool ready = co_await run(_loadPlans(), logOnly(QStringLiteral("plan list")), Loading::none);
    if (!self) {
        co_return;
    }
    // Rendered even when the fetch failed, so the cache, or whatever _loadPlans managed to set, is
    // shown.
    _render();
    if (ready) {
        co_await queryCouponList();
    } else {
        toast(QStringLiteral("套餐信息获取失败"));
    }
    if (self) {
        emit loaded();
    }
}

QCoro::Task<> SlidingCardsViewState::_loadPlans() {
    QPointer<SlidingCardsViewState> self(this);
    PlanListResult result = co_await app().planService().plan();
    if (!self) {
        co_return;
    }
    _payMethods = std::move(result.pay);
    // Plans are taken only when there is at least one payment method; otherwise _plans keeps what
    // it held, cached plans included.
    if (!_payMethods.empty()) {
        _plans = std::move(result.meal);
    }
    // Both lists are stored before the first plan is chosen, so a choice that throws still leaves
    // the cache written.
    Prefs::payList.set(app().preferences(), _payMethods);
    Prefs::planList.set(app().preferences(), _plans);
    // A DecodeError thrown here ends the task before _preselectPayMethod runs.
    _selectFirstPlan();
    _preselectPayMethod();
}

// _planNo and _priceText are set before the price is checked, so they hold the first plan's values
// even when it throws.
void SlidingCardsViewState::_selectFirstPlan() {
    if (_plans.empty()) {
        throw DecodeError("no plan to select");
    }
    const PlanEntity& first = _plans.front();
    _planNo = QString::fromStdString(first.setMealNo.value_or(""));
    _priceText = QString::fromStdString(first.salePrice.value_or(""));
    const std::optional<Money> price = Money::parse(_priceText);
    if (!price) {
        throw DecodeError("the first plan's sale price is not a number");
    }
    _price = *price;
}

void SlidingCardsViewState::_preselectPayMethod() {
    // A lone method is chosen whether or not it is marked default. With several methods and none
    // marked, _payCode keeps its earlier value.
    if (_payMethods.size() == 1) {
        _payCode = QString::fromStdString(_payMethods.front().busiCode.value_or(""));
        return;
    }
    // The last method marked as default wins.
    for (const PayEntity& method : _payMethods) {
        if (method.isDefault == 1) {
            _payCode = QString::fromStdString(method.busiCode.value_or(""));
        }
    }
}

QCoro::Task<> SlidingCardsViewState::selectPlan(int index) {
    QPointer<SlidingCardsViewState> self(this);
    // An out-of-range index does nothing, and planSelected is not emitted.
    if (index < 0 || std::size_t(index) >= _plans.size()) {
        co_return;
    }
    LoadingView::Guard loading(context());
    const PlanEntity& plan = _plans[std::size_t(index)];
    _planNo = QString::fromStdString(plan.setMealNo.value_or(""));
    _priceText = QString::fromStdString(plan.salePrice.value_or(""));
    const std::optional<Money> price = Money::parse(_priceText);
    // Redrawn before the coupon query so the highlight moves at once; every card whose number
    // equals _planNo is drawn selected.
    _renderPlans();
    if (!price) {
        // A price that doesn't parse keeps the previous _price and skips the coupon query, so the
        // pay button keeps its old amount.
        toast(QStringLiteral("[网络错误]优惠券获取失败"));
    } else {
        _price = *price;
        co_await queryCouponList();
    }
    if (self) {
        emit planSelected();
    }
}

void SlidingCardsViewState::_resetCoupon() {
    _couponNo.clear();
    _couponLabel = QStringLiteral("暂无可用优惠券");
    _discount = Money();
}

QCoro::Task<> SlidingCardsViewState::queryCouponList() {
    QPointer<SlidingCardsViewState> self(this);
    // Reset and redrawn first, so while the answer is awaited the button shows the full price and
    // the row shows the no-coupon label.
    _resetCoupon();
    _renderCoupon();
    // Applied only once the whole answer has been read: a bad answer or a refusal leaves the reset selection.
    const std::optional<std::optional<PaymentModel::Coupons>> found =
        co_await run(_payments().coupons(_planNo), QStringLiteral("更新失败"), Loading::none);
    if (!self || !found) {
        co_return;
    }
    if (const std::optional<PaymentModel::Coupons>& coupons = *found) {
        _coupons = coupons->list;
        _couponNo = coupons->couponNo;
        // The label changes only when the service chose a coupon; otherwise the reset label stays,
        // while the list and the discount still come from the answer.
        if (!coupons->couponNo.isEmpty()) {
            _couponLabel = u"$ " + coupons->amount;
        }
        _discount = coupons->discount;
    }
    _renderCoupon();
}

void SlidingCardsViewState::onChange(const QString& busiCode) {
    // Storing the code and then re-checking keeps the radio for this code checked, however the
    // clicked radio toggled.
    _payCode = busiCode;
    _view.checkPayMethod(_payCode);
}

void SlidingCardsViewState::chooseCoupon(int index) {
    // Indices come from the sheet built from _coupons; presses out of range are ignored.
    if (index < 0 || std::size_t(index) >= _coupons.size()) {
        return;
    }
    const CouponEntity& coupon = _coupons[std::size_t(index)];
    // An unusable coupon only shows a toast: the sheet stays open and the selection is unchanged.
    if (coupon.usable != 1) {
        toast(QStringLiteral("此套餐不可使用该优惠券"));
        return;
    }
    const QString amount = QString::fromStdString(coupon.amount.value_or(""));
    _couponNo = QString::fromStdString(coupon.memberCouponNo.value_or(""));
    _couponLabel = u'$' + amount;
    // An amount that doesn't parse counts as no discount, while the label still shows the raw
    // amount.
    _discount = Money::parse(amount).value_or(Money());
    _view.closeCouponSheet();
    _renderCoupon();
}

QCoro::Task<> SlidingCardsViewState::doPay() {
    QPointer<SlidingCardsViewState> self(this);
    // A press while an order is running returns without payFinished. _paying is cleared only after
    // run finishes and only while the state still exists.
    if (_paying) {
        co_return;
    }
    // Without a chosen method nothing is ordered, but payFinished still marks the press as done.
    if (_payCode.isEmpty()) {
        toast(QStringLiteral("未选择支付方式"));
        emit payFinished();
        co_return;
    }
    LoadingView::Guard loading(context());
    _paying = true;
    // Given to reportOr with a fallback message; it shows the refusal text it receives as a toast.
    auto refused = [this](const QString& refusal) {
        toast(refusal);
    };
    co_await run(_order(), reportOr(QStringLiteral("订单创建失败"), refused), Loading::none);
    if (!self) {
        co_return;
    }
    _paying = false;
    emit payFinished();
}

QCoro::Task<> SlidingCardsViewState::_order() {
    QPointer<SlidingCardsViewState> self(this);
    if (_appModel && _appModel->connected()) {
        // The payment page must not open through the tunnel that is about to change.
        toast(QStringLiteral("正在断开连接，以便完成支付"), false);
        // Awaited in full before ordering; if the state is destroyed meanwhile, no order is sent.
        co_await _appModel->togglePowerButton();
        if (!self) {
            co_return;
        }
    }
    // Emitted just before the order request, after any disconnect.
    emit orderRequested();
    const OrderRecord order = co_await _payments().order(_payCode, _planNo, _couponNo);
    if (self) {
        // The payment page opens only while the state exists, using the order number and address
        // from the service's answer.
        _openPaymentPage(order.orderNo, order.payUrl);
    }
}

QCoro::Task<> SlidingCardsViewState::queryOrder() {
    QPointer<SlidingCardsViewState> self(this);
    // An order that used a coupon takes it off the list: the selection starts again.
    co_await queryCouponList();
    // When self is null the && stops before _checkPaid is awaited; orderQueried fires only when
    // _checkPaid yields true.
    if (self && co_await _checkPaid()) {
        emit orderQueried();
    }
}

void SlidingCardsViewState::_render() {
    _renderPlans();
    QList<SlidingCardsView::PayRow> rows;
    for (const PayEntity& method : _payMethods) {
        // Rows follow _payMethods order. An isDefault equal to 1 sets the highlight, and a missing
        // icon or code becomes an empty string.
        rows << SlidingCardsView::PayRow{QString::fromStdString(method.name),
                                         QString::fromStdString(method.iconUrl.value_or("")),
                                         QString::fromStdString(method.busiCode.value_or("")), method.isDefault == 1};
    }
    _view.showPayMethods(rows, _payCode);
    _renderCoupon();
}

void SlidingCardsViewState::_renderPlans() {
    QList<SlidingCardsView::PlanCard> cards;
    for (const PlanEntity& plan : _plans) {
        const QString number = QString::fromStdString(plan.setMealNo.value_or(""));
        // Missing numbers and prices become empty strings; the selected flag compares each plan's
        // number with _planNo.
        cards << SlidingCardsView::PlanCard{QString::fromStdString(plan.name), perDayText(plan.monAvgPrice),
                                            QString::fromStdString(plan.price.value_or("")),
                                            QString::fromStdString(plan.salePrice.value_or("")), number == _planNo};
    }
    _view.showPlans(cards);
}

void SlidingCardsViewState::_renderCoupon() {
    // With no payment method, the coupon row and the pay button stay hidden, though their text is
    // still refreshed.
    const bool canPay = !_payMethods.empty();
    _view.showCouponRow(canPay, _couponLabel);
    _view.showPayButton(canPay, buildPayButton());
}
