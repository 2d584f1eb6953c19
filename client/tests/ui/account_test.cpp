
/*
 * Drives the login, registration, password-reset, user-centre and device screens in a real window
 * against the local service. It checks what a user would see: toasts, consent sheets, confirm
 * dialogs, focus, button labels, and the models' login state. Most slots build a LocalService and
 * a ScreenWindow, open a page by route, fill inputs and press buttons, then wait on a state's
 * settled signal before checking. The preferences outlive a window. A logged-out start-up clears
 * the store, so slots that want a submit without the sheet set the consent flag after settleHome.
 */
#include "core/api/http_util.h"
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "shell/routers.h"
#include "support/browser_catcher.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/account/code_countdown.h"
#include "ui/account/consent_sheet.h"
#include "ui/account/login_page.h"
#include "ui/account/my_device_page.h"
#include "ui/account/register_page.h"
#include "ui/account/resetpass_page.h"
#include "ui/account/user_center.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/loading_view.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>

using namespace screentest;

namespace {

// Focuses the input before setting its text, as a user would click into it first; setText alone
// does not move focus.
void fill(QLineEdit* input, const QString& text) {
    input->setFocus();
    input->setText(text);
}

// Types the form and presses its button; waits for the press to run its course.
void submit(CredentialPage* page, CredentialState* state) {
    // The spy is attached before the click, so a submit that settles at once is still counted.
    QSignalSpy done(state, &CredentialState::submitSettled);
    page->submitButton()->click();
    QVERIFY(settled(done));
}

// Exactly one consent sheet must be open. Pressing agree lets the submit that opened it carry on.
void agreeToConsent(ScreenWindow& screen) {
    const QList<ConsentSheet*> sheets = screen.overlaysWith<ConsentSheet>();
    QCOMPARE(sheets.size(), 1);
    sheets.front()->agreeButton()->click();
}

} // namespace

// The slots that run against the service each build their own LocalService and ScreenWindow, which
// last until the slot returns. The countdown slots never wait on time: they call tick()
// themselves, because initTestCase sets the tick to an hour.
class AccountTest : public screentest::ScreenTest {
    Q_OBJECT

private slots:
    void initTestCase() {
        ScreenTest::initTestCase();
        // Seconds of the send-code countdown pass only when a test says so.
        timings().codeTickMs = 3'600'000;
    }

    // The valid rows are the shortest address and an ordinary one. The invalid rows each break one
    // condition: something before @, a dot after @ with something after it, a single @, and no
    // whitespace at all. That includes ideographic and no-break spaces and a trailing newline.
    void emailValidator_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("shortest") << QStringLiteral("a@b.c") << true;
        QTest::newRow("ordinary") << QStringLiteral("demo@quorine.dev") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no dot after @") << QStringLiteral("a.b@c") << false;
        QTest::newRow("second @") << QStringLiteral("a@b@c.d") << false;
        QTest::newRow("inner space") << QStringLiteral("a b@c.d") << false;
        QTest::newRow("trailing space") << QStringLiteral("a@b.c ") << false;
        QTest::newRow("trailing newline") << QStringLiteral("a@b.c\n") << false;
        QTest::newRow("ideographic space") << QStringLiteral("a@b.c\u3000") << false;
        QTest::newRow("no-break space") << QStringLiteral("a@b.c\u00A0") << false;
        QTest::newRow("nothing before @") << QStringLiteral("@b.c") << false;
        QTest::newRow("nothing after dot") << QStringLiteral("a@b.") << false;
    }

    void emailValidator() {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        // The validator is a static of CredentialState, so it is checked without a window.
        QCOMPARE(CredentialState::_emailValidator(email), valid);
    }

    // Checks run e-mail first, then password length of at least six. In the last row, " 1234 " is
    // six characters with its spaces, so nothing is trimmed and the form passes; only the consent
    // sheet opens.
    void theLoginChecksComeInOrderAndSendNothing_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<bool>("sheet");
        QTest::newRow("bad e-mail") << QStringLiteral("demo@quorine") << QStringLiteral("123456")
                                    << QStringList{QStringLiteral("请输入正确邮箱")} << false;
        QTest::newRow("five") << QStringLiteral("demo@quorine.dev") << QStringLiteral("12345")
                              << QStringList{QStringLiteral("请输入6个以上字符的有效密码")} << false;
        QTest::newRow("six with spaces") << QStringLiteral("demo@quorine.dev") << QStringLiteral(" 1234 ")
                                         << QStringList() << true;
    }

    void theLoginChecksComeInOrderAndSendNothing() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QStringList, toasts);
        QFETCH(bool, sheet);
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<LoginPage>(QStringLiteral("/login"));
        QVERIFY(page);
        fill(page->emailInput(), email);
        fill(page->passwordInput(), password);
        page->submitButton()->click();
        // Without the consent flag a valid form opens the sheet and sends nothing until it is accepted.
        QCOMPARE(screen.overlaysWith<ConsentSheet>().size(), sheet ? 1 : 0);
        QCOMPARE(screen.toasts.messages, toasts);
        // No loading overlay and no login afterwards: no request went out.
        QVERIFY(!LoadingView::anyShowing());
        QVERIFY(!screen.model<UserModel>().hasLogin());
    }

    void theFormBehavesAsADesktopForm() {
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<LoginPage>(QStringLiteral("/login"));
        // Focus lands in the e-mail input once the page is open; QTRY waits for it to arrive.
        QTRY_COMPARE(QApplication::focusWidget(), page->emailInput());
        QCOMPARE(page->passwordInput()->echoMode(), QLineEdit::Password);
        QTest::keyClick(page->emailInput(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), page->passwordInput());
        // Enter in the last input presses the form's button: here the consent sheet opens.
        fill(page->emailInput(), QStringLiteral("demo@quorine.dev"));
        fill(page->passwordInput(), QStringLiteral("quorine-demo"));
        QTest::keyClick(page->passwordInput(), Qt::Key_Return);
        QCOMPARE(screen.overlaysWith<ConsentSheet>().size(), 1);
        // Esc is the sheet's cancel: nothing stored, nothing sent.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(screen.overlaysWith<ConsentSheet>().isEmpty());
        // The consent flag stays unset (nullopt), not stored as false.
        QCOMPARE(preferences().getBool(QString(PrefKeys::loginAgreeState)), std::nullopt);
        QVERIFY(!page->state()->agreeState());

        auto* registration = screen.open<RegisterPage>(QStringLiteral("/register"));
        // The code input keeps digits only: "12a3 b4" becomes "1234".
        QTest::keyClicks(registration->codeInput(), QStringLiteral("12a3 b4"));
        QCOMPARE(registration->codeInput()->text(), QStringLiteral("1234"));
        // The other input filters the same way: "QR100x1" keeps 1, 0, 0, 1 and reads "1001".
        QTest::keyClicks(registration->vyrAccountInput(), QStringLiteral("QR100x1"));
        QCOMPARE(registration->vyrAccountInput()->text(), QStringLiteral("1001"));
    }

    void aLoginWithConsentLogsInAndCloses() {
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<LoginPage>(QStringLiteral("/login"));
        fill(page->emailInput(), QStringLiteral("demo@quorine.dev"));
        fill(page->passwordInput(), QStringLiteral("quorine-demo"));
        // Attached before the click, since agreeing may let the submit settle quickly.
        QSignalSpy done(page->state(), &CredentialState::submitSettled);
        page->submitButton()->click();
        agreeToConsent(screen);
        QVERIFY(settled(done));
        QCOMPARE(screen.toasts.messages, QStringList());
        // A login that settles has also loaded the node list and the configuration into the server
        // model.
        QVERIFY(screen.model<UserModel>().hasLogin());
        QCOMPARE(screen.model<UserModel>().userEntity()->email, std::string("demo@quorine.dev"));
        QVERIFY(screen.model<ServerModel>().serverEntityList());
        QVERIFY(screen.model<ServerModel>().configEntity());
        // Agreeing stores the consent flag as true.
        QCOMPARE(preferences().getBool(QString(PrefKeys::loginAgreeState)), std::optional<bool>(true));
        // The login page pops itself after success; QTRY waits for that.
        QTRY_VERIFY(screen.top<LoginPage>() == nullptr);

        // Logout clears the consent: the next login asks again.
        screen.model<UserModel>().logout();
        QTRY_VERIFY(!screen.model<UserModel>().hasLogin());
        auto* again = screen.open<LoginPage>(QStringLiteral("/login"));
        // The flag is read with QTRY, because clearing it may come after the logout itself.
        QTRY_COMPARE(preferences().getBool(QString(PrefKeys::loginAgreeState)), std::nullopt);
        fill(again->emailInput(), QStringLiteral("demo@quorine.dev"));
        fill(again->passwordInput(), QStringLiteral("quorine-demo"));
        again->submitButton()->click();
        QCOMPARE(screen.overlaysWith<ConsentSheet>().size(), 1);
    }

    void aRefusedLoginShowsTheServicesOwnMessage() {
        LocalService service(app());
        QString message;
        // Asks the service directly with the wrong password to learn its refusal text. The toast
        // is then compared with the service's own words rather than a fixed string.
        try {
            await(app().userService().login(QStringLiteral("demo@quorine.dev"), QStringLiteral("wrong-password")));
        } catch (const ServiceRefusal& refusal) {
            message = QString::fromUtf8(refusal.what());
        }
        QVERIFY(!message.isEmpty());
        ScreenWindow screen(screens());
        screen.settleHome(); // a logged-out start-up clears the store
        // Consent is stored after start-up has cleared the store, so the submit sends at once
        // without a sheet.
        preferences().setBool(QString(PrefKeys::loginAgreeState), true);
        auto* page = screen.open<LoginPage>(QStringLiteral("/login"));
        fill(page->emailInput(), QStringLiteral("demo@quorine.dev"));
        fill(page->passwordInput(), QStringLiteral("wrong-password"));
        submit(page, page->state());
        QCOMPARE(screen.toasts.messages, QStringList{message});
        QVERIFY(!screen.model<UserModel>().hasLogin());
        // After a refusal the page stays on top and keeps what was typed.
        QCOMPARE(screen.top<LoginPage>(), page);
        QCOMPARE(page->emailInput()->text(), QStringLiteral("demo@quorine.dev"));
    }

    void aLoginWhoseNodeListFailsLeavesTheScreenOpen() {
        LocalService service(app());
        // Dropping the nodes table makes the node-list request fail after the login itself has
        // succeeded.
        service.sql(QStringLiteral("DROP TABLE nodes;"));
        ScreenWindow screen(screens());
        screen.settleHome(); // a logged-out start-up clears the store
        preferences().setBool(QString(PrefKeys::loginAgreeState), true);
        auto* page = screen.open<LoginPage>(QStringLiteral("/login"));
        fill(page->emailInput(), QStringLiteral("demo@quorine.dev"));
        fill(page->passwordInput(), QStringLiteral("quorine-demo"));
        submit(page, page->state());
        // The failed node list gives a network-error toast, while the login is kept. The page
        // stays open and no node list is stored.
        QCOMPARE(screen.toasts.messages, QStringList{QStringLiteral("[网络错误]节点信息获取失败")});
        QVERIFY(screen.model<UserModel>().hasLogin());
        QVERIFY(!screen.model<ServerModel>().serverEntityList());
        QCOMPARE(screen.top<LoginPage>(), page);
    }

    void enterTwiceDuringALoginSendsOneRequest() {
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome(); // a logged-out start-up clears the store
        preferences().setBool(QString(PrefKeys::loginAgreeState), true);
        auto* page = screen.open<LoginPage>(QStringLiteral("/login"));
        // Waits until the page state has read the stored consent; otherwise Enter would open the
        // sheet instead of sending.
        QTRY_VERIFY(page->state()->agreeState());
        fill(page->emailInput(), QStringLiteral("demo@quorine.dev"));
        fill(page->passwordInput(), QStringLiteral("quorine-demo"));
        QSignalSpy done(page->state(), &CredentialState::submitSettled);
        QTest::keyClick(page->passwordInput(), Qt::Key_Return);
        // The loading overlay is up while the request runs.
        QVERIFY(LoadingView::anyShowing());
        // The overlay holds the keyboard: the second Enter reaches nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(settled(done));
        // A short pause after settling gives any second request time to settle too, before the
        // count is checked.
        QTest::qWait(300);
        QCOMPARE(done.count(), 1);
        QCOMPARE(screen.toasts.messages, QStringList());
    }

    void theCountdownTakesPressesOnlyAtRestAndOnZero() {
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<RegisterPage>(QStringLiteral("/register"));
        const CodeCountdown* countdown = page->state()->countdown();
        fill(page->emailInput(), QStringLiteral("new-user@quorine.dev"));
        QSignalSpy sent(page->state(), &CredentialState::sendCodeSettled);
        page->sendCodeButton()->click();
        QVERIFY(settled(sent));
        // Each check reads the toasts with take, so the later checks see only what came after this
        // one.
        QCOMPARE(screen.toasts.take(), QStringList{QStringLiteral("验证码发送成功")});
        QVERIFY(!service.lastCode(QStringLiteral("new-user@quorine.dev"), 1).isEmpty());
        // The first second still reads "发送验证码"; then 59 … 0.
        QCOMPARE(page->sendCodeButton()->text(), QStringLiteral("发送验证码"));
        auto* ticking = const_cast<CodeCountdown*>(countdown);
        ticking->tick();
        // One tick gives 59.
        QCOMPARE(page->sendCodeButton()->text(), QStringLiteral("59"));
        // A press while counting settles again but brings no success toast.
        page->sendCodeButton()->click();
        QVERIFY(settled(sent, 2));
        QCOMPARE(screen.toasts.take(), QStringList());
        // 59 more ticks take the label from 59 down to 0.
        for (int i = 0; i < 59; ++i) {
            ticking->tick();
        }
        QCOMPARE(page->sendCodeButton()->text(), QStringLiteral("0"));
        // A press on 0 sends again, and the new countdown is the only one running.
        page->sendCodeButton()->click();
        QVERIFY(settled(sent, 3));
        QCOMPARE(screen.toasts.take(), QStringList{QStringLiteral("验证码发送成功")});
        // The new countdown starts over: one tick reads 59.
        ticking->tick();
        QCOMPARE(page->sendCodeButton()->text(), QStringLiteral("59"));
        page->sendCodeButton()->click();
        QVERIFY(settled(sent, 4));
        QCOMPARE(screen.toasts.take(), QStringList());
        // The press at 59 left the countdown running.
        QVERIFY(countdown->isCounting());
        // Closing the screen stops the timer with it.
        QPointer<const CodeCountdown> gone(countdown);
        page->titleBar()->backButton()->click();
        // Deletions queued with deleteLater run only when DeferredDelete events are sent. Sending
        // them here lets the QPointer see the countdown go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(gone.isNull());
    }

    void theCountdownRunsOutBackToRest() {
        // An hour per tick, so only the calls to tick() move it.
        CodeCountdown countdown(3'600'000);
        countdown.start();
        // start shows 60 at once. Sixty ticks bring it to 0, where a press is taken, and one tick
        // more returns it to rest: resting label, not counting, count back at 60.
        QCOMPARE(countdown.label(), QStringLiteral("60"));
        for (int i = 0; i < 60; ++i) {
            countdown.tick();
        }
        QCOMPARE(countdown.label(), QStringLiteral("0"));
        QVERIFY(countdown.acceptsPress());
        countdown.tick();
        QCOMPARE(countdown.label(), QStringLiteral("发送验证码"));
        QVERIFY(!countdown.isCounting());
        QCOMPARE(countdown.countdown(), 60);
    }

    void registrationLogsTheNewAccountIn() {
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome(); // a logged-out start-up clears the store
        preferences().setBool(QString(PrefKeys::loginAgreeState), true);
        auto* page = screen.open<RegisterPage>(QStringLiteral("/register"));
        const QString email = QStringLiteral("fresh@quorine.dev");
        fill(page->emailInput(), email);
        QSignalSpy sent(page->state(), &CredentialState::sendCodeSettled);
        page->sendCodeButton()->click();
        QVERIFY(settled(sent));
        // The code the service issued for this address is typed in.
        fill(page->codeInput(), service.lastCode(email, 1));
        fill(page->passwordInput(), QStringLiteral("fresh-password"));
        submit(page, page->state());
        // The only toast is the one from the code send; a registration that succeeds adds none.
        QCOMPARE(screen.toasts.messages, QStringList{QStringLiteral("验证码发送成功")});
        QVERIFY(screen.model<UserModel>().hasLogin());
        QCOMPARE(screen.model<UserModel>().userEntity()->email, email.toStdString());
        // The page pops itself after success.
        QTRY_VERIFY(screen.top<RegisterPage>() == nullptr);
    }

    void aRefusedRegistrationShowsTheMessage() {
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome(); // a logged-out start-up clears the store
        preferences().setBool(QString(PrefKeys::loginAgreeState), true);
        auto* page = screen.open<RegisterPage>(QStringLiteral("/register"));
        fill(page->emailInput(), QStringLiteral("other@quorine.dev"));
        // A code the service never issued, so the registration is refused.
        fill(page->codeInput(), QStringLiteral("000000"));
        fill(page->passwordInput(), QStringLiteral("other-password"));
        submit(page, page->state());
        QCOMPARE(screen.toasts.messages.size(), 1);
        // The single toast is the service's refusal, not a message with the network-error prefix.
        QVERIFY(!screen.toasts.messages.front().startsWith(QStringLiteral("[网络错误]")));
        QVERIFY(!screen.model<UserModel>().hasLogin());
        QCOMPARE(screen.top<RegisterPage>(), page);
    }

    void aResetClosesAndLeavesTheUserLoggedOut() {
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* login = screen.open<LoginPage>(QStringLiteral("/login"));
        // Text typed on the login page before going to the reset; it is checked to survive the
        // round trip.
        fill(login->emailInput(), QStringLiteral("typed-before@quorine.dev"));
        login->forgotButton()->click();
        QTRY_VERIFY(screen.top<ResetPassPage>() != nullptr);
        auto* page = screen.top<ResetPassPage>();
        fill(page->emailInput(), QStringLiteral("guest@quorine.dev"));
        QSignalSpy sent(page->state(), &CredentialState::sendCodeSettled);
        page->sendCodeButton()->click();
        QVERIFY(settled(sent));
        const QString code = service.lastCode(QStringLiteral("guest@quorine.dev"), 2);
        QVERIFY(!code.isEmpty());
        fill(page->codeInput(), code);
        fill(page->passwordInput(), QStringLiteral("new-guest-password"));
        QSignalSpy done(page->state(), &CredentialState::submitSettled);
        page->submitButton()->click();
        // The reset has a consent sheet of its own; accepting it runs the reset.
        const QList<ConsentSheet*> sheets = screen.overlaysWith<ConsentSheet>();
        QCOMPARE(sheets.size(), 1);
        // The sheet is found by the paragraph's object name, and the text is checked to be the
        // reset's own wording.
        QVERIFY(sheets.front()
                    ->findChild<QLabel*>(QStringLiteral("sheetParagraph"))
                    ->text()
                    .contains(QStringLiteral("VPN体验。具体要求包括：")));
        sheets.front()->agreeButton()->click();
        QVERIFY(settled(done));
        // After the reset, the same login page comes back on top with what was typed on it.
        QTRY_COMPARE(screen.top<LoginPage>(), login);
        QCOMPARE(login->emailInput()->text(), QStringLiteral("typed-before@quorine.dev"));
        QVERIFY(!screen.model<UserModel>().hasLogin());
        // No token is stored: a reset does not log the user in.
        QCOMPARE(await(preferences().readToken()), std::nullopt);
        // A fresh login with the new password shows the reset took effect.
        const LoginRecord check =
            await(app().userService().login(QStringLiteral("guest@quorine.dev"), QStringLiteral("new-guest-password")));
        QVERIFY(!check.accessToken.isEmpty());
    }

    void userCentreShowsBothFaces_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("membershipStart");
        QTest::addColumn<QString>("planButton");
        QTest::newRow("member") << QStringLiteral("demo@quorine.dev") << QStringLiteral("quorine-demo")
                                << QStringLiteral("会员到期：20") << QStringLiteral("续期");
        QTest::newRow("not a member") << QStringLiteral("guest@quorine.dev") << QStringLiteral("quorine-guest")
                                      << QStringLiteral("还未加入会员") << QStringLiteral("购买");
        // The empty row stands for a stored token the service has no user for. The card still
        // shows its logged-in face, with a bare expiry prefix and the renew button.
        QTest::newRow("no record") << QString() << QString() << QStringLiteral("会员到期：") << QStringLiteral("续期");
    }

    void userCentreShowsBothFaces() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, membershipStart);
        QFETCH(QString, planButton);
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome();
        if (email.isEmpty()) {
            // Stores a token only, without any login request.
            storeToken(app(), QStringLiteral("a-token-without-a-record"));
        } else {
            logIn(app(), qPrintable(email), qPrintable(password));
            // Refreshed before hasLogin is checked, and user info is then set from the service.
            await(screen.model<UserModel>().refreshData());
            QVERIFY(screen.model<UserModel>().hasLogin());
            screen.model<UserModel>().setUserInfo(await(app().userService().getUserInfo()));
        }
        // Every row is refreshed once more before the centre opens, the token-only row included.
        await(screen.model<UserModel>().refreshData());
        auto* page = screen.open<UserCenter>(QStringLiteral("/userCenter"));
        QTRY_VERIFY(page->showsLoggedIn());
        // fullText is compared, not the shown text, which the label may elide.
        QCOMPARE(page->emailLabel()->fullText(), email);
        QVERIFY2(page->membershipLabel()->text().startsWith(membershipStart),
                 qPrintable(page->membershipLabel()->text()));
        if (email.isEmpty()) {
            // With no record the membership label is exactly the prefix, with no date after it.
            QCOMPARE(page->membershipLabel()->text(), membershipStart);
        }
        QCOMPARE(page->planButton()->text(), planButton);
        // Both faces list eight entries.
        QCOMPARE(int(page->state()->list().size()), 8);

        // Logging out turns the card; the entries that need a login then ask for one.
        page->logoutButton()->click();
        const QList<ConfirmDialog*> dialogs = screen.overlaysWith<ConfirmDialog>();
        QCOMPARE(dialogs.size(), 1);
        dialogs.front()->confirmButton()->click();
        QTRY_VERIFY(!page->showsLoggedIn());
        QVERIFY(!screen.model<UserModel>().hasLogin());
        // The spy is attached before the entry is pressed.
        QSignalSpy jumped(page->state(), &UserCenterState::jumped);
        page->entry(QStringLiteral("Quorine://myOrder"))->click();
        QVERIFY(settled(jumped));
        QCOMPARE(screen.overlaysWith<ConfirmDialog>().size(), 1);
        // While logged out, the entry opens the dialog that asks for a login, not the order page.
        QCOMPARE(screen.overlaysWith<ConfirmDialog>().front()->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
                 QStringLiteral("请登录后使用!"));
        screen.overlaysWith<ConfirmDialog>().front()->confirmButton()->click();
        // Confirming that dialog opens the login page.
        QTRY_COMPARE(screen.top<LoginPage>() != nullptr, true);
    }

    void downloadOpensOnlyWebAddresses() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        ScreenWindow screen(screens());
        screen.settleHome();
        // The configuration is loaded first, because the download entry opens its website address.
        await(screen.model<ServerModel>().getConfig());
        const std::optional<std::string> website = screen.model<ServerModel>().configEntity()->websiteUrl;
        QVERIFY(website);
        // Collects the URLs handed to the browser in opened.
        BrowserCatcher browser;
        auto* page = screen.open<UserCenter>(QStringLiteral("/userCenter"));
        QSignalSpy jumped(page->state(), &UserCenterState::jumped);
        page->entry(QStringLiteral("Quorine://download"))->click();
        QVERIFY(settled(jumped));
        // Exactly the configured website is opened once, and no toast is shown.
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(QString::fromStdString(*website))});
        QCOMPARE(screen.toasts.messages, QStringList());
    }

    void logoutWhileConnectedDisconnectsFirst() {
        QTcpServer socksPort;
        // Binding 7890 checks that no engine already holds the port. It is closed again at once,
        // so the engine started below can bind it.
        if (!socksPort.listen(QHostAddress::LocalHost, 7890)) {
            QSKIP("127.0.0.1:7890 is in use (an engine is running)");
        }
        socksPort.close();
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        ScreenWindow screen(screens());
        screen.settleHome();
        QTRY_VERIFY(screen.model<UserModel>().hasLogin());
        QVERIFY(await(screen.model<ServerModel>().getServerList()));
        // The engine runs even though the node's servers are not there (no connection test).
        QCOMPARE(await(screen.model<AppModel>().togglePowerButton()), int(AppModel::done));
        QVERIFY(screen.model<AppModel>().connected());
        auto* page = screen.open<UserCenter>(QStringLiteral("/userCenter"));
        QTRY_VERIFY(page->state()->isVpnOn());
        // When the store is cleared, the engine has already been told to stop: a disconnect is under way.
        bool disconnectingAtLogout = false;
        // Runs at the moment hasLogin turns false. It records whether the app model is collecting
        // and has a last status at that point, which the test reads as a disconnect under way.
        connect(&screen.model<UserModel>(), &UserModel::changed, this, [&] {
            AppModel& app = screen.model<AppModel>();
            if (!screen.model<UserModel>().hasLogin()) {
                disconnectingAtLogout = app.isCollecting() && app.lastStatus();
            }
        });
        // The state's logout handler is called directly instead of pressing the button.
        page->state()->onLogoutTapWithContext();
        QTRY_VERIFY(!screen.model<UserModel>().hasLogin());
        QVERIFY(disconnectingAtLogout);
        // Waits up to 10 s for the engine to stop collecting.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.model<AppModel>().isCollecting(), 10000);
        QVERIFY(!screen.model<AppModel>().connected());
    }

    void devicesMarkThisMachineAndUnbindOthers() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        service.sql(QStringLiteral(
            "INSERT INTO devices (user_id, device_id, device_name, device_model, created_at, updated_at) "
            "SELECT id, 'OTHER-DEVICE', 'Office PC', 'Windows', 1700000000, 1700000000 FROM users "
            "WHERE email = 'demo@quorine.dev';"));
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<MyDevicePage>(QStringLiteral("/myDevice"));
        QSignalSpy loaded(page->state(), &MyDevicePageState::loaded);
        QVERIFY(settled(loaded));
        // The page marks as local the id that HttpUtil gives this machine.
        QCOMPARE(page->state()->localDeviceId(), HttpUtil::getDeviceId());
        const QStringList names = page->deviceNames();
        QCOMPARE(names.size(), 2);
        // Exactly one of the two names carries the "  (本机)" mark.
        QCOMPARE(names.filter(QStringLiteral("  (本机)")).size(), 1);
        QVERIFY(names.contains(QStringLiteral("设备名称：Office PC")));

        // This machine's row: grey, and a press does nothing.
        QPushButton* local = nullptr;
        QPushButton* other = nullptr;
        // Each unbind button carries a "local" property, which sorts it into this machine's button
        // or the other's.
        for (QPushButton* button : page->unbindButtons()) {
            (button->property("local").toBool() ? local : other) = button;
        }
        QVERIFY(local && other);
        // Pressing this machine's button neither reloads the list (loaded stays at 1) nor shows a
        // toast.
        local->click();
        QTest::qWait(200);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(screen.toasts.messages, QStringList());

        // Unbinding the other device reloads the list, and one row remains.
        other->click();
        QVERIFY(settled(loaded, 2));
        QCOMPARE(screen.toasts.messages, QStringList{QStringLiteral("解绑成功")});
        QCOMPARE(page->deviceNames().size(), 1);
    }

    void aRefusedUnbindShowsTheServicesMessage() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        service.sql(QStringLiteral(
            "INSERT INTO devices (user_id, device_id, device_name, device_model, created_at, updated_at) "
            "SELECT id, 'GONE-DEVICE', 'Old laptop', 'Windows', 1700000000, 1700000000 FROM users "
            "WHERE email = 'demo@quorine.dev';"));
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<MyDevicePage>(QStringLiteral("/myDevice"));
        QSignalSpy loaded(page->state(), &MyDevicePageState::loaded);
        QVERIFY(settled(loaded));
        QCOMPARE(page->deviceNames().size(), 2);
        // Someone else unbinds it first.
        service.sql(QStringLiteral("DELETE FROM devices WHERE device_id = 'GONE-DEVICE';"));
        // Awaits the unbind directly. The service refuses with its message, and the reloaded list
        // has the remaining row only.
        await(page->state()->onUnbind(QStringLiteral("GONE-DEVICE")));
        QCOMPARE(screen.toasts.messages, QStringList{QStringLiteral("设备不存在")});
        QCOMPARE(page->deviceNames().size(), 1);
    }
};

QUORINE_TEST_MAIN(AccountTest)
#include "account_test.moc"
