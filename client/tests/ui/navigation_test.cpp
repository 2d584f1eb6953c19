/*
 * Checks that Navigation's operations and the route table agree. Parameters encoded into a path
 * come back unchanged, malformed parameters throw, and unknown paths build the not-found page.
 * Each go-operation pushes a page with its own title and transition, and its task finishes only
 * when that page closes; home web opens a bottom sheet instead. Every test builds a
 * NavigatorWindow that attaches the shared screens().navigation to a fresh navigator, then closes
 * pages by pop or back arrow and waits for the returned QCoro task.
 */
#include "shell/routers.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/navigator.h"
#include "ui/kit/navigation.h"
#include "ui/kit/not_find_page.h"
#include "ui/kit/plain_page.h"
#include "ui/kit/router.h"
#include "ui/kit/title_bar.h"

#include <functional>

#include <QLabel>
#include <QToolButton>

using OpenPage = std::function<QCoro::Task<>(Navigation&, QWidget*)>;
// Registered so data rows can carry Navigation's go-operations; std::function accepts a member
// pointer such as &Navigation::goLogin and calls it on the Navigation& passed first.
Q_DECLARE_METATYPE(OpenPage)

namespace {

using Transition = Navigator::Transition;

// A window whose navigator is the one `navigation` opens pages on, with one plain first page.
struct NavigatorWindow {
    QWidget window;
    // Parented to `window`, which is declared first and so exists when this initializer runs;
    // destroying the window deletes the navigator.
    Navigator* navigator = new Navigator(&window);

    // The first page is pushed before attach, so it is the bottom of the stack that later tests
    // expect to stay put.
    explicit NavigatorWindow(Navigation& navigation) {
        window.resize(420, 700);
        // The navigator is a child with no layout, so it is sized by hand; the 700 height is what
        // the home-web test multiplies by homeWebSheetHeight.
        navigator->resize(window.size());
        navigator->push(new QWidget);
        window.show();
        navigation.attach(*navigator);
    }
    QWidget* top() const { return navigator->currentWidget(); }
};

// Returns an empty string when the page has no TitleBar, which compares equal to a bar whose title
// is empty.
QString titleOf(QWidget* page) {
    auto* bar = page->findChild<TitleBar*>();
    return bar != nullptr ? bar->title() : QString();
}

} // namespace

class NavigationTest : public screentest::ScreenTest {
    Q_OBJECT

private slots:
    // Rows cover URL reserved marks, spaces and plus, non-ASCII text, JSON escape characters and
    // empty strings, all of which must come back exactly.
    void parametersSurviveTheRoundTrip_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << QStringLiteral("关于我们") << QStringLiteral("https://example.com/a");
        QTest::newRow("reserved marks") << QStringLiteral("a&b=c?d#e") << QStringLiteral("https://h/p?x=1&y=2#frag");
        QTest::newRow("spaces and plus") << QStringLiteral("  two  spaces + plus ")
                                         << QStringLiteral("https://h/a b+c%20d");
        QTest::newRow("chinese") << QStringLiteral("热门网址 联系客服")
                                 << QStringLiteral("https://例子.测试/路径?查询=值");
        QTest::newRow("json marks") << QStringLiteral("quote \" backslash \\ slash / line\nbreak")
                                    << QStringLiteral("https://h/\"q\"\\");
        QTest::newRow("empty") << QString() << QString();
    }

    void parametersSurviveTheRoundTrip() {
        QFETCH(QString, title);
        QFETCH(QString, url);
        // webViewPath encodes both values into a path, and build must decode them into the page's
        // titleName and url properties.
        const QString path = Navigation::webViewPath(title, url);
        std::unique_ptr<QWidget> page(routes().build(path));
        QVERIFY(page != nullptr);
        QCOMPARE(page->property("titleName").toString(), title);
        QCOMPARE(page->property("url").toString(), url);

        // The same through the navigation operations, for the three routes that take parameters.
        NavigatorWindow shown(screens().navigation);
        using Open = std::function<QCoro::Task<>()>;
        // goHelp and goFreeUse carry only the url and set a fixed title, so only the web-view row
        // expects the given title.
        const std::pair<Open, QString> opens[] = {
            {[&] { return screens().navigation.goWebView(shown.top(), title, url); }, title},
            {[&] { return screens().navigation.goHelp(shown.top(), url); }, QStringLiteral("帮助中心")},
            {[&] { return screens().navigation.goFreeUse(shown.top(), url); }, QStringLiteral("免费使用")},
        };
        for (const auto& [open, expectedTitle] : opens) {
            // The page is pushed before the task first suspends, so top() is already the new page.
            // Popping completes the task later, hence the QTRY wait.
            QCoro::Task<> navigation = open();
            QCOMPARE(titleOf(shown.top()), expectedTitle);
            QCOMPARE(shown.top()->property("url").toString(), url);
            shown.navigator->pop();
            QTRY_VERIFY(navigation.isReady());
        }
    }

    // For "a b&", JSON gives the quoted text and its quotes become %22, the space %20 and & %26.
    // "中" is UTF-8 E4 B8 AD. The marks ' ( ) ! * ~ are left as they are, as encodeURIComponent
    // does.
    void encodingIsJsonThenUriComponent() {
        QCOMPARE(Navigation::encodeParam(QStringLiteral("a b&")), QStringLiteral("%22a%20b%26%22"));
        QCOMPARE(Navigation::encodeParam(QStringLiteral("中")), QStringLiteral("%22%E4%B8%AD%22"));
        QCOMPARE(Navigation::encodeParam(QStringLiteral("it's (ok)!*~")), QStringLiteral("%22it's%20(ok)!*~%22"));
    }

    // Covers a missing title, no query at all, a raw value that is not JSON, and valid JSON that
    // is a number rather than a string; each must throw RouteError, not return a page.
    void missingOrMalformedParameterBuildsNoPage_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("no title") << u"/web-view?url=" + Navigation::encodeParam(QStringLiteral("https://h"));
        QTest::newRow("no query") << QStringLiteral("/helpPage");
        QTest::newRow("not JSON") << QStringLiteral("/helpPage?url=https%3A%2F%2Fh");
        QTest::newRow("JSON but not a text") << QStringLiteral("/freeUsePage?url=42");
    }

    void missingOrMalformedParameterBuildsNoPage() {
        QFETCH(QString, path);
        QVERIFY_THROWS_EXCEPTION(RouteError, routes().build(path));
    }

    // Matching is exact: a different case, a trailing slash or an extra segment each falls through
    // to the not-found page rather than throwing.
    void unknownPathOpensTheNotFoundPage_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("extra segment") << QStringLiteral("/plan/extra");
        QTest::newRow("unknown") << QStringLiteral("/nowhere");
        QTest::newRow("case differs") << QStringLiteral("/Plan");
        QTest::newRow("trailing slash") << QStringLiteral("/login/");
    }

    void unknownPathOpensTheNotFoundPage() {
        QFETCH(QString, path);
        std::unique_ptr<QWidget> page(routes().build(path));
        auto* notFound = qobject_cast<NotFindPage*>(page.get());
        QVERIFY(notFound != nullptr);
        QCOMPARE(titleOf(notFound), QStringLiteral("Quorine"));
        QCOMPARE(notFound->palette().color(QPalette::Window), QColor::fromRgba(0xFFF7F7F7));
        // The picture is drawn entirely in the tint.
        const QImage picture = NotFindPage::tintedPicture().toImage();
        QVERIFY(!picture.isNull());
        int tinted = 0;
        // Samples every fourth pixel each way. Only fully opaque pixels must equal the tint, since
        // antialiased edges carry partial alpha.
        for (int y = 0; y < picture.height(); y += 4) {
            for (int x = 0; x < picture.width(); x += 4) {
                const QColor pixel = picture.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    QCOMPARE(pixel.rgb(), QColor::fromRgba(0xFFFF5722).rgb());
                    ++tinted;
                }
            }
        }
        // Needs more than 100 opaque samples, so an almost empty picture cannot pass trivially.
        QVERIFY(tinted > 100);
    }

    void eachOperationOpensItsPageWithItsTransition_data() {
        QTest::addColumn<OpenPage>("open");
        QTest::addColumn<QString>("title");
        QTest::addColumn<Transition>("transition");
        // Each row gives the operation, the title expected on its bar and the transition the
        // navigator records for the page.
        const auto row = [](const char* name, OpenPage open, const QString& title, Transition transition) {
            QTest::newRow(name) << open << title << transition;
        };
        // The three credential screens have a back arrow and no title.
        row("login", &Navigation::goLogin, QString(), Transition::fromRight);
        row("register", &Navigation::goRegister, QString(), Transition::fromRight);
        row("resetPass", &Navigation::goResetPass, QString(), Transition::fromRight);
        row("userCenter", &Navigation::goUserCenter, QStringLiteral("个人中心"), Transition::fromRight);
        // The only operation here whose page slides in from the left.
        row("plan", &Navigation::goPlan, QStringLiteral("会员购买"), Transition::fromLeft);
        row("feedback", &Navigation::goFeedback, QStringLiteral("意见反馈"), Transition::fromRight);
        row("myDevice", &Navigation::goMyDevice, QStringLiteral("登录设备"), Transition::fromRight);
        row("myOrder", &Navigation::goMyOrder, QStringLiteral("订单列表"), Transition::fromRight);
        row("myCoupon", &Navigation::goMyCoupon, QStringLiteral("优惠券列表"), Transition::fromRight);
        row("setting", &Navigation::goSetting, QStringLiteral("设置"), Transition::fromRight);
        row("about", &Navigation::goAbout, QStringLiteral("关于我们"), Transition::fromRight);
        row("antiLost", &Navigation::goAntiLost, QStringLiteral("防丢失二维码"), Transition::fromRight);
    }

    void eachOperationOpensItsPageWithItsTransition() {
        QFETCH(OpenPage, open);
        QFETCH(QString, title);
        QFETCH(Transition, transition);
        NavigatorWindow shown(screens().navigation);
        QWidget* first = shown.top();
        // The push is synchronous, so the new page is on top as soon as the call returns.
        QCoro::Task<> navigation = open(screens().navigation, first);
        QWidget* page = shown.top();
        QVERIFY(page != first);
        QCOMPARE(titleOf(page), title);
        QCOMPARE(Navigator::transitionOf(page), transition);
        // The operation completes only when its page closes, by its back arrow.
        QVERIFY(!navigation.isReady());
        page->findChild<TitleBar*>()->backButton()->click();
        QTRY_VERIFY(navigation.isReady());
        QCOMPARE(shown.top(), first);
    }

    // Plan is stacked above login. Popping plan completes only toPlan, showing each task tracks
    // its own page rather than any pop.
    void closingAnotherPageDoesNotCompleteTheNavigation() {
        NavigatorWindow shown(screens().navigation);
        QCoro::Task<> toLogin = screens().navigation.goLogin(shown.top());
        QCoro::Task<> toPlan = screens().navigation.goPlan(shown.top());
        shown.navigator->pop();
        QTRY_VERIFY(toPlan.isReady());
        QVERIFY(!toLogin.isReady());
        shown.navigator->pop();
        QTRY_VERIFY(toLogin.isReady());
    }

    // Neither the navigator's own pop nor Navigation::pop on the first page removes it; the count
    // stays 1.
    void theFirstPageCannotBePopped() {
        NavigatorWindow shown(screens().navigation);
        QWidget* first = shown.top();
        shown.navigator->pop();
        Navigation::pop(first);
        QCOMPARE(shown.navigator->count(), 1);
        QCOMPARE(shown.top(), first);
    }

    // The page is shown as an Overlay over the window, not pushed, so the navigator still holds
    // one page. The panel's height is the window's 700 scaled by homeWebSheetHeight and rounded,
    // and its back arrow closes the sheet and completes the task.
    void homeWebOpensASheetThatClosesDownwards() {
        NavigatorWindow shown(screens().navigation);
        const QString url = QStringLiteral("https://127.0.0.1:1/hot?a=1&b=热门");
        QCoro::Task<> navigation = screens().navigation.goHomeWeb(shown.top(), url);
        const QList<Overlay*> open = Overlay::openOver(&shown.window);
        QCOMPARE(open.size(), 1);
        auto* sheet = qobject_cast<BottomSheet*>(open.first());
        QVERIFY(sheet != nullptr);
        QCOMPARE(shown.navigator->count(), 1);
        QCOMPARE(sheet->content()->property("url").toString(), url);
        auto* bar = sheet->content()->findChild<TitleBar*>();
        QCOMPARE(bar->title(), QStringLiteral("热门网址"));
        QVERIFY(!bar->backButton()->icon().isNull());
        QCOMPARE(sheet->panel()->height(), qRound(700 * Navigation::homeWebSheetHeight));
        QVERIFY(!navigation.isReady());
        bar->backButton()->click();
        QTRY_VERIFY(navigation.isReady());
        QVERIFY(Overlay::openOver(&shown.window).isEmpty());
    }

    // A Navigation never attached to a navigator completes at once without pushing onto the shown
    // navigator.
    void navigationBeforeANavigatorIsAttachedDoesNothing() {
        NavigatorWindow shown(screens().navigation);
        Navigation detached(routes());
        QCoro::Task<> navigation = detached.goLogin(shown.top());
        QTRY_VERIFY(navigation.isReady());
        QCOMPARE(shown.navigator->count(), 1);
    }
};

QUORINE_TEST_MAIN(NavigationTest)
#include "navigation_test.moc"
