// The store screens against the local service: plans and checkout, the order list, the coupon list and the
// invitation screen, with the system browser replaced by its stand-in.
#include "core/api/http_util.h"
#include "core/api/plan_service.h"
#include "core/api/record_json.h"
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/prefs/preferences.h"
#include "shell/routers.h"
#include "support/browser_catcher.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/account/user_center.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/navigation.h"
#include "ui/kit/web_panel.h"
#include "ui/store/card_frame.h"
#include "ui/store/coupon_card.h"
#include "ui/store/freeuse_page.h"
#include "ui/store/my_coupon_page.h"
#include "ui/store/my_order_page.h"
#include "ui/store/plan_page.h"
#include "ui/store/sign_page.h"
#include "ui/store/sliding_cards.h"

#include <QClipboard>
#include <QFileInfo>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QToolButton>

using namespace screentest;

namespace {

// The default account for Store. It has orders and coupons to show, while the guest account used
// by some tests has neither.
const char* const demoEmail = "demo@quorine.dev";
const char* const demoPassword = "quorine-demo";

// The service at a fresh start, logged in as `email`, with the home screen settled under the store screens.
struct Store {
    // Held by reference, so the context passed to the constructor must outlive this Store.
    ScreenContext& screens;
    AppContext& app;
    // Members are built in declaration order, so `service` starts after the references are bound.
    // Its data lasts only as long as this Store.
    LocalService service;
    // Stays empty until start(), so a test can reshape the service data and the preferences before
    // any screen loads them.
    std::unique_ptr<ScreenWindow> screen;

    explicit Store(ScreenContext& context, const char* email = demoEmail, const char* password = demoPassword)
        : screens(context), app(context.app), service(context.app) {
        // Logging in happens here, before any data shaping, so that SQL and preference changes
        // made afterwards apply to the logged-in account.
        logIn(app, email, password);
    }
    // After shaping the demo data: the window and its home screen.
    void start() {
        // Only called after the test has shaped the data: the window, its home screen and the
        // login state come up from that data.
        screen = std::make_unique<ScreenWindow>(screens);
        screen->settleHome();
        // The UserModel may report the login only after home has settled, so this waits for it
        // rather than checking once.
        QTRY_VERIFY(screen->model<UserModel>().hasLogin());
    }
    // Opens a route and waits for its opening load; the spy is there before the page can load anything.
    template <typename Page, typename State>
    Page* openLoaded(const QString& path, State* (*stateOf)(Page*), void (State::*loaded)()) {
        // qobject_cast gives null when the route builds nothing or some other page type. In that
        // case nothing is pushed and the caller's QVERIFY fails.
        auto* page = qobject_cast<Page*>(screens.navigation.build(path));
        if (page == nullptr) {
            return nullptr;
        }
        // Made before the push, so a load that finishes at once is still counted.
        QSignalSpy done(stateOf(page), loaded);
        screen->navigator()->push(page);
        // Null when the load does not settle in time, so a slow or failed load fails the caller's
        // QVERIFY.
        return settled(done) ? page : nullptr;
    }
    SlidingCardsView* openPlans() {
        PlanPage* page = openLoaded<PlanPage, SlidingCardsViewState>(
            QStringLiteral("/plan"), [](PlanPage* plans) { return plans->view()->state(); },
            &SlidingCardsViewState::loaded);
        // Callers work with the plans view, not the page, so a failed open surfaces as a null
        // view.
        return page ? page->view() : nullptr;
    }
    MyOrderPage* openOrders() {
        return openLoaded<MyOrderPage, MyOrderPageState>(
            QStringLiteral("/myOrder"), [](MyOrderPage* orders) { return orders->state(); }, &MyOrderPageState::loaded);
    }
    MyCouponPage* openCoupons() {
        return openLoaded<MyCouponPage, MyCouponPageState>(
            QStringLiteral("/myCoupon"), [](MyCouponPage* coupons) { return coupons->state(); },
            &MyCouponPageState::loaded);
    }
};

// The orders the demo user holds, as the service lists them.
std::vector<MyOrderEntity> serviceOrders(AppContext& app) {
    // Asks the service directly, not the screens, so checks see what the service actually stored.
    return await(app.planService().orderList());
}

// The pay button pressed and run to its end.
void pressPay(SlidingCardsView* view) {
    // The spy exists before the click, so a payFinished sent during click() is still caught.
    QSignalSpy done(view->state(), &SlidingCardsViewState::payFinished);
    view->payButton()->click();
    QVERIFY(settled(done));
}

// What the user does on the payment page in the browser: open it, press "确认支付".
void payInTheBrowser(const AppContext& app, const QUrl& page) {
    QNetworkAccessManager network;
    // A separate QNetworkAccessManager, set up the same way the app sets up its own, so the
    // request reaches the local service as the app's requests would.
    app.networks().prepare(network);
    const QNetworkRequest request(page);
    std::unique_ptr<QNetworkReply> shown(network.get(request));
    QTRY_VERIFY_WITH_TIMEOUT(shown->isFinished(), 10000);
    QCOMPARE(shown->error(), QNetworkReply::NoError);
    // The GET must show the payment page, recognised by its confirm label, before the POST to the
    // same address pays the order.
    QVERIFY(QString::fromUtf8(shown->readAll()).contains(QStringLiteral("确认支付")));
    // An empty POST to the page's own address is what pays the order. After it the service lists
    // the order in state 3.
    std::unique_ptr<QNetworkReply> paid(network.post(request, QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(paid->isFinished(), 10000);
    QCOMPARE(paid->error(), QNetworkReply::NoError);
}

// Gives null unless exactly one ConfirmDialog is open, so both no dialog and two dialogs count as
// "no question".
ConfirmDialog* paidQuestion(ScreenWindow& screen) {
    const QList<ConfirmDialog*> dialogs = screen.overlaysWith<ConfirmDialog>();
    return dialogs.size() == 1 ? dialogs.front() : nullptr;
}

// Lists the corner picture of each card in order. A card without a stamp adds an empty string.
QStringList stampsOf(const QList<CardFrame*>& cards) {
    QStringList stamps;
    for (const CardFrame* card : cards) {
        stamps << card->cornerPicture();
    }
    return stamps;
}

} // namespace

class StoreTest : public screentest::ScreenTest {
    Q_OBJECT

private slots:
    // Each row is SQL value tuples of (name, icon path, busi code, is_default). A single method is
    // preselected even when unmarked. With two marked, the later one wins. With none marked,
    // nothing is chosen.
    void onePaymentMethodIsPreselected_data() {
        QTest::addColumn<QString>("methods");
        QTest::addColumn<QString>("preselected");
        QTest::newRow("one, not marked") << QStringLiteral("('支付宝', '/p/a.svg', 'ALIPAY', 0)")
                                         << QStringLiteral("ALIPAY");
        QTest::newRow("two marked: the later") << QStringLiteral("('支付宝', '/p/a.svg', 'ALIPAY', 1), "
                                                                 "('微信支付', '/p/w.svg', 'WECHAT', 1)")
                                               << QStringLiteral("WECHAT");
        QTest::newRow("two, none marked") << QStringLiteral("('支付宝', '/p/a.svg', 'ALIPAY', 0), "
                                                            "('微信支付', '/p/w.svg', 'WECHAT', 0)")
                                          << QString();
    }

    void onePaymentMethodIsPreselected() {
        QFETCH(QString, methods);
        QFETCH(QString, preselected);
        Store store(screens());
        // Every payment method is replaced before start(), so the first load of the plans sees
        // only these rows.
        store.service.sql(u"DELETE FROM pay_methods; INSERT INTO pay_methods (name, icon_path, busi_code, is_default) "
                          u"VALUES " +
                          methods + u';');
        store.start();
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        QCOMPARE(view->state()->payCode(), preselected);
        QStringList checked;
        // The radios' own checked state must agree with payCode(), read through each radio's
        // busiCode property.
        for (QRadioButton* radio : view->payRadios()) {
            if (radio->isChecked()) {
                checked << radio->property("busiCode").toString();
            }
        }
        QCOMPARE(checked, preselected.isEmpty() ? QStringList() : QStringList{preselected});
        if (preselected.isEmpty()) {
            // Toasts from startup are cleared so that only the pay button's message is compared.
            store.screen->toasts.clear();
            pressPay(view);
            QCOMPARE(store.screen->toasts.messages, QStringList{QStringLiteral("未选择支付方式")});
            // With no method chosen, pressing pay must not create an order at the service.
            QVERIFY(serviceOrders(app()).empty());
            // Choosing one makes the button work.
            view->payRadios().front()->click();
            QCOMPARE(view->state()->payCode(), QStringLiteral("ALIPAY"));
        }
    }

    void noPaymentMethodKeepsThePlansAndHidesCheckout() {
        Store store(screens());
        store.start();
        // The first visit fills the plan cache with three plans and shows the checkout controls.
        SlidingCardsView* first = store.openPlans();
        QVERIFY(first);
        QCOMPARE(first->planCards().size(), 3);
        QVERIFY(first->couponRow()->isVisible() && first->payButton()->isVisible());
        // Popped so that the second openPlans builds a new page, not the one already loaded.
        store.screen->navigator()->pop();

        // Every payment method and one of the three plans are removed before the second visit.
        store.service.sql(QStringLiteral("DELETE FROM pay_methods; DELETE FROM plans WHERE set_meal_no = 'SM-YEAR';"));
        store.screen->toasts.clear();
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        // The plans of the last load stay; there is nothing to pay with.
        QCOMPARE(view->state()->plans().size(), std::size_t(3));
        QCOMPARE(view->planCards().size(), 3);
        QVERIFY(view->payRadios().isEmpty());
        QVERIFY(!view->couponRow()->isVisible());
        QVERIFY(!view->payButton()->isVisible());
        // The missing payment methods produce no toast.
        QCOMPARE(store.screen->toasts.messages, QStringList());
        // The stored payment list is emptied, so the empty result reaches the cache even though
        // the plans do not change.
        QVERIFY(Prefs::payList.value(preferences()).empty());
    }

    void anUnreadableCacheIsReplacedByTheFreshLoad_data() {
        // `payList` is the raw text placed in the payment cache. A null `planList` leaves the plan
        // cache untouched.
        QTest::addColumn<QString>("payList");
        QTest::addColumn<QString>("planList");
        QTest::newRow("payment methods not JSON") << QStringLiteral("{not json") << QString();
        QTest::newRow("payment method not a text") << QStringLiteral("[42]") << QString();
        // A JSON array holding one JSON text, whose object lacks a name.
        QTest::newRow("payment method without a name") << QStringLiteral("[\"{\\\"id\\\": 1}\"]") << QString();
        // The payment cache is readable here, so only the plan cache, whose text holds an empty
        // array, is bad.
        QTest::newRow("plans unreadable")
            << QStringLiteral("[\"{\\\"id\\\": 1, \\\"name\\\": \\\"x\\\"}\"]") << QStringLiteral("[\"[]\"]");
    }

    void anUnreadableCacheIsReplacedByTheFreshLoad() {
        QFETCH(QString, payList);
        QFETCH(QString, planList);
        Store store(screens());
        // Written after Store is built but before start(), so the first load reads these caches.
        preferences().setString(PrefKeys::payList, payList);
        // isNull(), not isEmpty(): only the rows that give a value write the plan cache.
        if (!planList.isNull()) {
            preferences().setString(PrefKeys::planList, planList);
        }
        store.start();
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        QCOMPARE(store.screen->toasts.messages, QStringList());
        QCOMPARE(view->planCards().size(), 3);
        QCOMPARE(view->state()->payCode(), QStringLiteral("ALIPAY"));
        // Both caches now read back, each plan with its number.
        QCOMPARE(Prefs::payList.value(preferences()), view->state()->payMethods());
        const std::vector<PlanEntity> plans = Prefs::planList.value(preferences());
        QCOMPARE(plans, view->state()->plans());
        // The monthly plan comes first in the service's list, and its number survives the round
        // trip through the cache.
        QCOMPARE(plans.front().setMealNo, std::optional<std::string>("SM-MONTH"));
        // The payment methods alone, each as JSON text inside a JSON array.
        const auto stored = nlohmann::ordered_json::parse((*preferences().getString(PrefKeys::payList)).toStdString());
        QCOMPARE(stored.size(), std::size_t(2));
        QVERIFY(stored[0].is_string());
        // Each element is the dump of toMap for the same method, in the same order as the state
        // holds them.
        QCOMPARE(stored[0].get<std::string>(), toMap(view->state()->payMethods().front()).dump());
    }

    void couponLabelsAndThePayButton() {
        Store store(screens());
        // A 12.00 plan; the new-user coupon is worth 2.50 and is the service's default.
        store.service.sql(QStringLiteral("UPDATE plans SET sale_price_cents = 1200 WHERE set_meal_no = 'SM-MONTH'; "
                                         "UPDATE coupons SET amount_cents = 250 WHERE coupon_no = 'CP-NEW2';"));
        store.start();
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        QCOMPARE(view->state()->selectedPlanNo(), QStringLiteral("SM-MONTH"));
        // The default coupon's label carries a space after "$", while the label after a pick from
        // the sheet, checked further down, does not.
        QCOMPARE(view->couponLabel()->text(), QStringLiteral("$ 2.50"));
        QCOMPARE(view->payButton()->text(), QStringLiteral("$9.50 优惠券减$2.50 立即购买"));
        // A perDay line is shown on the first card.
        QVERIFY(view->planCards().front()->findChild<QLabel*>(QStringLiteral("perDay")) != nullptr);

        // The sheet: the quarterly coupon does not fit this plan and the sheet stays; the new-user one does.
        QTest::mouseClick(view->couponRow(), Qt::LeftButton);
        QVERIFY(view->couponSheet() != nullptr);
        const QList<CouponCard*> tiles = view->couponSheet()->findChildren<CouponCard*>();
        // Two tiles: the new-user coupon first, stamped as selected, then the quarterly one with
        // no stamp.
        QCOMPARE(tiles.size(), 2);
        // The sheet has risen and laid its tiles out.
        QTRY_VERIFY(tiles[1]->isVisible() && tiles[1]->height() > 20);
        QCOMPARE(stampsOf({tiles[0], tiles[1]}), (QStringList{QStringLiteral("assets/coupon_sel.png"), QString()}));
        store.screen->toasts.clear();
        QTest::mouseClick(tiles[1], Qt::LeftButton);
        // A coupon that does not fit the plan gives a toast and leaves the sheet open.
        QCOMPARE(store.screen->toasts.messages, QStringList{QStringLiteral("此套餐不可使用该优惠券")});
        QVERIFY(view->couponSheet() != nullptr);
        QTest::mouseClick(tiles[0], Qt::LeftButton);
        // The sheet closes asynchronously once a fitting coupon is chosen.
        QTRY_VERIFY(view->couponSheet() == nullptr);
        QCOMPARE(view->couponLabel()->text(), QStringLiteral("$2.50"));
        QCOMPARE(view->payButton()->text(), QStringLiteral("$9.50 优惠券减$2.50 立即购买"));

        // A plan for which the service finds no coupon that fits (it now charges 1.00 for it; the card still
        // shows the price it was listed with): no discount, a single space before "立即购买".
        store.service.sql(QStringLiteral("UPDATE plans SET sale_price_cents = 100 WHERE set_meal_no = 'SM-QUARTER';"));
        // planSelected marks the end of the selection round, including the coupon lookup.
        QSignalSpy selected(view->state(), &SlidingCardsViewState::planSelected);
        QTest::mouseClick(view->planCards()[1], Qt::LeftButton);
        QVERIFY(settled(selected));
        QCOMPARE(view->state()->selectedPlanNo(), QStringLiteral("SM-QUARTER"));
        QCOMPARE(view->couponLabel()->text(), QStringLiteral("暂无可用优惠券"));
        QCOMPARE(view->payButton()->text(), QStringLiteral("$26.99 立即购买"));
        QVERIFY(view->planCards()[1]->property("selected").toBool());
    }

    void theDiscountNeverMakesTheAmountNegative() {
        Store store(screens());
        // The new-user coupon, which takes $2.00 off here, now has no threshold, so it applies to
        // a $1.00 plan. 1.00 − 2.00 would be negative, so the button shows $0.00 while still
        // naming the full $2.00 discount.
        store.service.sql(QStringLiteral("UPDATE plans SET sale_price_cents = 100 WHERE set_meal_no = 'SM-MONTH'; "
                                         "UPDATE coupons SET threshold_cents = 0 WHERE coupon_no = 'CP-NEW2';"));
        store.start();
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        QCOMPARE(view->payButton()->text(), QStringLiteral("$0.00 优惠券减$2.00 立即购买"));
    }

    void aPlanWithoutAMonthlyFigureHasNoPerDayLine() {
        Store store(screens());
        // A monthly figure that holds no number leaves that card without a perDay label; the other
        // cards are unaffected and no toast is shown.
        store.service.sql(QStringLiteral("UPDATE plans SET mon_avg_price = '$abc/月' WHERE set_meal_no = 'SM-MONTH';"));
        store.start();
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        QCOMPARE(view->planCards().size(), 3);
        QVERIFY(view->planCards()[0]->findChild<QLabel*>(QStringLiteral("perDay")) == nullptr);
        QCOMPARE(view->planCards()[1]->findChild<QLabel*>(QStringLiteral("perDay"))->text(),
                 QStringLiteral("每天仅需0.30美元"));
        QCOMPARE(store.screen->toasts.messages, QStringList());
    }

    void theOrderQueryRefreshesTheUserOnlyWhenPaid_data() {
        // false answers the question with its cancel button while the order is still in state 1.
        // true pays in the browser first and then confirms.
        QTest::addColumn<bool>("payFirst");
        QTest::newRow("not paid (state 1)") << false;
        QTest::newRow("paid (state 3)") << true;
    }

    // The whole purchase: the order, its page in the browser, "确定", and the new expiry in the user centre.
    void theOrderQueryRefreshesTheUserOnlyWhenPaid() {
        QFETCH(bool, payFirst);
        Store store(screens());
        store.start();
        UserModel& users = store.screen->model<UserModel>();
        // The spy is made before setUserInfo, so the changed signal from storing the fresh record
        // is caught.
        QSignalSpy recordStored(&users, &UserModel::changed);
        users.setUserInfo(await(app().userService().getUserInfo()));
        QVERIFY(settled(recordStored));
        // The user centre is opened beneath the plans, so popping the plans later returns to it.
        // Its expiry text is the baseline.
        auto* centre = store.screen->open<UserCenter>(QStringLiteral("/userCenter"));
        QTRY_VERIFY(centre->showsLoggedIn());
        const QString expiryBefore = centre->membershipLabel()->text();

        // The catcher exists before the pay button, so the payment page goes to it.
        BrowserCatcher browser;
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        const QString defaultCoupon = view->state()->couponNo();
        QVERIFY(!defaultCoupon.isEmpty());
        pressPay(view);
        QCOMPARE(browser.opened.size(), 1);
        const std::vector<MyOrderEntity> orders = serviceOrders(app());
        QCOMPARE(orders.size(), std::size_t(1));
        QCOMPARE(view->state()->orderNo(), QString::fromStdString(orders.front().orderNo));
        // The page opened is the service's base address followed by the order's payUrl.
        QCOMPARE(browser.opened.front(), QUrl(store.service.baseUrl() + QString::fromStdString(orders.front().payUrl)));
        QCOMPARE(orders.front().state, 1);
        ConfirmDialog* question = paidQuestion(*store.screen);
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
                 QStringLiteral("确认已经支付成功？"));

        if (payFirst) {
            // The order is paid at the service before the question is answered, so the answer only
            // decides how the query is started.
            payInTheBrowser(app(), browser.opened.front());
        }
        store.screen->toasts.clear();
        QSignalSpy userChanged(&users, &UserModel::changed);
        // orderQueried is declared on PaymentState and is used with both the plans view's state
        // and the order page's state.
        QSignalSpy queried(view->state(), &PaymentState::orderQueried);
        (payFirst ? question->confirmButton() : question->cancelButton())->click();
        QVERIFY(settled(queried));
        QTRY_VERIFY(paidQuestion(*store.screen) == nullptr);
        // The coupon went with the order: the selection was taken again.
        QVERIFY(view->state()->couponNo() != defaultCoupon);
        if (!payFirst) {
            QCOMPARE(store.screen->toasts.messages, QStringList{QStringLiteral("支付未成功，如有疑问，请联系客服")});
            // An unpaid order must not touch the user record.
            QCOMPARE(userChanged.count(), 0);
            return;
        }
        QCOMPARE(store.screen->toasts.messages, QStringList{QStringLiteral("支付成功")});
        QVERIFY(settled(userChanged));
        store.screen->navigator()->pop();
        // Popping the plans must leave the user centre on top before its label is read.
        QTRY_COMPARE(store.screen->top<UserCenter>(), centre);
        // The new expiry arrives through the UserModel, so the label is polled until it differs
        // from the baseline.
        QTRY_VERIFY(centre->membershipLabel()->text() != expiryBefore);
        QVERIFY(centre->membershipLabel()->text().startsWith(QStringLiteral("会员到期：")));
        QCOMPARE(serviceOrders(app()).front().state, 3);
    }

    void aRefusedOrderShowsTheServicesMessage() {
        Store store(screens());
        store.start();
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        BrowserCatcher browser;
        // The chosen coupon is gone by the time the order is placed.
        store.service.sql(QStringLiteral("UPDATE member_coupons SET state = 3;"));
        store.screen->toasts.clear();
        pressPay(view);
        QCOMPARE(store.screen->toasts.messages, QStringList{QStringLiteral("优惠券不可用")});
        QVERIFY(browser.opened.isEmpty());
        QVERIFY(paidQuestion(*store.screen) == nullptr);
        // After the refusal the state is no longer paying.
        QVERIFY(!view->state()->isPaying());
    }

    void payingWhileConnectedDisconnectsBeforeTheOrder() {
        // Skipped when the engine library is missing next to the test binary.
        if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/libveskel.so"))) {
            QSKIP("the engine is not part of this build");
        }
        QTcpServer socksPort;
        // The port is only probed: if it can be listened on, it is closed again at once so the
        // engine can take it.
        if (!socksPort.listen(QHostAddress::LocalHost, 7890)) {
            QSKIP("127.0.0.1:7890 is in use (an engine is running)");
        }
        socksPort.close();
        Store store(screens());
        store.start();
        AppModel& app = store.screen->model<AppModel>();
        QVERIFY(await(store.screen->model<ServerModel>().getServerList()));
        // Turns the connection on and expects the call to report AppModel::done.
        QCOMPARE(await(app.togglePowerButton()), int(AppModel::done));
        QVERIFY(app.connected());
        SlidingCardsView* view = store.openPlans();
        QVERIFY(view);
        BrowserCatcher browser;
        std::optional<bool> connectedAtOrder;
        // Records, at the moment the order is requested, whether the app is still connected or
        // collecting. The expected false means disconnecting finishes before the order.
        connect(view->state(), &SlidingCardsViewState::orderRequested, this,
                [&] { connectedAtOrder = app.connected() || app.isCollecting(); });
        store.screen->toasts.clear();
        pressPay(view);
        QCOMPARE(connectedAtOrder, std::optional<bool>(false));
        // Only the first toast is compared, since more may follow once the order is placed.
        QCOMPARE(store.screen->toasts.messages.front(), QStringLiteral("正在断开连接，以便完成支付"));
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(serviceOrders(store.app).size(), std::size_t(1));
    }

    void orderCardsShowTheirState_data() {
        // Maps each order state to its corner stamp, to whether cancel and continue buttons exist,
        // and to whether a pay time is shown. States 0 and 6 get the paid stamp, yet without a pay
        // time.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<bool>("payTime");
        QTest::newRow("1 awaiting payment") << 1 << QStringLiteral("assets/order_1.png") << true << false;
        QTest::newRow("2 payment page opened") << 2 << QStringLiteral("assets/order_1.png") << true << false;
        QTest::newRow("3 paid") << 3 << QStringLiteral("assets/order_3.png") << false << true;
        QTest::newRow("4 cancelled") << 4 << QStringLiteral("assets/order_2.png") << false << false;
        QTest::newRow("5") << 5 << QStringLiteral("assets/order_2.png") << false << false;
        QTest::newRow("0") << 0 << QStringLiteral("assets/order_3.png") << false << false;
        QTest::newRow("6") << 6 << QStringLiteral("assets/order_3.png") << false << false;
    }

    void orderCardsShowTheirState() {
        QFETCH(int, state);
        QFETCH(QString, stamp);
        QFETCH(bool, actions);
        QFETCH(bool, payTime);
        Store store(screens());
        // One monthly-plan order of 999 cents, shown as $9.99, in the given state. paid_at is set
        // in every row, so a pay time that appears only for state 3 follows the state, not the
        // column.
        store.service.sql(
            QStringLiteral(
                "INSERT INTO orders (order_no, user_id, plan_id, busi_code, member_coupon_no, amount_cents, state, "
                "pay_token, created_at, paid_at) SELECT 'QO-TEST-1', u.id, p.id, 'ALIPAY', '', 999, %1, "
                "'0123456789abcdef0123456789abcdef', 1700000000, 1700000600 FROM users u, plans p "
                "WHERE u.email = 'demo@quorine.dev' AND p.set_meal_no = 'SM-MONTH';")
                .arg(state));
        store.start();
        MyOrderPage* page = store.openOrders();
        QVERIFY(page);
        const QList<CardFrame*> cards = page->cards();
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.front()->cornerPicture(), stamp);
        QCOMPARE(cards.front()->findChild<QPushButton*>(QStringLiteral("cancelButton")) != nullptr, actions);
        QCOMPARE(cards.front()->findChild<QPushButton*>(QStringLiteral("continueButton")) != nullptr, actions);
        QCOMPARE(cards.front()->findChild<QWidget*>(QStringLiteral("payTime")) != nullptr, payTime);
        QCOMPARE(cards.front()->findChild<QLabel*>(QStringLiteral("orderAmount"))->text(), QStringLiteral("$9.99"));

        // "复制" puts the number on the clipboard.
        cards.front()->findChild<QPushButton*>(QStringLiteral("copyButton"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("QO-TEST-1"));
        QCOMPARE(store.screen->toasts.messages, QStringList{QStringLiteral("复制成功")});
    }

    void noOrdersShowsTheEmptyText() {
        Store store(screens(), "guest@quorine.dev", "quorine-guest");
        store.start();
        MyOrderPage* page = store.openOrders();
        QVERIFY(page);
        QVERIFY(page->cards().isEmpty());
        QVERIFY(page->emptyLabel()->isVisible());
        QCOMPARE(page->emptyLabel()->text(), QStringLiteral("暂无订单记录"));
    }

    void cancellingReloadsTheList_data() {
        // When true, the order is cancelled at the service before the click, so the cancel is
        // refused and shown as an error toast.
        QTest::addColumn<bool>("cancelledElsewhere");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("isError");
        QTest::newRow("accepted") << false << QStringLiteral("取消支付成功") << false;
        QTest::newRow("refused") << true << QStringLiteral("订单无法取消") << true;
    }

    void cancellingReloadsTheList() {
        QFETCH(bool, cancelledElsewhere);
        QFETCH(QString, toast);
        QFETCH(bool, isError);
        Store store(screens());
        // Bought through the service before start(), so the list's first load already holds the
        // order awaiting payment.
        const OrderRecord order =
            await(app().planService().buy(QStringLiteral("ALIPAY"), QStringLiteral("SM-MONTH"), {}));
        QVERIFY(!order.orderNo.isEmpty());
        store.start();
        MyOrderPage* page = store.openOrders();
        QVERIFY(page);
        QCOMPARE(stampsOf(page->cards()), QStringList{QStringLiteral("assets/order_1.png")});
        if (cancelledElsewhere) {
            store.service.sql(QStringLiteral("UPDATE orders SET state = 4;"));
        }
        store.screen->toasts.clear();
        // The list reloads after a cancel whether the cancel was accepted or refused.
        QSignalSpy loaded(page->state(), &MyOrderPageState::loaded);
        page->cards().front()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        QVERIFY(settled(loaded));
        QCOMPARE(store.screen->toasts.messages, QStringList{toast});
        // The newest toast's error flag separates the accepted cancel from the refused one.
        QCOMPARE(AppTool::toastsOver(&store.screen->window).front()->isError(), isError);
        // Either way the list shows the order as the service has it now.
        QCOMPARE(stampsOf(page->cards()), QStringList{QStringLiteral("assets/order_2.png")});
        QVERIFY(page->cards().front()->findChild<QPushButton*>(QStringLiteral("cancelButton")) == nullptr);
    }

    void continuingPaymentAsksAndReloads() {
        Store store(screens());
        // A yearly WeChat order awaiting payment, so its card has a continue button.
        const OrderRecord order =
            await(app().planService().buy(QStringLiteral("WECHAT"), QStringLiteral("SM-YEAR"), {}));
        QVERIFY(!order.orderNo.isEmpty());
        store.start();
        MyOrderPage* page = store.openOrders();
        QVERIFY(page);
        BrowserCatcher browser;
        page->cards().front()->findChild<QPushButton*>(QStringLiteral("continueButton"))->click();
        QCOMPARE(browser.opened.size(), 1);
        // Continuing opens the service's /pay/ page for this order.
        QVERIFY(browser.opened.front().toString().startsWith(store.service.baseUrl() + QStringLiteral("/pay/")));
        payInTheBrowser(app(), browser.opened.front());
        ConfirmDialog* question = paidQuestion(*store.screen);
        QVERIFY(question);
        store.screen->toasts.clear();
        QSignalSpy queried(page->state(), &PaymentState::orderQueried);
        QSignalSpy userChanged(&store.screen->model<UserModel>(), &UserModel::changed);
        question->confirmButton()->click();
        QVERIFY(settled(queried));
        QCOMPARE(store.screen->toasts.messages, QStringList{QStringLiteral("支付成功")});
        QVERIFY(settled(userChanged));
        // After the successful query the list reloads and shows the order as paid, with its pay
        // time.
        QCOMPARE(stampsOf(page->cards()), QStringList{QStringLiteral("assets/order_3.png")});
        QVERIFY(page->cards().front()->findChild<QWidget*>(QStringLiteral("payTime")) != nullptr);
    }

    void anOrderWithoutPaymentAddressSaysSo() {
        Store store(screens());
        // A state-1 order whose card offers continue, for the demo user.
        store.service.sql(QStringLiteral(
            "INSERT INTO orders (order_no, user_id, plan_id, busi_code, member_coupon_no, amount_cents, state, "
            "pay_token, created_at) SELECT 'QO-TEST-2', u.id, p.id, 'ALIPAY', '', 999, 1, "
            "'fedcba9876543210fedcba9876543210', 1700000000 FROM users u, plans p "
            "WHERE u.email = 'demo@quorine.dev' AND p.set_meal_no = 'SM-MONTH';"));
        store.start();
        MyOrderPage* page = store.openOrders();
        QVERIFY(page);
        BrowserCatcher browser;
        // Called directly with an empty payment address. The state answers with a toast only: no
        // browser and no question.
        page->state()->continuePay(QStringLiteral("QO-TEST-2"), QString());
        QVERIFY(browser.opened.isEmpty());
        QVERIFY(paidQuestion(*store.screen) == nullptr);
        QCOMPARE(store.screen->toasts.messages, QStringList{QStringLiteral("该订单没有支付地址，请联系客服")});
    }

    void couponCardsCarryTheirStamps() {
        Store store(screens());
        // One held by an unpaid order, one that never expires.
        store.service.sql(QStringLiteral(
            "UPDATE member_coupons SET state = 2 WHERE coupon_id = (SELECT id FROM coupons WHERE coupon_no = "
            "'CP-QUARTER5'); INSERT INTO member_coupons (member_coupon_no, user_id, coupon_id, state, end_time) "
            "SELECT 'MC-FOREVER', u.id, c.id, 1, 0 FROM users u, coupons c WHERE u.email = 'demo@quorine.dev' "
            "AND c.coupon_no = 'CP-NEW2';"));
        store.start();
        MyCouponPage* page = store.openCoupons();
        QVERIFY(page);
        QCOMPARE(store.screen->toasts.messages, QStringList());
        QStringList stamps;
        QStringList expiries;
        for (CouponCard* card : page->cards()) {
            stamps << card->cornerPicture();
            const auto* expiry = card->findChild<QLabel*>(QStringLiteral("couponExpiry"));
            // Expiry labels end in the three characters " 到期". A card without the label is
            // recorded as "none".
            expiries << (expiry ? expiry->text().right(3) : QStringLiteral("none"));
        }
        // New-user (unused), quarterly (in use), old (used), old (expired), the one without an end.
        QCOMPARE(stamps, (QStringList{QString(), QStringLiteral("assets/coupon_shiyong.png"),
                                      QStringLiteral("assets/coupon_yishiyong.png"),
                                      QStringLiteral("assets/coupon_guoqi.png"), QString()}));
        QCOMPARE(expiries, (QStringList{QStringLiteral(" 到期"), QStringLiteral(" 到期"), QStringLiteral(" 到期"),
                                        QStringLiteral(" 到期"), QStringLiteral("none")}));
    }

    void noCouponsShowsTheEmptyText() {
        Store store(screens(), "guest@quorine.dev", "quorine-guest");
        store.start();
        MyCouponPage* page = store.openCoupons();
        QVERIFY(page);
        QVERIFY(page->cards().isEmpty());
        QCOMPARE(page->emptyLabel()->text(), QStringLiteral("暂无优惠券"));
        QVERIFY(page->emptyLabel()->isVisible());
    }

    void anInvitationPageThatIsNoWebAddressIsExplained_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("a file") << QStringLiteral("file:///etc/passwd");
        // The text contains "http", but the page must still refuse the address and show the notice
        // instead of loading it.
        QTest::newRow("a script") << QStringLiteral("javascript:alert('http')");
    }

    void anInvitationPageThatIsNoWebAddressIsExplained() {
        QFETCH(QString, url);
        Store store(screens());
        store.start();
        ScreenWindow& screen = *store.screen;
        auto* page = screen.open<FreeUsePage>(u"/freeUsePage?url=" + Navigation::encodeParam(url));
        QVERIFY(page);
        // A refused address shows the fixed notice and creates no web view.
        QCOMPARE(page->webPanel()->noticeText(), FreeUsePage::noPageText);
        QVERIFY(page->webPanel()->view() == nullptr);
    }

    void theInvitationCodeIsSentAsTyped_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("isError");
        // The guest binds codes; an empty field is refused before anything is sent, an unknown
        // code is refused by the service, and the demo user's code binds.
        QTest::newRow("empty") << QString() << QStringLiteral("请输入邀请码") << true;
        QTest::newRow("unknown") << QStringLiteral("NOPE000") << QStringLiteral("邀请码不存在") << true;
        QTest::newRow("the demo user's") << QStringLiteral("DEMO2024") << QStringLiteral("绑定成功") << false;
    }

    void theInvitationCodeIsSentAsTyped() {
        QFETCH(QString, code);
        QFETCH(QString, toast);
        QFETCH(bool, isError);
        Store store(screens(), "guest@quorine.dev", "quorine-guest");
        store.start();
        const QString invitePage = store.service.baseUrl() + QStringLiteral("/pages/invite.html?code=GUEST777");
        auto* page = store.screen->open<FreeUsePage>(u"/freeUsePage?url=" + Navigation::encodeParam(invitePage));
        QVERIFY(page);
        // The page decodes the parameter back into exactly the address that was encoded.
        QCOMPARE(page->webPanel()->startUrl(), QUrl(invitePage));
        page->inviteButton()->click();
        InviteCodeDialog* dialog = page->state()->dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->codeInput()->placeholderText(), QStringLiteral("请输入"));
        dialog->codeInput()->setText(code);
        // Made before the click, so a settle that is sent during click() is counted.
        QSignalSpy bound(page->state(), &FreeUsePageState::bindSettled);
        dialog->bindButton()->click();
        QVERIFY(settled(bound));
        QCOMPARE(store.screen->toasts.messages, QStringList{toast});
        QCOMPARE(AppTool::toastsOver(&store.screen->window).front()->isError(), isError);
        // The dialog stays open with the code; closed and opened again, the code is still there.
        QCOMPARE(page->state()->dialog(), dialog);
        QCOMPARE(dialog->codeInput()->text(), code);
        dialog->closeButton()->click();
        // The dialog goes away asynchronously after the close button.
        QTRY_VERIFY(page->state()->dialog() == nullptr);
        page->inviteButton()->click();
        QVERIFY(page->state()->dialog());
        // The reopened dialog shows the code typed before, so the text outlives the closed dialog.
        QCOMPARE(page->state()->dialog()->codeInput()->text(), code);
    }
};

QUORINE_TEST_MAIN(StoreTest)
#include "store_test.moc"
