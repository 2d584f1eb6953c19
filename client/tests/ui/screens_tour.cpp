// Walks through the account screens, sheets and dialogs in a real X window against the local service and keeps a
// picture of each (taken from the X server) in the folder named by SCREENS_OUT, for the docs and for review.
#include "account/code_countdown.h"
#include "account/consent_sheet.h"
#include "account/login_page.h"
#include "account/my_device_page.h"
#include "account/register_page.h"
#include "account/resetpass_page.h"
#include "account/user_center.h"
#include "app/app_tool.h"
#include "app/confirm_dialog.h"
#include "app/routers.h"
#include "support/screen_harness.h"
#include "support/test_main.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

using namespace screentest;

// The router and output folder are set once in initTestCase; each slot then starts from cleared
// preferences with privateState true and runs against its own LocalService.
class ScreensTour : public QObject {
    Q_OBJECT

    Router _router;
    // Folder the pictures are written to, created if it is missing.
    QDir _out;

    // Saves the window as the X server shows it; fails on a blank picture.
    void shoot(ScreenWindow& screen, const QString& name) {
        QTest::qWait(400); // transitions and sheets settle
        const QPixmap picture = screen.window.screen()->grabWindow(screen.window.winId());
        QVERIFY(!picture.isNull());
        const QImage image = picture.toImage();
        // The grab is in device pixels, so a 420 x 700 window at ratio 2 gives 840 x 1400.
        QCOMPARE(image.size(), QSize(420, 700) * screen.window.devicePixelRatio());
        QSet<QRgb> colours;
        // Samples every 7th pixel both ways; more than 8 distinct colours counts as drawn content.
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7) {
                colours.insert(image.pixel(x, y));
            }
        }
        QVERIFY2(colours.size() > 8, "the picture is blank");
        QVERIFY(picture.save(_out.filePath(name + QStringLiteral(".png"))));
    }

private slots:
    void initTestCase() {
        Routers::configureRoutes(_router);
        Application::router = &_router;
        // 3,600,000 ms is an hour, so the code countdown gets no tick of its own during the tour
        // and the single manual tick below decides what it shows.
        CredentialState::codeTickMs = 3'600'000;
        // Without SCREENS_OUT the pictures go to screens under the working directory.
        _out.setPath(qEnvironmentVariable("SCREENS_OUT", QStringLiteral("screens")));
        QVERIFY(_out.mkpath(QStringLiteral(".")));
    }

    void init() {
        QVERIFY(await(preferences().clear()));
        QVERIFY(await(preferences().setBool(QString(PrefKeys::privateState), true)));
    }

    void credentialScreens() {
        LocalService service;
        ScreenWindow screen;
        screen.settleHome();
        auto* login = screen.open<LoginPage>(QStringLiteral("/login"));
        login->emailInput()->setText(QStringLiteral("demo@quorine.dev"));
        login->passwordInput()->setText(QStringLiteral("quorine-demo"));
        shoot(screen, QStringLiteral("login"));
        login->submitButton()->click();
        shoot(screen, QStringLiteral("login-consent-sheet"));
        screen.closeOverlays();

        auto* registration = screen.open<RegisterPage>(QStringLiteral("/register"));
        registration->emailInput()->setText(QStringLiteral("new-user@quorine.dev"));
        QSignalSpy sent(registration->state(), &CredentialState::sendCodeSettled);
        registration->sendCodeButton()->click();
        // The send-code request must settle before the tick, so the countdown is already running.
        QVERIFY(settled(sent));
        // countdown() returns a const pointer; the cast allows calling tick().
        const_cast<CodeCountdown*>(registration->state()->countdown())->tick();
        registration->codeInput()->setText(service.lastCode(QStringLiteral("new-user@quorine.dev"), 1));
        shoot(screen, QStringLiteral("register-counting"));
        registration->passwordInput()->setText(QStringLiteral("new-password"));
        registration->submitButton()->click();
        shoot(screen, QStringLiteral("register-consent-sheet"));
        screen.closeOverlays();

        // Toasts left from earlier steps are dismissed so the reset-password picture shows none.
        for (Toast* toast : AppTool::toastsOver(&screen.window)) {
            toast->dismiss();
        }
        screen.open<ResetPassPage>(QStringLiteral("/resetPass"));
        shoot(screen, QStringLiteral("reset-password"));
    }

    void accountScreens() {
        LocalService service;
        logIn("demo@quorine.dev", "quorine-demo");
        // Adds an Office PC device row for the demo user so the devices picture lists it too.
        service.sql(QStringLiteral(
            "INSERT INTO devices (user_id, device_id, device_name, device_model, created_at, updated_at) "
            "SELECT id, 'OTHER-DEVICE', 'Office PC', 'Windows', 1700000000, 1700003600 FROM users "
            "WHERE email = 'demo@quorine.dev';"));
        ScreenWindow screen;
        screen.settleHome();
        QTRY_VERIFY(screen.model<UserModel>().hasLogin());
        // User info is fetched and set directly so the user centre shows the logged-in account.
        screen.model<UserModel>().setUserInfo(await(UserService().getUserInfo()));
        auto* centre = screen.open<UserCenter>(QStringLiteral("/userCenter"));
        QTRY_VERIFY(centre->showsLoggedIn());
        shoot(screen, QStringLiteral("user-centre"));
        centre->logoutButton()->click();
        shoot(screen, QStringLiteral("logout-dialog"));
        screen.closeOverlays();

        auto* devices = screen.open<MyDevicePage>(QStringLiteral("/myDevice"));
        QSignalSpy loaded(devices->state(), &MyDevicePageState::loaded);
        QVERIFY(settled(loaded));
        shoot(screen, QStringLiteral("devices"));

        // The logout happens while the devices page is on top; the user centre must reflect it
        // before the page is popped back to it.
        screen.model<UserModel>().logout();
        QTRY_VERIFY(!centre->showsLoggedIn());
        screen.navigator()->pop();
        QTRY_COMPARE(screen.top<UserCenter>(), centre);
        shoot(screen, QStringLiteral("user-centre-logged-out"));
        // A logged-out tap on the order entry must bring up one confirm dialog, kept as the
        // login-dialog picture.
        centre->entry(QStringLiteral("Quorine://myOrder"))->click();
        QTRY_COMPARE(screen.overlaysWith<ConfirmDialog>().size(), 1);
        shoot(screen, QStringLiteral("login-dialog"));
    }
};

QUORINE_TEST_MAIN(ScreensTour)
#include "screens_tour.moc"
