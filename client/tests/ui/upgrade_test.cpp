// The upgrade check, the installer download and its hand-over, and the about page, against the local service's
// upgrade switch. The opener is a test double; everything else (service, download, signature) is real.
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/upgrade/installer.h"
#include "core/upgrade/upgrade_model.h"
#include "shell/routers.h"
#include "support/browser_catcher.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/home/home_widget.h"
#include "ui/kit/app_tool.h"
#include "ui/settings/about_page.h"
#include "ui/kit/upgrade_dialog.h"

#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>

#include "ui/kit/elided_label.h"

using namespace screentest;

namespace {

// The installer name that the local service offers for version 9.0. It is checked in the dialog
// text, in the saved path and in the downloads folder.
const QString installerName = QStringLiteral("Quorine-Setup-9.0.exe");
const QStringList optional = {QStringLiteral("--offer-upgrade"), QStringLiteral("9.0")};
// The same offer as the optional options, plus the switch that makes the upgrade mandatory.
const QStringList required = optional + QStringList{QStringLiteral("--require-upgrade")};

// The program's window with the upgrade's hand-over points watched: what the opener was given, and the exits.
struct UpgradeWindow {
    ScreenWindow screen;
    // Every path handed to the opener, in order; the tests read it to see whether and what was
    // handed over.
    QStringList opened;
    // What the opener reports back; a test sets it to false to make the hand-over fail.
    bool openerWorks = true;
    // Declared after screen because members are built in declaration order, and the spy needs the
    // screen's model to exist.
    QSignalSpy exits{&screen.model<UpgradeModel>(), &UpgradeModel::exitRequested};

    explicit UpgradeWindow(ScreenContext& screens) : screen(screens) {
        UpgradeModel& upgrade = screen.model<UpgradeModel>();
        // The opener is replaced, so a test records paths instead of launching them; the lambda
        // holds this, and the model that stores it belongs to this object's screen.
        upgrade.setOpener([this](const QString& path) {
            opened << path;
            return openerWorks;
        });
        // With no hand-over wait, the exit request follows an accepted hand-over without a delay,
        // and QTRY_COMPARE still polls for it.
        upgrade.setHandOverWaitMs(0);
    }
    // The start-up's requests end before their models go.
    ~UpgradeWindow() {
        // Waits up to 30 seconds for the start-up's requests. This matters for the tests that
        // never call settleCheck. A timeout only logs a warning and doesn't fail the test.
        if (!QTest::qWaitFor([this] { return startUpDone(); }, 30000)) {
            qWarning("the start-up did not end");
        }
    }
    HomePage* home() const { return qobject_cast<HomePage*>(screen.navigator()->widget(0)); }
    HomeWidget* panel() const { return home()->homeWidget(); }
    UpgradeModel& upgrade() { return screen.model<UpgradeModel>(); }
    // True once the home page has settled and the model has counted at least one upgrade check.
    bool startUpDone() { return home()->state()->settled() && upgrade().checks() >= 1; }
    // Waits for the start-up and the upgrade check of the first start.
    void settleCheck() { QTRY_VERIFY_WITH_TIMEOUT(startUpDone(), 30000); }
    QList<UpgradeDialog*> dialogs() const { return screen.overlaysWith<UpgradeDialog>(); }
    // Null unless exactly one upgrade dialog is open.
    UpgradeDialog* onlyDialog() const {
        const QList<UpgradeDialog*> open = dialogs();
        return open.size() == 1 ? open.front() : nullptr;
    }
    // Confirms the one open dialog and waits for the download it starts.
    int confirmAndDownload() {
        // Returns -1 when there isn't exactly one dialog or no download end arrives. Otherwise it
        // returns the state carried by the first downloadEnded, made before the click so an
        // immediate end is caught.
        UpgradeDialog* dialog = onlyDialog();
        if (dialog == nullptr) {
            return -1;
        }
        QSignalSpy ended(&upgrade(), &UpgradeModel::downloadEnded);
        dialog->confirmButton()->click();
        if (!settled(ended)) {
            return -1;
        }
        return ended.first().first().toInt();
    }
};

QString downloads() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QStringList downloadedFiles() {
    // Hidden files are listed too, so a hidden leftover in the folder still counts as a file.
    return QDir(downloads()).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

class UpgradeTest : public screentest::ScreenTest {
    Q_OBJECT

private slots:
    // Each test starts from an empty downloads folder, because several tests compare its exact
    // contents.
    void init() {
        ScreenTest::init();
        QDir folder(downloads());
        QVERIFY(folder.removeRecursively());
        QVERIFY(folder.mkpath(QStringLiteral(".")));
    }

    // Accepted names are the decoded last path segment, without query or fragment. Schemes other
    // than http(s) are refused, and so are an empty segment, dot segments, encoded separators,
    // colons, device names (with or without an extension), leading or trailing dots, invisible,
    // direction and C1 control characters, and any last extension other than the two accepted
    // here. The .MSI row shows the extension matches regardless of case, and the .lnk row shows
    // only the last extension counts.
    void installerFileName_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name"); // empty: refused
        QTest::newRow("plain") << "https://h/d/Quorine-Setup-2.0.exe"
                               << "Quorine-Setup-2.0.exe";
        // The slash inside the query doesn't split the name, because only the path is used.
        QTest::newRow("query and fragment dropped") << "http://h/d/setup.exe?sig=1/2#x"
                                                    << "setup.exe";
        QTest::newRow("decoded") << "https://h/d/Quorine%20Setup.exe"
                                 << "Quorine Setup.exe";
        QTest::newRow("not http") << "ftp://h/d/setup.exe"
                                  << "";
        QTest::newRow("file address") << "file:///tmp/setup.exe"
                                      << "";
        QTest::newRow("folder only") << "https://h/d/"
                                     << "";
        QTest::newRow("dot dot") << "https://h/d/.."
                                 << "";
        QTest::newRow("encoded dot dot") << "https://h/d/%2E%2E"
                                         << "";
        QTest::newRow("encoded slash") << "https://h/d/..%2Fevil.exe"
                                       << "";
        QTest::newRow("encoded backslash") << "https://h/d/..%5Cevil.exe"
                                           << "";
        QTest::newRow("colon") << "https://h/d/C%3Aevil.exe"
                               << "";
        QTest::newRow("reserved name") << "https://h/d/CON"
                                       << "";
        QTest::newRow("reserved with extension") << "https://h/d/lpt1.exe"
                                                 << "";
        QTest::newRow("trailing dot") << "https://h/d/setup.exe."
                                      << "";
        QTest::newRow("no address") << ""
                                    << "";
        QTest::newRow("windows package") << "https://h/d/Quorine-Setup-2.0.MSI"
                                         << "Quorine-Setup-2.0.MSI";
        QTest::newRow("leading dot") << "https://h/d/.setup.exe"
                                     << "";
        QTest::newRow("right-to-left override") << "https://h/d/Quorine%E2%80%AEgpj.exe"
                                                << "";
        QTest::newRow("zero-width space") << "https://h/d/Quorine%E2%80%8B.exe"
                                          << "";
        QTest::newRow("byte order mark inside") << "https://h/d/set%EF%BB%BFup.exe"
                                                << "";
        QTest::newRow("C1 control") << "https://h/d/set%C2%85up.exe"
                                    << "";
        QTest::newRow("library") << "https://h/d/version.dll"
                                 << "";
        QTest::newRow("desktop entry") << "https://h/d/quorine.desktop"
                                       << "";
        QTest::newRow("shell script") << "https://h/d/setup.sh"
                                      << "";
        QTest::newRow("no extension") << "https://h/d/setup"
                                      << "";
        QTest::newRow("installer name inside") << "https://h/d/setup.exe.lnk"
                                               << "";
    }

    void installerFileName() {
        QFETCH(QString, link);
        QFETCH(QString, name);
        // value_or turns a refusal into an empty text, matching the empty expected name.
        QCOMPARE(Installer::fileName(link).value_or(QString()), name);
    }

    void progressTextHasTwoDecimals_data() {
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("text");
        QTest::newRow("37.5") << 37.5 << QStringLiteral("正在下载：37.50%");
        QTest::newRow("nothing yet") << 0.0 << QStringLiteral("正在下载：0.00%");
        // 100/3 = 33.333... is shown with two decimals as 33.33.
        QTest::newRow("a third") << 100.0 / 3 << QStringLiteral("正在下载：33.33%");
        QTest::newRow("all") << 100.0 << QStringLiteral("正在下载：100.00%");
    }

    void progressTextHasTwoDecimals() {
        QFETCH(double, percentage);
        QFETCH(QString, text);
        QCOMPARE(Installer::progressText(percentage), text);
        HomeWidget panel(screens());
        panel.showUpgrade(UpgradeModel::downloading, percentage / 100, Installer::progressText(percentage),
                          QStringLiteral("/tmp"));
        QCOMPARE(panel.upgradeLabel()->text(), text);
        // The bar counts tenths of a percent: 37.5 gives 375, and 33.333 gives qRound(333.33) =
        // 333.
        QCOMPARE(panel.upgradeProgress()->value(), qRound(percentage * 10));
    }

    // With no options the service reports no newer version, and no dialog or progress row appears.
    // Cancelling the required dialog requests one exit; cancelling the optional one requests none.
    void theAnswerDecidesTheDialog_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("title"); // empty: no dialog
        QTest::addColumn<int>("exitsOnCancel");
        QTest::newRow("2: up to date") << QStringList() << QString() << 0;
        QTest::newRow("1: required") << required << QStringLiteral("需要更新才能使用") << 1;
        QTest::newRow("3: optional") << optional << QStringLiteral("有更新的版本可用") << 0;
    }

    void theAnswerDecidesTheDialog() {
        QFETCH(QStringList, options);
        QFETCH(QString, title);
        QFETCH(int, exitsOnCancel);
        LocalService service(app(), options);
        UpgradeWindow window(screens());
        window.settleCheck();
        // A network failure of the version check would still count as a check, so its toast is
        // ruled out explicitly.
        QVERIFY(!window.screen.toasts.messages.contains(QStringLiteral("[网络错误]版本信息获取失败")));
        if (title.isEmpty()) {
            QVERIFY(window.dialogs().isEmpty());
            QVERIFY(window.panel()->upgradeProgress()->isHidden());
            QVERIFY(window.panel()->upgradeLabel()->isHidden());
            return;
        }
        UpgradeDialog* dialog = window.onlyDialog();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->title(), title);
        // The dialog text lists the program, the offered version, the installer name and the
        // release date sent by the service, one per line.
        QCOMPARE(dialog->text(), QStringLiteral("程序：Quorine\n版本号：9.0\n安装包：") + installerName +
                                     QStringLiteral("\n发布日期：2026-12-01"));
        dialog->cancelButton()->click();
        QCOMPARE(window.exits.count(), exitsOnCancel);
        QCOMPARE(window.upgrade().downloadState(), int(UpgradeModel::idle));
        // The dialog may close after the click returns, so this waits for it.
        QTRY_VERIFY(window.dialogs().isEmpty());
        QVERIFY(downloadedFiles().isEmpty());
    }

    void aSignedInstallerIsHandedOverThenTheProgramEnds() {
        LocalService service(app(), required);
        UpgradeWindow window(screens());
        window.settleCheck();
        QCOMPARE(window.confirmAndDownload(), int(UpgradeModel::downloaded));
        // The toast shown when the download starts.
        QVERIFY(window.screen.toasts.messages.contains(QStringLiteral("准备下载，关注底部进度条...")));
        const QString saved = QDir(downloads()).filePath(installerName);
        // The saved path is reported with native separators and names the downloads folder and the
        // offered installer.
        QCOMPARE(window.upgrade().savePath(), QDir::toNativeSeparators(saved));
        QCOMPARE(downloadedFiles(), QStringList{installerName});
        QVERIFY(window.panel()->installButton()->isVisibleTo(window.panel()));
        // A finished download leaves the bar at its maximum and shows the install button and the
        // folder.
        QCOMPARE(window.panel()->upgradeProgress()->value(), window.panel()->upgradeProgress()->maximum());
        QVERIFY(window.panel()->upgradeFolderLabel()->fullText().endsWith(QDir::toNativeSeparators(downloads())));
        // Nothing is opened until the user asks, however often the shared models change.
        window.screen.model<UpgradeModel>().notifyListeners();
        window.screen.model<AppModel>().notifyListeners();
        QTest::qWait(0);
        QVERIFY(window.opened.isEmpty());
        QCOMPARE(window.exits.count(), 0);

        QSignalSpy setupEnded(&window.upgrade(), &UpgradeModel::setupEnded);
        // An accepted hand-over gives the opener the saved path and requests one exit. setupEnded
        // is not emitted on this path.
        window.panel()->installButton()->click();
        QTRY_COMPARE(window.exits.count(), 1);
        QCOMPARE(window.opened, QStringList{QDir::toNativeSeparators(saved)});
        QCOMPARE(setupEnded.count(), 0);
    }

    void anInstallerWithoutTheSignatureIsNeverOpened_data() {
        QTest::addColumn<QString>("signature");
        // The service sends a signature from another key or no signature at all; in both cases the
        // file must be rejected before it reaches the opener.
        QTest::newRow("signed with another key") << QStringLiteral("foreign");
        QTest::newRow("no signature") << QStringLiteral("none");
    }

    void anInstallerWithoutTheSignatureIsNeverOpened() {
        QFETCH(QString, signature);
        LocalService service(app(), optional + QStringList{QStringLiteral("--upgrade-signature"), signature});
        UpgradeWindow window(screens());
        window.settleCheck();
        QCOMPARE(window.confirmAndDownload(), int(UpgradeModel::downloaded));
        QSignalSpy setupEnded(&window.upgrade(), &UpgradeModel::setupEnded);
        window.panel()->installButton()->click();
        // A rejected signature ends the setup with the state failed. The opener is not called, the
        // window stays, the file is deleted, and the install-notice dialog offers a new download
        // that completes.
        QVERIFY(settled(setupEnded));
        QVERIFY(window.opened.isEmpty());
        QCOMPARE(window.exits.count(), 0);
        QVERIFY(window.screen.window.isVisible());
        QCOMPARE(window.upgrade().downloadState(), int(UpgradeModel::failed));
        // The rejected file is gone, and the user is told and offered the download again.
        QVERIFY(downloadedFiles().isEmpty());
        UpgradeDialog* retry = window.onlyDialog();
        QVERIFY(retry != nullptr);
        QCOMPARE(retry->title(), QStringLiteral("安装提示"));
        QCOMPARE(window.confirmAndDownload(), int(UpgradeModel::downloaded));
    }

    void anOpenerThatFailsLeavesTheProgramRunning() {
        LocalService service(app(), optional);
        UpgradeWindow window(screens());
        // Set before the check, so the one hand-over attempt below returns false.
        window.openerWorks = false;
        window.settleCheck();
        QCOMPARE(window.confirmAndDownload(), int(UpgradeModel::downloaded));
        QSignalSpy setupEnded(&window.upgrade(), &UpgradeModel::setupEnded);
        window.panel()->installButton()->click();
        QVERIFY(settled(setupEnded));
        // The opener was tried once. Its failure leaves the state failed with no exit, tells the
        // user to install by hand, and keeps the file in the downloads folder.
        QCOMPARE(window.opened.size(), 1);
        QCOMPARE(window.exits.count(), 0);
        QCOMPARE(window.upgrade().downloadState(), int(UpgradeModel::failed));
        QVERIFY(window.screen.toasts.messages.contains(QStringLiteral("安装包无法打开，请到下载文件夹手动安装")));
        QCOMPARE(downloadedFiles(), QStringList{installerName});
    }

    void aDownloadWithoutLengthStopsAndOffersTheRetryOnce() {
        LocalService service(app(), optional + QStringList{QStringLiteral("--upgrade-without-length")});
        UpgradeWindow window(screens());
        window.settleCheck();
        // A download without a length fails with a single retry dialog and no network-error toast.
        // It leaves no file and a hidden bar, and cancelling returns the state to idle.
        QCOMPARE(window.confirmAndDownload(), int(UpgradeModel::failed));
        const QList<UpgradeDialog*> open = window.dialogs();
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.front()->title(), QStringLiteral("下载提示"));
        QCOMPARE(open.front()->text(), QStringLiteral("获取文件失败，是否重试？"));
        QVERIFY(!window.screen.toasts.messages.contains(QStringLiteral("[网络错误]下载失败")));
        QVERIFY(downloadedFiles().isEmpty());
        QVERIFY(window.panel()->upgradeProgress()->isHidden());
        open.front()->cancelButton()->click();
        QCOMPARE(window.upgrade().downloadState(), int(UpgradeModel::idle));
    }

    void aDownloadNeverReplacesAFile() {
        LocalService service(app(), optional);
        // A file with the installer's name already exists; it must keep its own bytes, and the
        // download is saved as the same name with " (1)" before the extension.
        QFile mine(QDir(downloads()).filePath(installerName));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("the user's own file");
        mine.close();
        UpgradeWindow window(screens());
        window.settleCheck();
        QCOMPARE(window.confirmAndDownload(), int(UpgradeModel::downloaded));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("the user's own file"));
        QCOMPARE(QFileInfo(window.upgrade().savePath()).fileName(), QStringLiteral("Quorine-Setup-9.0 (1).exe"));
        QCOMPARE(downloadedFiles().size(), 2);
    }

    void theCancelControlStopsTheDownload() {
        LocalService service(app(), optional);
        UpgradeWindow window(screens());
        window.settleCheck();
        // The spy is made before the confirmation so the end caused by the cancel control is
        // caught.
        QSignalSpy ended(&window.upgrade(), &UpgradeModel::downloadEnded);
        window.onlyDialog()->confirmButton()->click();
        // The cancel control is visible right after the confirmation, so the download is still
        // running when it is pressed.
        QVERIFY(window.panel()->cancelDownloadButton()->isVisibleTo(window.panel()));
        window.panel()->cancelDownloadButton()->click();
        QVERIFY(settled(ended));
        // Cancelling ends the download as idle, not failed. It leaves no file, hides the control
        // and shows no network-error toast.
        QCOMPARE(ended.first().first().toInt(), int(UpgradeModel::idle));
        QVERIFY(downloadedFiles().isEmpty());
        QVERIFY(window.panel()->cancelDownloadButton()->isHidden());
        QVERIFY(!window.screen.toasts.messages.contains(QStringLiteral("[网络错误]下载失败")));
    }

    void theVersionRowChecksByHand() {
        LocalService service(app());
        UpgradeWindow window(screens());
        window.screen.settleHome();
        window.settleCheck();
        auto* about = window.screen.open<AboutPage>(QStringLiteral("/aboutPage"));
        QVERIFY(about != nullptr);
        // The version row shows the build's version macro as its side text.
        QCOMPARE(about->row(AboutPage::Row::version)->sideText(), QStringLiteral(QUORINE_VERSION));
        // Toasts are cleared first, so take() returns only the message raised by the click.
        window.screen.toasts.clear();
        about->row(AboutPage::Row::version)->click();
        // The click runs a second check. With no newer version it gives one up-to-date toast and
        // no dialog, and the about page stays on top.
        QTRY_COMPARE(window.upgrade().checks(), 2);
        QCOMPARE(window.screen.toasts.take(), QStringList{QStringLiteral("当前已是最新版本")});
        QVERIFY(window.dialogs().isEmpty());
        QCOMPARE(window.screen.top<AboutPage>(), about);
    }

    void theVersionRowOffersANewVersion() {
        LocalService service(app(), optional);
        UpgradeWindow window(screens());
        window.settleCheck();
        // The dialog left by the start-up check is closed, so the one dialog seen after the click
        // comes from the by-hand check.
        window.screen.closeOverlays();
        auto* about = window.screen.open<AboutPage>(QStringLiteral("/aboutPage"));
        about->row(AboutPage::Row::version)->click();
        QTRY_COMPARE(window.upgrade().checks(), 2);
        QVERIFY(window.onlyDialog() != nullptr);
        QCOMPARE(window.onlyDialog()->title(), QStringLiteral("有更新的版本可用"));
    }

    void theAboutRowsDoNothingWithoutConfiguration() {
        // With no local service started and the base on port 1 of the loopback address, no
        // configuration can arrive. The destructor's wait ends this test once the start-up
        // settles.
        app().http().setApiBase(QStringLiteral("https://127.0.0.1:1"));
        BrowserCatcher browser;
        UpgradeWindow window(screens());
        auto* about = window.screen.open<AboutPage>(QStringLiteral("/aboutPage"));
        QVERIFY(!window.screen.model<ServerModel>().configEntity());
        for (const auto row :
             {AboutPage::Row::customerService, AboutPage::Row::group, AboutPage::Row::privacy, AboutPage::Row::terms}) {
            // Each row must report itself handled exactly once, even though there is no configured
            // page to open.
            QSignalSpy handled(about->state(), &AboutPageState::rowHandled);
            about->row(row)->click();
            QCOMPARE(handled.count(), 1);
        }
        // Queued events get a turn, so a late navigation or browser call would show up in the
        // checks below.
        QTest::qWait(0);
        QCOMPARE(window.screen.top<AboutPage>(), about);
        QVERIFY(browser.opened.isEmpty());
    }

    void theAboutRowsOpenTheConfiguredPages() {
        LocalService service(app());
        BrowserCatcher browser;
        UpgradeWindow window(screens());
        window.screen.settleHome();
        const std::optional<ConfigEntity> config = window.screen.model<ServerModel>().configEntity();
        // The group row opens the configured group address in the system browser. The
        // customer-service row pushes an in-app page titled for customer service, whose url
        // property is the configured address.
        QVERIFY(config && config->telegramUrl && config->customerServiceUrl);
        auto* about = window.screen.open<AboutPage>(QStringLiteral("/aboutPage"));
        about->row(AboutPage::Row::group)->click();
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(QString::fromStdString(*config->telegramUrl))});
        about->row(AboutPage::Row::customerService)->click();
        QTRY_COMPARE(window.screen.topTitle(), QStringLiteral("联系客服"));
        QCOMPARE(window.screen.navigator()->currentWidget()->property("url").toString(),
                 QString::fromStdString(*config->customerServiceUrl));
    }
};

// Builds the test program's entry point for this class.
QUORINE_TEST_MAIN(UpgradeTest)
#include "upgrade_test.moc"
