// The plan screen's view and its logic: plan cards, the coupon row and sheet, the payment methods, the pay button,
// checkout and the payment question. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "core/api/coupon_entity.h"
#include "core/api/pay_entity.h"
#include "core/api/plan_entity.h"
#include "core/store/money.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/store/payment_state.h"
#include "ui/kit/screen_context.h"

class PictureLoader;
class AppModel;

class CardFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class SlidingCardsViewState;

class SlidingCardsView : public QWidget {
    Q_OBJECT
public:
    // What one plan card shows; an empty per-day line is left out.
    struct PlanCard {
        QString name;
        QString perDay;
        QString price;
        QString salePrice;
        bool selected = false;
    };
    // One payment method's row.
    struct PayRow {
        QString name;
        QString iconUrl;
        QString busiCode;
        bool highlighted = false;
    };

    static constexpr int planColumns = 3;

    explicit SlidingCardsView(ScreenContext& screens, QWidget* parent = nullptr);

    SlidingCardsViewState* state() const { return _state; }

    void showPlans(const QList<PlanCard>& cards);
    // Both only while there is a payment method.
    void showCouponRow(bool visible, const QString& label);
    void showPayButton(bool visible, const QString& text);
    void showPayMethods(const QList<PayRow>& rows, const QString& payCode);
    void checkPayMethod(const QString& payCode);
    // The sheet of coupons; `chosen` is marked.
    void openCouponSheet(const std::vector<CouponEntity>& coupons, const QString& chosen);
    void closeCouponSheet();

    QList<CardFrame*> planCards() const;
    QWidget* couponRow() const { return _couponRow; }
    QLabel* couponLabel() const { return _couponLabel; }
    QList<QRadioButton*> payRadios() const;
    QPushButton* payButton() const { return _payButton; }
    BottomSheet* couponSheet() const { return _couponSheet; }

signals:
    void planPressed(int index);
    void couponRowPressed();
    void couponPressed(int index);
    void payMethodChosen(const QString& busiCode);
    void payPressed();

private:
    CardFrame* _buildPlanItem(const PlanCard& card, int index);
    QWidget* _buildListView(const PayRow& row);
    QWidget* _buildCouponListView(const CouponEntity& coupon, bool chosen, int index);

    PictureLoader& _pictures;
    SlidingCardsViewState* _state = nullptr;
    QGridLayout* _plans = nullptr;
    QWidget* _couponRow = nullptr;
    QLabel* _couponLabel = nullptr;
    QLabel* _payHeading = nullptr;
    QVBoxLayout* _payRows = nullptr;
    QPushButton* _payButton = nullptr;
    QPointer<BottomSheet> _couponSheet;
};

class SlidingCardsViewState : public PaymentState {
    Q_OBJECT
public:
    explicit SlidingCardsViewState(SlidingCardsView& view, ScreenContext& screens);

    // "每天仅需" + the monthly average / 30 + "美元"; empty when the text has no monthly figure that parses.
    static QString perDayText(const std::optional<std::string>& monAvgPrice);

    const std::vector<PlanEntity>& plans() const { return _plans; }
    const std::vector<PayEntity>& payMethods() const { return _payMethods; }
    const std::vector<CouponEntity>& coupons() const { return _coupons; }
    QString selectedPlanNo() const { return _planNo; }
    QString payCode() const { return _payCode; }
    QString couponNo() const { return _couponNo; }
    QString couponLabel() const { return _couponLabel; }
    bool isPaying() const { return _paying; }
    // The pay button's text: "$" + the amount to pay, the discount when there is one, "立即购买".
    QString buildPayButton() const;

    QCoro::Task<> selectPlan(int index);
    QCoro::Task<> queryCouponList();
    void onChange(const QString& busiCode);
    void chooseCoupon(int index);
    QCoro::Task<> doPay();
    QCoro::Task<> queryOrder() override;

signals:
    // The opening load has run its course.
    void loaded();
    // A plan tap has run its course.
    void planSelected();
    // The order request is about to be sent.
    void orderRequested();
    // A press of the pay button has run its course.
    void payFinished();

protected:
    void didChangeDependencies() override;

private:
    QCoro::Task<> _firstLoad();
    void _showCached();
    // The fresh plan list and payment methods, stored for the next visit, with the first plan chosen.
    QCoro::Task<> _loadPlans();
    // Disconnects when connected, then orders the chosen plan and opens its payment page.
    QCoro::Task<> _order();
    void _selectFirstPlan();
    void _preselectPayMethod();
    void _resetCoupon();
    void _render();
    void _renderPlans();
    void _renderCoupon();

    SlidingCardsView& _view;
    AppModel* _appModel = nullptr;
    std::vector<PlanEntity> _plans;
    std::vector<PayEntity> _payMethods;
    std::vector<CouponEntity> _coupons;
    QString _planNo;
    QString _priceText = QStringLiteral("0.00");
    Money _price;
    QString _payCode;
    QString _couponNo;
    QString _couponLabel = QStringLiteral("无可用优惠券");
    Money _discount;
    bool _paying = false;
    bool _isFirstLoad = true;
};
