/*
 * Qt Test cases for the screen kit pages share: the loading guard's hold on keyboard input, Escape
 * as cancel in sheets and dialogs, plain-text display of outside strings, how a ScreenState finds
 * its models, which addresses may open in the browser, logging of detached tasks, the run helper's
 * overlay and failure reporting, and on/off preference switches. Before each case a fresh 420 x
 * 700 window is shown and made active; after it the window is destroyed and deferred deletes are
 * flushed so nothing outlives the case. BareState exposes ScreenState's protected helpers and
 * counts didChangeDependencies calls, while the small coroutines stand in for calls that answer,
 * fail with a network error or are refused after a timer.
 */
#include "core/account/user_model.h"
#include "core/api/http_util.h"
#include "core/app_context.h"
#include "core/connection/core_binding.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/base/detach.h"
#include "core/base/errors.h"
#include "core/prefs/preferences.h"
#include "support/browser_catcher.h"
#include "support/test_main.h"
#include "ui/home/notice_dialog.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/navigation.h"
#include "ui/kit/router.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/kit/screen_state.h"
#include "ui/kit/start_page.h"
#include "ui/kit/toast.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace {

// A screen state with nothing of its own, to drive the kit's helpers.
class BareState : public ScreenState {
public:
    using ScreenState::logOnly;
    using ScreenState::reportOr;
    using ScreenState::run;
    using ScreenState::ScreenState;
    // Returns a reference so tests can compare the resolved model's address with the one a
    // registry holds.
    template <typename M> M& modelOf() { return *model<M>(); }
    // Raised by each didChangeDependencies call; the run case expects 1 after the first show and
    // no more after hiding and showing again.
    int dependencyRuns = 0;

protected:
    void didChangeDependencies() override { ++dependencyRuns; }
};

// Waits ms milliseconds on a local QTimer inside the coroutine, then yields value; answerLater(7,
// 50) gives 7 after about 50 ms.
QCoro::Task<int> answerLater(int value, int ms) {
    QTimer timer;
    timer.start(ms);
    co_await timer;
    co_return value;
}

// After the wait it throws NetworkError, which the run cases expect to surface as a warning ending
// in connection refused and a network-error toast.
QCoro::Task<int> failLater(int ms) {
    QTimer timer;
    timer.start(ms);
    co_await timer;
    throw NetworkError("connection refused");
}

// ServiceRefusal is the failure reportOr hands to the screen's own callback instead of a toast.
QCoro::Task<int> refuseLater(int ms) {
    QTimer timer;
    timer.start(ms);
    co_await timer;
    throw ServiceRefusal("套餐已下架");
}

// It throws before any suspension; the co_return makes this a coroutine, so the exception is
// stored in the task instead of escaping the call.
QCoro::Task<> failAtOnce() {
    throw NetworkError("boom");
    co_return;
}

// toastsOver lists the newest first; prepending reverses that, so texts come out oldest first.
QStringList toastTexts(QWidget* window) {
    QStringList texts;
    for (Toast* toast : AppTool::toastsOver(window)) {
        texts.prepend(toast->message());
    }
    return texts;
}

} // namespace

// Members are built in declaration order: the context on _folder, an empty Router, Navigation over
// it, then ScreenContext over the app and navigation.
class ScreenKitTest : public QObject {
    Q_OBJECT

    // The program's parts these widgets reach, on a folder of this test's own.
    QTemporaryDir _folder;
    AppContext _app{_folder.path(), DeploymentSettings::compiledIn(), CoreBinding::defaultLibraryPath()};
    AppContext& app() { return _app; }
    SharedPreferencesUtil& preferences() { return _app.preferences(); }
    // No routes: these tests open no screen by name.
    Router _routes;
    Navigation _navigation{_routes};
    ScreenContext _screens{_app, _navigation};
    std::unique_ptr<QWidget> _window;

private slots:
    void init() {
        _window = std::make_unique<QWidget>();
        _window->resize(420, 700);
        _window->show();
        _window->activateWindow();
        // The window must be active so QApplication::focusWidget has a value for the key clicks
        // below.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }
    void cleanup() {
        // The loading overlay is dismissed before the window is destroyed; deleting the window
        // also deletes its child toasts and overlays.
        LoadingView::dismiss(_window.get());
        _window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A LoadingView::Guard shows the overlay for its scope: Return, Tab and A sent to whatever has
    // focus must not reach the line edit, and when the outer guard ends focus returns to the
    // input, which then accepts Return.
    void theLoadingOverlayHoldsTheKeyboardAndGivesItBack() {
        auto* input = new QLineEdit(_window.get());
        input->show();
        input->setFocus();
        QSignalSpy entered(input, &QLineEdit::returnPressed);
        {
            LoadingView::Guard loading(input);
            QVERIFY(LoadingView::anyShowing());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
            {
                LoadingView::Guard nested(input); // leaves the overlay to the outer guard
            }
            // The nested guard's end leaves the overlay up, so only the outermost guard removes
            // it.
            QVERIFY(LoadingView::anyShowing());
        }
        QVERIFY(!LoadingView::anyShowing());
        QCOMPARE(entered.count(), 0);
        QCOMPARE(input->text(), QString());
        QCOMPARE(QApplication::focusWidget(), input);
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(entered.count(), 1);
    }

    // Escape closes a sheet, and closes a confirm dialog without running its callback; the confirm
    // button does run it, and a notice dialog ignores Escape.
    void escapeIsTheCancelOfSheetsAndDialogs() {
        BottomSheet::open(_window.get(), new QLabel(QStringLiteral("sheet")), {0.5, true});
        QCOMPARE(Overlay::openOver(_window.get()).size(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(Overlay::openOver(_window.get()).isEmpty());

        bool confirmed = false;
        ConfirmDialog::open(_window.get(), QStringLiteral("提示"), QStringLiteral("确认要退出登录吗？"),
                            [&confirmed] { confirmed = true; });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(Overlay::openOver(_window.get()).isEmpty());
        QVERIFY(!confirmed);
        // Deletes the closed dialog now so findChild below finds only the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ConfirmDialog::open(_window.get(), QStringLiteral("提示"), QStringLiteral("确认要退出登录吗？"),
                            [&confirmed] { confirmed = true; });
        _window->findChild<ConfirmDialog*>()->confirmButton()->click();
        QVERIFY(confirmed);
        QVERIFY(Overlay::openOver(_window.get()).isEmpty());

        // A notice has no cancel: only its button closes it.
        NoticeDialog::open(_window.get(), QStringLiteral("公告"), QStringLiteral("内容"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(Overlay::openOver(_window.get()).size(), 1);
    }

    // The toast label and both notice labels must use Qt::PlainText, so tags in the strings show
    // as text; an ElidedLabel 80 pixels wide ends with U+2026 and shows its full text as a
    // tooltip, while at 1000 pixels it shows everything and clears the tooltip.
    void textFromOutsideIsNeverMarkup() {
        Toast* toast = AppTool::showTopToast(_window.get(), QStringLiteral("<b>msg</b>"), true);
        QCOMPARE(toast->findChild<QLabel*>(QStringLiteral("toastText"))->textFormat(), Qt::PlainText);
        NoticeDialog::open(_window.get(), QStringLiteral("<i>title</i>"), QStringLiteral("<a href=x>y</a>"));
        QCOMPARE(_window->findChild<QLabel*>(QStringLiteral("noticeTitle"))->textFormat(), Qt::PlainText);
        QCOMPARE(_window->findChild<QLabel*>(QStringLiteral("noticeBody"))->textFormat(), Qt::PlainText);

        ElidedLabel label(QStringLiteral("a-very-long-device-name-that-cannot-fit@quorine.dev"), _window.get());
        label.resize(80, 20);
        label.show();
        QVERIFY(label.text().endsWith(QChar(0x2026)));
        QCOMPARE(label.toolTip(), label.fullText());
        label.resize(1000, 20);
        QCOMPARE(label.text(), label.fullText());
        QVERIFY(label.toolTip().isEmpty());
    }

    void aStateReachesTheProgramFromItsFirstLineWhereverItsPageIs() {
        // A page starts work in its constructor, before it has a parent; in a sheet or dialog it sits beside the
        // start page rather than inside it. Its state works with the context it was built with in every case.
        auto* start = new StartPage(_screens, _window.get());
        start->resize(_window->size());
        start->show();
        auto* loose = new QLabel(QStringLiteral("not placed yet"));
        auto* state = new BareState(*loose, _screens);
        // Before the page has a parent, the state resolves UserModel to the object the start
        // page's registry holds.
        QCOMPARE(&state->modelOf<UserModel>(), &start->registry().get<UserModel>());
        BottomSheet::open(start, loose, {0.5, true});
        // Once the label sits in a sheet, the state's UserModel is the object the app's model
        // registry holds.
        QCOMPARE(&state->modelOf<UserModel>(), &app().models().get<UserModel>());
        auto* dialogContent = new QLabel(QStringLiteral("in a dialog"));
        auto* dialogState = new BareState(*dialogContent, _screens);
        OverlayDialog::open(start, dialogContent, 300);
        QCOMPARE(&dialogState->modelOf<UserModel>(), &start->registry().get<UserModel>());
    }

    // Only http and https addresses with a host pass, whatever the scheme's letter case; other
    // schemes, an empty host, an empty string and a relative path are refused.
    void onlyWebAddressesGoToTheBrowser_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://127.0.0.1:18443/website") << true;
        QTest::newRow("http") << QStringLiteral("http://example.com/") << true;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.com/") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://example.com/") << false;
        QTest::newRow("no host") << QStringLiteral("https://") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("relative") << QStringLiteral("/downloads") << false;
    }

    // BrowserCatcher collects open requests in opened; an accepted address gives one entry and no
    // toast, a refused one no entry and one toast.
    void onlyWebAddressesGoToTheBrowser() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        BrowserCatcher browser;
        QCOMPARE(AppTool::openInBrowser(_window.get(), url), opened);
        QCOMPARE(browser.opened.size(), opened ? 1 : 0);
        QCOMPARE(toastTexts(_window.get()).size(), opened ? 0 : 1);
    }

    void aDetachedTaskThatFailsIsLogged() {
        // ignoreMessage also fails the case if this line is never logged: the label, a colon and
        // the error text.
        QTest::ignoreMessage(QtWarningMsg, "settings write failed: boom");
        detach(failAtOnce(), "settings write");
    }

    // didChangeDependencies runs on the first show only; run then keeps the loading overlay up
    // while its task runs, and a NetworkError yields nullopt, a warning with the label and error,
    // and one toast with a prefixed label.
    void runPairsTheOverlayAndReportsFailures() {
        auto* page = new QWidget(_window.get());
        auto* state = new BareState(*page, _screens);
        QCOMPARE(state->dependencyRuns, 0);
        page->show();
        QCOMPARE(state->dependencyRuns, 1);
        page->hide();
        page->show();
        QCOMPARE(state->dependencyRuns, 1);

        QCoro::Task<std::optional<int>> ok = state->run(answerLater(7, 50), QStringLiteral("节点信息获取失败"));
        QVERIFY(LoadingView::anyShowing());
        // await runs the event loop until the task ends, letting the 50 ms timer fire; success
        // leaves no toast.
        QCOMPARE(await(std::move(ok)), std::optional<int>(7));
        QVERIFY(!LoadingView::anyShowing());
        QCOMPARE(toastTexts(_window.get()), QStringList());

        QTest::ignoreMessage(QtWarningMsg, "节点信息获取失败: connection refused");
        QCOMPARE(await(state->run(failLater(20), QStringLiteral("节点信息获取失败"))), std::nullopt);
        QVERIFY(!LoadingView::anyShowing());
        QCOMPARE(toastTexts(_window.get()), QStringList{QStringLiteral("[网络错误]节点信息获取失败")});

        // The screen closes while the call runs: nothing is shown, the overlay goes.
        QCoro::Task<std::optional<int>> orphan = state->run(failLater(50), QStringLiteral("登录失败"));
        delete page;
        QCOMPARE(await(std::move(orphan)), std::nullopt);
        QVERIFY(!LoadingView::anyShowing());
        QCOMPARE(toastTexts(_window.get()), QStringList{QStringLiteral("[网络错误]节点信息获取失败")});
    }

    // A screen's own handling: the log line alone, or the refusal to the screen and the rest reported as usual.
    void runHandsFailuresToTheScreen() {
        auto* page = new QWidget(_window.get());
        auto* state = new BareState(*page, _screens);
        page->show();
        QTest::ignoreMessage(QtWarningMsg, "store cache: connection refused");
        // logOnly logs the label and error and shows nothing, and Loading::none keeps the overlay
        // out of this call.
        QCOMPARE(
            await(state->run(failLater(10), state->logOnly(QStringLiteral("store cache")), ScreenState::Loading::none)),
            std::nullopt);
        QCOMPARE(toastTexts(_window.get()), QStringList());

        QStringList refusals;
        const auto keep = [&refusals](const QString& refusal) {
            refusals << refusal;
        };
        // A ServiceRefusal reaches keep with its message and shows no toast; a NetworkError
        // through the same reportOr is logged and toasted as usual, and keep is not called again.
        QCOMPARE(await(state->run(refuseLater(10), state->reportOr(QStringLiteral("订单创建失败"), keep))),
                 std::nullopt);
        QCOMPARE(refusals, QStringList{QStringLiteral("套餐已下架")});
        QCOMPARE(toastTexts(_window.get()), QStringList());
        QTest::ignoreMessage(QtWarningMsg, "订单创建失败: connection refused");
        QCOMPARE(await(state->run(failLater(10), state->reportOr(QStringLiteral("订单创建失败"), keep))), std::nullopt);
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(toastTexts(_window.get()), QStringList{QStringLiteral("[网络错误]订单创建失败")});
        delete page;
    }

    void switchesAreOnOnlyAtExactlyOne_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<bool>("on");
        // Stored values 1, 0 and 2: only exactly 1 reads as on.
        QTest::newRow("one") << qint64(1) << true;
        QTest::newRow("zero") << qint64(0) << false;
        QTest::newRow("two") << qint64(2) << false;
    }

    void switchesAreOnOnlyAtExactlyOne() {
        QFETCH(qint64, stored);
        QFETCH(bool, on);
        Prefs::autoConnect.set(preferences(), stored);
        QCOMPARE(Prefs::autoConnect.isOn(preferences()), on);
        // get returns the stored number as is, so 2 still reads back as 2 even though isOn is
        // false.
        QCOMPARE(Prefs::autoConnect.get(preferences()), std::optional<qint64>(stored));
        Prefs::vpnAgreeState.set(preferences(), false);
        QCOMPARE(Prefs::vpnAgreeState.value(preferences()), false);
    }
};

QUORINE_TEST_MAIN(ScreenKitTest)
#include "screen_kit_test.moc"
