// Walks through the settings, feedback and information screens in a real X window against the local service and
// keeps a picture of each (taken from the X server) in the folder named by SCREENS_OUT, for the docs and review.
#include "core/account/user_model.h"
#include "core/api/user_service.h"
#include "core/base/deployment_settings.h"
#include "core/prefs/preferences.h"
#include "shell/routers.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/navigation.h"
#include "ui/kit/net_picture.h"
#include "ui/kit/toast.h"
#include "ui/kit/toggle_switch.h"
#include "ui/kit/web_panel.h"
#include "ui/settings/anti_lost_page.h"
#include "ui/settings/feedback_page.h"
#include "ui/settings/help_page.h"
#include "ui/settings/privacy_page.h"
#include "ui/settings/setting_page.h"

#include <qcoro/qcorosignal.h>

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

using namespace screentest;

namespace {

// Signal-only object: an uploader awaits its opened signal, so the test decides when a pending
// upload ends and can take a picture while it is still running.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

} // namespace

// Each slot builds a window, drives it through the steps shown and writes one picture per state
// into _out; _files holds generated input pictures and is deleted with the test object, as
// QTemporaryDir removes its folder on destruction.
class SettingsScreens : public screentest::ScreenTest {
    Q_OBJECT

    QDir _out;
    QTemporaryDir _files;

    // The name picks the picture's file among the others in _out, so each state needs its own name
    // or an earlier picture is replaced.
    void shoot(QWidget& window, const QString& name) { shootWindow(window, _out, name); }

    // Toasts left over from login or from an earlier step would appear in the next picture, so
    // every toast over the window is dismissed before shooting.
    void dismissToasts(QWidget& window) {
        for (Toast* toast : AppTool::toastsOver(&window)) {
            toast->dismiss();
        }
    }

    // Rows from height()/2 down get the bottom colour: for 420 rows, rows 0 to 209 keep top and
    // rows 210 to 419 become bottom. The PNG goes into the temporary folder and its path is what
    // the picker hands to the feedback page.
    QString writePicture(const QString& name, const QColor& top, const QColor& bottom) {
        QImage image(240, 420, QImage::Format_RGB32);
        image.fill(top);
        for (int y = image.height() / 2; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                image.setPixelColor(x, y, bottom);
            }
        }
        const QString path = _files.filePath(name);
        image.save(path, "PNG");
        return path;
    }

private slots:
    void initTestCase() {
        ScreenTest::initTestCase();
        // Without SCREENS_OUT the relative folder "screens" is used, resolved against the working
        // directory; mkpath(".") creates it with any parents, and the test stops if that fails.
        _out.setPath(qEnvironmentVariable("SCREENS_OUT", QStringLiteral("screens")));
        QVERIFY(_out.mkpath(QStringLiteral(".")));
    }

    // One logged-in session visits each screen in turn on the same window, so each open pushes a
    // page over the previous one.
    void settingsAndFeedback() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        // Written before the window is built, so the settings page reads auto-connect as on when
        // it loads.
        Prefs::autoConnect.set(preferences(), 1);
        ScreenWindow screen(screens());
        screen.settleHome();
        QTRY_VERIFY(screen.model<UserModel>().hasLogin());
        // The user record is fetched and stored here, so the feedback page can fill its contact
        // field from it.
        screen.model<UserModel>().setUserInfo(await(app().userService().getUserInfo()));
        dismissToasts(screen.window);

        auto* settings = screen.open<SettingPage>(QStringLiteral("/settingPage"));
        // Waiting for the switches to be read keeps the picture from showing them before the
        // stored values arrive.
        QTRY_VERIFY(settings->state()->switchesRead());
        shoot(screen.window, QStringLiteral("settings"));
        settings->syncRow()->click();
        QList<AccountLinkDialog*> dialogs = screen.overlaysWith<AccountLinkDialog>();
        QCOMPARE(dialogs.size(), 1);
        QTest::keyClicks(dialogs.front()->accountInput(), QStringLiteral("100002"));
        shoot(screen.window, QStringLiteral("settings-account-link-dialog"));
        // The dialog is closed before the next page opens so it does not cover the feedback
        // pictures.
        screen.closeOverlays();

        auto* feedback = screen.open<FeedbackPage>(QStringLiteral("/feedback"));
        shoot(screen.window, QStringLiteral("feedback"));
        const QStringList files{writePicture(QStringLiteral("a.png"), QColor(0x5575FC), QColor(0xF2F6FF)),
                                writePicture(QStringLiteral("b.png"), QColor(0xFBD033), QColor(0x222222))};
        int picked = 0;
        // picked cycles through the two files: the first click gets a.png (0 % 2), the second
        // b.png (1 % 2).
        feedback->state()->setPicker([&](QWidget*) { return files[picked++ % files.size()]; });
        for (int i = 0; i < 2; ++i) {
            // The spy is made before each click so the settle signal of that upload cannot be
            // missed.
            QSignalSpy uploaded(feedback->state(), &FeedbackPageState::uploadSettled);
            feedback->addTile()->click();
            QVERIFY(settled(uploaded));
        }
        // Each tile loads its uploaded address from the service; waiting until all are loaded
        // keeps empty tiles out of the picture.
        for (NetPicture* tile : feedback->pictureTiles()) {
            QTRY_COMPARE(tile->status(), NetPicture::Status::loaded);
        }
        feedback->adviceInput()->setPlainText(QStringLiteral("日本节点晚上速度很慢，经常断开。"));
        feedback->typeBox(0)->setChecked(true);
        feedback->typeBox(2)->setChecked(true);
        shoot(screen.window, QStringLiteral("feedback-filled"));

        Gate gate;
        // From here uploads wait on the gate and return an empty string, so the next click leaves
        // an upload pending and "feedback-uploading" shows the upload indicator.
        feedback->state()->setUploader([&gate](QString) -> QCoro::Task<QString> {
            co_await qCoro(&gate, &Gate::opened);
            co_return QString();
        });
        feedback->addTile()->click();
        QVERIFY(feedback->showsUpload());
        shoot(screen.window, QStringLiteral("feedback-uploading"));
        emit gate.opened();
        // Opening the gate lets the pending upload finish; the indicator must then be gone before
        // any further pictures.
        QTRY_VERIFY(!feedback->showsUpload());
        dismissToasts(screen.window);

        QSignalSpy sent(feedback->state(), &FeedbackPageState::submitSettled);
        feedback->submitButton()->click();
        QVERIFY(settled(sent));
        shoot(screen.window, QStringLiteral("feedback-sent"));
        dismissToasts(screen.window);

        auto* antiLost = screen.open<AntiLostPage>(QStringLiteral("/antiLost"));
        // The page only has a code picture when a configuration is held, so a null here would mean
        // no code to photograph.
        QVERIFY(antiLost->codePicture() != nullptr);
        QTRY_COMPARE(antiLost->codePicture()->status(), NetPicture::Status::loaded);
        shoot(screen.window, QStringLiteral("anti-lost"));

        const QString helpUrl = service.baseUrl() + u"/pages/help.html";
        auto* help = screen.open<HelpPage>(u"/helpPage?url=" + Navigation::encodeParam(helpUrl));
        QSignalSpy loaded(help->webPanel(), &WebPanel::loadSettled);
        // The help page may take up to 60000 ms to load; the first argument of the first
        // loadSettled must be true, meaning the load succeeded.
        QVERIFY(settled(loaded, 1, 60000));
        QCOMPARE(loaded.front().front().toBool(), true);
        shoot(screen.window, QStringLiteral("help"));
        // An empty encoded address opens the page in its no-address state, shown in the second
        // picture.
        screen.open<HelpPage>(u"/helpPage?url=" + Navigation::encodeParam(QString()));
        shoot(screen.window, QStringLiteral("help-no-address"));
    }

    void privacyPage() {
        // The privacy page is built outside navigation, sized to a 420x700 window and given the
        // deployment's terms and privacy addresses; waiting until the window is exposed ensures
        // the X server has drawn it before the picture is taken.
        QWidget window;
        window.resize(420, 700);
        const DeploymentSettings& settings = app().settings();
        auto* page = new PrivacyPage(settings.termsUrl, settings.privacyUrl, &window);
        page->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        shoot(window, QStringLiteral("privacy"));
    }
};

QUORINE_TEST_MAIN(SettingsScreens)
#include "settings_screens_test.moc"
