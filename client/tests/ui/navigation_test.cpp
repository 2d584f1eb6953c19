#include "ui/kit/application.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/navigator.h"
#include "ui/kit/navigator_util.h"
#include "ui/kit/not_find_page.h"
#include "ui/kit/plain_page.h"
#include "ui/kit/router.h"
#include "shell/routers.h"
#include "ui/kit/title_bar.h"
#include "support/test_main.h"

#include <functional>

#include <QLabel>
#include <QToolButton>

using OpenPage = std::function<QCoro::Task<>(QWidget*)>;
Q_DECLARE_METATYPE(OpenPage)

namespace {

using Transition = Navigator::Transition;

// A window whose navigator is the application's, with one plain first page.
struct NavigatorWindow {
    QWidget window;
    Navigator* navigator = new Navigator(&window);

    NavigatorWindow() {
        window.resize(420, 700);
        navigator->resize(window.size());
        navigator->push(new QWidget);
        window.show();
        Application::navigatorKey = navigator;
    }
    QWidget* top() const { return navigator->currentWidget(); }
};

QString titleOf(QWidget* page) {
    auto* bar = page->findChild<TitleBar*>();
    return bar != nullptr ? bar->title() : QString();
}

} // namespace

class NavigationTest : public QObject {
    Q_OBJECT

    Router _router;

private slots:
    void initTestCase() {
        Routers::configureRoutes(_router);
        Application::router = &_router;
    }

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
        const QString path = NavigatorUtil::webViewPath(title, url);
        std::unique_ptr<QWidget> page(_router.build(path));
        QVERIFY(page != nullptr);
        QCOMPARE(page->property("titleName").toString(), title);
        QCOMPARE(page->property("url").toString(), url);

        // The same through the navigation operations, for the three routes that take parameters.
        NavigatorWindow shown;
        using Open = std::function<QCoro::Task<>()>;
        const std::pair<Open, QString> opens[] = {
            {[&] { return NavigatorUtil::goWebView(shown.top(), title, url); }, title},
            {[&] { return NavigatorUtil::goHelp(shown.top(), url); }, QStringLiteral("帮助中心")},
            {[&] { return NavigatorUtil::goFreeUse(shown.top(), url); }, QStringLiteral("免费使用")},
        };
        for (const auto& [open, expectedTitle] : opens) {
            QCoro::Task<> navigation = open();
            QCOMPARE(titleOf(shown.top()), expectedTitle);
            QCOMPARE(shown.top()->property("url").toString(), url);
            shown.navigator->pop();
            QTRY_VERIFY(navigation.isReady());
        }
    }

    void encodingIsJsonThenUriComponent() {
        QCOMPARE(NavigatorUtil::encodeParam(QStringLiteral("a b&")), QStringLiteral("%22a%20b%26%22"));
        QCOMPARE(NavigatorUtil::encodeParam(QStringLiteral("中")), QStringLiteral("%22%E4%B8%AD%22"));
        QCOMPARE(NavigatorUtil::encodeParam(QStringLiteral("it's (ok)!*~")), QStringLiteral("%22it's%20(ok)!*~%22"));
    }

    void missingOrMalformedParameterBuildsNoPage_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("no title") << u"/web-view?url=" + NavigatorUtil::encodeParam(QStringLiteral("https://h"));
        QTest::newRow("no query") << QStringLiteral("/helpPage");
        QTest::newRow("not JSON") << QStringLiteral("/helpPage?url=https%3A%2F%2Fh");
        QTest::newRow("JSON but not a text") << QStringLiteral("/freeUsePage?url=42");
    }

    void missingOrMalformedParameterBuildsNoPage() {
        QFETCH(QString, path);
        QVERIFY_THROWS_EXCEPTION(RouteError, _router.build(path));
    }

    void unknownPathOpensTheNotFoundPage_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("extra segment") << QStringLiteral("/plan/extra");
        QTest::newRow("unknown") << QStringLiteral("/nowhere");
        QTest::newRow("case differs") << QStringLiteral("/Plan");
        QTest::newRow("trailing slash") << QStringLiteral("/login/");
    }

    void unknownPathOpensTheNotFoundPage() {
        QFETCH(QString, path);
        std::unique_ptr<QWidget> page(_router.build(path));
        auto* notFound = qobject_cast<NotFindPage*>(page.get());
        QVERIFY(notFound != nullptr);
        QCOMPARE(titleOf(notFound), QStringLiteral("Quorine"));
        QCOMPARE(notFound->palette().color(QPalette::Window), QColor::fromRgba(0xFFF7F7F7));
        // The picture is drawn entirely in the tint.
        const QImage picture = NotFindPage::tintedPicture().toImage();
        QVERIFY(!picture.isNull());
        int tinted = 0;
        for (int y = 0; y < picture.height(); y += 4) {
            for (int x = 0; x < picture.width(); x += 4) {
                const QColor pixel = picture.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    QCOMPARE(pixel.rgb(), QColor::fromRgba(0xFFFF5722).rgb());
                    ++tinted;
                }
            }
        }
        QVERIFY(tinted > 100);
    }

    void eachOperationOpensItsPageWithItsTransition_data() {
        QTest::addColumn<OpenPage>("open");
        QTest::addColumn<QString>("title");
        QTest::addColumn<Transition>("transition");
        const auto row = [](const char* name, OpenPage open, const QString& title, Transition transition) {
            QTest::newRow(name) << open << title << transition;
        };
        // The three credential screens have a back arrow and no title.
        row("login", &NavigatorUtil::goLogin, QString(), Transition::fromRight);
        row("register", &NavigatorUtil::goRegister, QString(), Transition::fromRight);
        row("resetPass", &NavigatorUtil::goResetPass, QString(), Transition::fromRight);
        row("userCenter", &NavigatorUtil::goUserCenter, QStringLiteral("个人中心"), Transition::fromRight);
        row("plan", &NavigatorUtil::goPlan, QStringLiteral("会员购买"), Transition::fromLeft);
        row("feedback", &NavigatorUtil::goFeedback, QStringLiteral("意见反馈"), Transition::fromRight);
        row("myDevice", &NavigatorUtil::goMyDevice, QStringLiteral("登录设备"), Transition::fromRight);
        row("myOrder", &NavigatorUtil::goMyOrder, QStringLiteral("订单列表"), Transition::fromRight);
        row("myCoupon", &NavigatorUtil::goMyCoupon, QStringLiteral("优惠券列表"), Transition::fromRight);
        row("setting", &NavigatorUtil::goSetting, QStringLiteral("设置"), Transition::fromRight);
        row("about", &NavigatorUtil::goAbout, QStringLiteral("关于我们"), Transition::fromRight);
        row("antiLost", &NavigatorUtil::goAntiLost, QStringLiteral("防丢失二维码"), Transition::fromRight);
    }

    void eachOperationOpensItsPageWithItsTransition() {
        QFETCH(OpenPage, open);
        QFETCH(QString, title);
        QFETCH(Transition, transition);
        NavigatorWindow shown;
        QWidget* first = shown.top();
        QCoro::Task<> navigation = open(first);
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

    void closingAnotherPageDoesNotCompleteTheNavigation() {
        NavigatorWindow shown;
        QCoro::Task<> toLogin = NavigatorUtil::goLogin(shown.top());
        QCoro::Task<> toPlan = NavigatorUtil::goPlan(shown.top());
        shown.navigator->pop();
        QTRY_VERIFY(toPlan.isReady());
        QVERIFY(!toLogin.isReady());
        shown.navigator->pop();
        QTRY_VERIFY(toLogin.isReady());
    }

    void theFirstPageCannotBePopped() {
        NavigatorWindow shown;
        QWidget* first = shown.top();
        shown.navigator->pop();
        NavigatorUtil::pop(first);
        QCOMPARE(shown.navigator->count(), 1);
        QCOMPARE(shown.top(), first);
    }

    void homeWebOpensASheetThatClosesDownwards() {
        NavigatorWindow shown;
        const QString url = QStringLiteral("https://127.0.0.1:1/hot?a=1&b=热门");
        QCoro::Task<> navigation = NavigatorUtil::goHomeWeb(shown.top(), url);
        const QList<Overlay*> open = Overlay::openOver(&shown.window);
        QCOMPARE(open.size(), 1);
        auto* sheet = qobject_cast<BottomSheet*>(open.first());
        QVERIFY(sheet != nullptr);
        QCOMPARE(shown.navigator->count(), 1);
        QCOMPARE(sheet->content()->property("url").toString(), url);
        auto* bar = sheet->content()->findChild<TitleBar*>();
        QCOMPARE(bar->title(), QStringLiteral("热门网址"));
        QVERIFY(!bar->backButton()->icon().isNull());
        QCOMPARE(sheet->panel()->height(), qRound(700 * NavigatorUtil::homeWebSheetHeight));
        QVERIFY(!navigation.isReady());
        bar->backButton()->click();
        QTRY_VERIFY(navigation.isReady());
        QVERIFY(Overlay::openOver(&shown.window).isEmpty());
    }

    void navigationBeforeTheRouteTableDoesNothing() {
        NavigatorWindow shown;
        Application::router = nullptr;
        QCoro::Task<> navigation = NavigatorUtil::goLogin(shown.top());
        Application::router = &_router;
        QTRY_VERIFY(navigation.isReady());
        QCOMPARE(shown.navigator->count(), 1);
    }
};

QUORINE_TEST_MAIN(NavigationTest)
#include "navigation_test.moc"
