// Walks through the store screens, sheets and dialogs in a real X window against the local service and keeps a
// picture of each (taken from the X server) in the folder named by SCREENS_OUT, for the docs and for review.
#include "core/api/plan_service.h"
#include "shell/routers.h"
#include "support/browser_catcher.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/navigation.h"
#include "ui/kit/web_panel.h"
#include "ui/store/freeuse_page.h"
#include "ui/store/my_coupon_page.h"
#include "ui/store/my_order_page.h"
#include "ui/store/net_icon.h"
#include "ui/store/plan_page.h"
#include "ui/store/sign_page.h"
#include "ui/store/sliding_cards.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

using namespace screentest;

class StoreScreens : public screentest::ScreenTest {
    Q_OBJECT

    QDir _out;

    // Every toast over the window is dismissed first, so passing messages do not end up in the
    // picture; the image is then saved under `name` in the `_out` folder.
    void shoot(ScreenWindow& screen, const QString& name) {
        for (Toast* toast : AppTool::toastsOver(&screen.window)) {
            toast->dismiss();
        }
        shootWindow(screen.window, _out, name);
    }

    // Records a test failure when `settled` reports that the spy's signal did not arrive.
    template <typename Spy> static void wait(Spy& spy) { QVERIFY(settled(spy)); }

    // Opens a route with a spy on its opening load made before the page can load anything.
    template <typename Page, typename State>
    static Page* openLoaded(ScreenWindow& screen, const QString& path, State* (*stateOf)(Page*),
                            void (State::*loaded)()) {
        // The page is built without being shown, so a spy can be put on its state before `push`
        // lets it start loading.
        auto* page = screen.build<Page>(path);
        // The spy must exist before the push. Made after it, a load that had already finished
        // would go unseen, and `settled` would wait for a signal that never comes.
        QSignalSpy done(stateOf(page), loaded);
        screen.navigator()->push(page);
        // Returns null when the opening load never settles, which is why every caller wraps the
        // result in QVERIFY.
        return settled(done) ? page : nullptr;
    }

private slots:
    void initTestCase() {
        ScreenTest::initTestCase();
        // Without SCREENS_OUT the pictures go to a folder named "screens", relative to the working
        // directory.
        _out.setPath(qEnvironmentVariable("SCREENS_OUT", QStringLiteral("screens")));
        // mkpath(".") creates the folder and any missing parents. If it fails, the test case stops
        // before any picture is taken.
        QVERIFY(_out.mkpath(QStringLiteral(".")));
    }

    void plansAndCheckout() {
        LocalService service(app());
        // The login comes before the ScreenWindow is built, so the home screen it settles is the
        // logged-in one.
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = openLoaded<PlanPage, SlidingCardsViewState>(
            screen, QStringLiteral("/plan"), [](PlanPage* plans) { return plans->view()->state(); },
            &SlidingCardsViewState::loaded);
        QVERIFY(page);
        SlidingCardsView* view = page->view();
        // Each plan icon must be loaded, or report `settled` within 5 s, so the picture shows real
        // icons. Checking `loaded()` first avoids waiting for a signal that was already sent.
        for (NetIcon* icon : view->findChildren<NetIcon*>()) {
            QSignalSpy iconSettled(icon, &NetIcon::settled);
            QVERIFY(icon->loaded() || iconSettled.wait(5000));
        }
        shoot(screen, QStringLiteral("store-plans"));

        QTest::mouseClick(view->couponRow(), Qt::LeftButton);
        // The sheet appears asynchronously, hence QTRY rather than a single check.
        QTRY_VERIFY(view->couponSheet() != nullptr);
        shoot(screen, QStringLiteral("store-coupon-sheet"));
        // The sheet is closed so that the payment question later is the only overlay.
        screen.closeOverlays();

        // The catcher stays in scope for the rest of the slot and takes the payment page that the
        // pay button opens.
        BrowserCatcher browser;
        QSignalSpy paid(view->state(), &SlidingCardsViewState::payFinished);
        view->payButton()->click();
        wait(paid);
        // Exactly one ConfirmDialog is expected: the question whether the payment went through.
        QCOMPARE(screen.overlaysWith<ConfirmDialog>().size(), 1);
        shoot(screen, QStringLiteral("store-paid-question"));
    }

    void ordersAndCoupons() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        // A paid order and a cancelled one below an order awaiting payment.
        for (const char* plan : {"SM-YEAR", "SM-QUARTER", "SM-MONTH"}) {
            const OrderRecord order =
                await(app().planService().buy(QStringLiteral("ALIPAY"), QString::fromUtf8(plan), QString()));
            QVERIFY(!order.orderNo.isEmpty());
        }
        // State 3 with paid_at set 300 s after creation makes the first order paid; state 4 makes
        // the second cancelled; the third keeps its awaiting-payment state.
        service.sql(QStringLiteral("UPDATE orders SET state = 3, paid_at = created_at + 300 WHERE id = 1; "
                                   "UPDATE orders SET state = 4 WHERE id = 2;"));
        ScreenWindow screen(screens());
        screen.settleHome();
        QVERIFY((openLoaded<MyOrderPage, MyOrderPageState>(
            screen, QStringLiteral("/myOrder"), [](MyOrderPage* page) { return page->state(); },
            &MyOrderPageState::loaded)));
        shoot(screen, QStringLiteral("store-orders"));
        // The orders page is popped so that the coupons page is pushed straight over home.
        screen.navigator()->pop();

        QVERIFY((openLoaded<MyCouponPage, MyCouponPageState>(
            screen, QStringLiteral("/myCoupon"), [](MyCouponPage* page) { return page->state(); },
            &MyCouponPageState::loaded)));
        shoot(screen, QStringLiteral("store-coupons"));
    }

    void emptyLists() {
        LocalService service(app());
        // The guest account holds no orders and no coupons, so both lists show their empty text.
        logIn(app(), "guest@quorine.dev", "quorine-guest");
        ScreenWindow screen(screens());
        screen.settleHome();
        QVERIFY((openLoaded<MyOrderPage, MyOrderPageState>(
            screen, QStringLiteral("/myOrder"), [](MyOrderPage* page) { return page->state(); },
            &MyOrderPageState::loaded)));
        shoot(screen, QStringLiteral("store-orders-empty"));
        screen.navigator()->pop();
        QVERIFY((openLoaded<MyCouponPage, MyCouponPageState>(
            screen, QStringLiteral("/myCoupon"), [](MyCouponPage* page) { return page->state(); },
            &MyCouponPageState::loaded)));
        shoot(screen, QStringLiteral("store-coupons-empty"));
    }

    void invitationAndCheckIn() {
        LocalService service(app());
        logIn(app(), "guest@quorine.dev", "quorine-guest");
        ScreenWindow screen(screens());
        screen.settleHome();
        const QString invitePage = service.baseUrl() + QStringLiteral("/pages/invite.html?code=GUEST777");
        // encodeParam keeps the nested address, with its own "?code=", together as a single `url`
        // parameter.
        auto* page = screen.open<FreeUsePage>(u"/freeUsePage?url=" + Navigation::encodeParam(invitePage));
        QSignalSpy pageLoaded(page->webPanel(), &WebPanel::loadSettled);
        // The web panel gets up to 20 s to load the invitation page before the picture is taken.
        QVERIFY(pageLoaded.wait(20000));
        shoot(screen, QStringLiteral("store-free-use"));
        page->inviteButton()->click();
        QVERIFY(page->state()->dialog());
        // The code is only typed, never bound, so the picture shows a filled-in field without any
        // result toast.
        page->state()->dialog()->codeInput()->setText(QStringLiteral("DEMO2024"));
        shoot(screen, QStringLiteral("store-invite-dialog"));
        screen.closeOverlays();
        screen.navigator()->pop();

        // An empty address makes the page show its no-page notice instead of a web view.
        screen.open<FreeUsePage>(u"/freeUsePage?url=" + Navigation::encodeParam(QString()));
        shoot(screen, QStringLiteral("store-free-use-no-page"));
        screen.navigator()->pop();

        screen.open<SignPage>(QStringLiteral("/signPage"));
        shoot(screen, QStringLiteral("store-sign"));
    }
};

QUORINE_TEST_MAIN(StoreScreens)
#include "store_screens_test.moc"
