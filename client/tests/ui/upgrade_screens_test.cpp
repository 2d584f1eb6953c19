// The upgrade's dialogs and progress rows and the about page in a real X window against the local service, with a
// picture of each in the folder named by SCREENS_OUT, for the docs and for review.
#include "core/upgrade/installer.h"
#include "core/upgrade/upgrade_model.h"
#include "shell/routers.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/home/home_widget.h"
#include "ui/kit/app_tool.h"
#include "ui/settings/about_page.h"
#include "ui/kit/upgrade_dialog.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>

using namespace screentest;

// Each slot starts the local service with upgrade options, opens the program's window, drives it
// to one state of the upgrade, and saves a picture of it into _out under a fixed name.
class UpgradeScreens : public screentest::ScreenTest {
    Q_OBJECT

    QDir _out;

    void shoot(ScreenWindow& screen, const QString& name) { shootWindow(screen.window, _out, name); }

    static HomeWidget* panel(const ScreenWindow& screen) {
        // The home page is taken from index 0 of the navigator; a different first page would make
        // the cast return null.
        return qobject_cast<HomePage*>(screen.navigator()->widget(0))->homeWidget();
    }

    // The window after the start-up and its upgrade check, with only the upgrade's dialogs left open.
    static void settleCheck(ScreenWindow& screen) {
        // The hand-over wait is zeroed first, before anything in the window can reach it.
        screen.model<UpgradeModel>().setHandOverWaitMs(0);
        auto* home = qobject_cast<HomePage*>(screen.navigator()->widget(0));
        // This waits up to 30 seconds, until the home page has settled and at least one upgrade
        // check is counted, so the dialog that the check opens exists before the other overlays
        // are closed.
        QTRY_VERIFY_WITH_TIMEOUT(home->state()->settled() && screen.model<UpgradeModel>().checks() >= 1, 30000);
        // Every overlay whose content is not an UpgradeDialog is dismissed, so the pictures show
        // only the upgrade's dialogs over the window.
        for (Overlay* overlay : Overlay::openOver(&screen.window)) {
            if (qobject_cast<UpgradeDialog*>(overlay->content()) == nullptr) {
                overlay->dismiss();
            }
        }
    }

    static void clearToasts(ScreenWindow& screen) {
        // Toasts are dismissed just before a picture, so passing messages don't appear in the
        // saved images.
        for (Toast* toast : AppTool::toastsOver(&screen.window)) {
            toast->dismiss();
        }
    }

    static UpgradeDialog* dialog(const ScreenWindow& screen) {
        const QList<UpgradeDialog*> open = screen.overlaysWith<UpgradeDialog>();
        // Returns null when no dialog or more than one dialog is open, so the callers' checks fail
        // on a stacked second dialog.
        return open.size() == 1 ? open.front() : nullptr;
    }

    // The spy is made before the click, so a download that ends at once is still caught. The
    // result is the first argument of the first downloadEnded, or -1 when settled reports no
    // signal.
    static int confirmAndDownload(ScreenWindow& screen) {
        QSignalSpy ended(&screen.model<UpgradeModel>(), &UpgradeModel::downloadEnded);
        dialog(screen)->confirmButton()->click();
        return settled(ended) ? ended.first().first().toInt() : -1;
    }

private slots:
    void initTestCase() {
        ScreenTest::initTestCase();
        // Without SCREENS_OUT the pictures go to a folder named screens, relative to the working
        // directory.
        _out.setPath(qEnvironmentVariable("SCREENS_OUT", QStringLiteral("screens")));
        QVERIFY(_out.mkpath(QStringLiteral(".")));
    }

    void init() {
        ScreenTest::init();
        // The downloads folder is emptied and remade before each slot, so an installer left by an
        // earlier slot can't change the saved name or the outcome.
        QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QVERIFY(downloads.removeRecursively());
        QVERIFY(downloads.mkpath(QStringLiteral(".")));
    }

    // --require-upgrade makes the offered 9.0 mandatory, so the dialog pictured here is the
    // required form.
    void requiredUpgrade() {
        LocalService service(
            app(), {QStringLiteral("--offer-upgrade"), QStringLiteral("9.0"), QStringLiteral("--require-upgrade")});
        ScreenWindow screen(screens());
        settleCheck(screen);
        QVERIFY(dialog(screen) != nullptr);
        shoot(screen, QStringLiteral("upgrade-required"));
    }

    void optionalUpgradeAndDownload() {
        LocalService service(app(), {QStringLiteral("--offer-upgrade"), QStringLiteral("9.0")});
        ScreenWindow screen(screens());
        settleCheck(screen);
        QVERIFY(dialog(screen) != nullptr);
        shoot(screen, QStringLiteral("upgrade-optional"));
        // The optional dialog is pictured before the confirmation; after a finished download, the
        // downloaded rows are pictured.
        QCOMPARE(confirmAndDownload(screen), int(UpgradeModel::downloaded));
        clearToasts(screen);
        shoot(screen, QStringLiteral("upgrade-downloaded"));
        // A loopback download is over at once: the running rows are drawn at a fixed point.
        const QString folder =
            QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        // The fraction 0.375 and the text for 37.5 percent describe the same point, so the bar and
        // the label agree in the picture.
        panel(screen)->showUpgrade(UpgradeModel::downloading, 0.375, Installer::progressText(37.5), folder);
        shoot(screen, QStringLiteral("upgrade-downloading"));
    }

    // With a foreign signature the download completes, but pressing install ends the setup with a
    // dialog still open. That dialog is what gets pictured.
    void refusedSignature() {
        LocalService service(app(), {QStringLiteral("--offer-upgrade"), QStringLiteral("9.0"),
                                     QStringLiteral("--upgrade-signature"), QStringLiteral("foreign")});
        ScreenWindow screen(screens());
        settleCheck(screen);
        QCOMPARE(confirmAndDownload(screen), int(UpgradeModel::downloaded));
        QSignalSpy setupEnded(&screen.model<UpgradeModel>(), &UpgradeModel::setupEnded);
        panel(screen)->installButton()->click();
        QVERIFY(settled(setupEnded));
        clearToasts(screen);
        QVERIFY(dialog(screen) != nullptr);
        shoot(screen, QStringLiteral("upgrade-signature-refused"));
    }

    // --upgrade-without-length makes the download end as failed, which leaves the retry dialog
    // open for the picture.
    void downloadRetry() {
        LocalService service(app(), {QStringLiteral("--offer-upgrade"), QStringLiteral("9.0"),
                                     QStringLiteral("--upgrade-without-length")});
        ScreenWindow screen(screens());
        settleCheck(screen);
        QCOMPARE(confirmAndDownload(screen), int(UpgradeModel::failed));
        clearToasts(screen);
        QVERIFY(dialog(screen) != nullptr);
        shoot(screen, QStringLiteral("upgrade-retry"));
    }

    void aboutPage() {
        LocalService service(app());
        ScreenWindow screen(screens());
        // The home page is settled before the upgrade check is awaited and before the about page
        // is pushed on top.
        screen.settleHome();
        settleCheck(screen);
        screen.open<AboutPage>(QStringLiteral("/aboutPage"));
        clearToasts(screen);
        shoot(screen, QStringLiteral("about"));
    }
};

// Builds the test program's entry point for this class.
QUORINE_TEST_MAIN(UpgradeScreens)
#include "upgrade_screens_test.moc"
