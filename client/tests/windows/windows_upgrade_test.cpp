// The upgrade on Windows, the whole chain (under Wine, in Xvfb, started by windows_installer.sh): the program built
// as main() builds it, the one running instance, on the store a journey left. The local service offers a newer
// installer; the user confirms the download, then the installation. UPGRADE_EXPECT says what must follow:
//   "opened"  the installer carries the publisher's Authenticode signature: it is handed to the system and the
//             program ends (the driver then sees the installer finish the upgrade and start the new program);
//   "refused" another publisher's signature, or none: the file is removed, nothing is opened, the program stays and
//             offers the download again.
// clang-format off
#include <windows.h>
// clang-format on

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include "core/app_context.h"
#include "core/connection/core_binding.h"
#include "core/base/detach.h"
#include "core/upgrade/upgrade_model.h"
#include "shell/app_window.h"
#include "shell/my_app.h"
#include "shell/single_instance.h"
#include "support/window_steps.h"
#include "ui/home/home_page.h"
#include "ui/home/home_widget.h"
#include "ui/kit/look.h"
#include "ui/kit/navigator.h"
#include "ui/kit/sail_app.h"
#include "ui/kit/upgrade_dialog.h"

using namespace screentest;

class WindowsUpgradeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SingleInstance> _instance;
    std::unique_ptr<AppContext> _context;
    QPointer<AppWindow> _window;
    MyApp* _app = nullptr;

    HomePage* home() const {
        auto* main = _window != nullptr ? _window->findChild<SailApp*>() : nullptr;
        return main != nullptr ? qobject_cast<HomePage*>(main->navigator()->widget(0)) : nullptr;
    }
    HomeWidget* panel() const { return home() != nullptr ? home()->homeWidget() : nullptr; }
    UpgradeModel& upgrade() const { return _context->models().get<UpgradeModel>(); }
    bool windowGone() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return _window.isNull();
    }

    // Confirms the offer that the start shows and waits for the installer in the Downloads folder.
    void downloadTheOfferedInstaller() {
        UpgradeDialog* offer = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((offer = overlayWith<UpgradeDialog>(_window)) != nullptr, 30000);
        QSignalSpy ended(&upgrade(), &UpgradeModel::downloadEnded);
        offer->confirmButton()->click();
        QVERIFY(settled(ended, 1, 60000));
        QCOMPARE(ended.first().first().toInt(), int(UpgradeModel::downloaded));
        QVERIFY(QFile::exists(upgrade().savePath()));
        QTRY_VERIFY(panel()->installButton()->isVisibleTo(panel()));
    }

private slots:
    void initTestCase() {
        // As main() does: the one running instance, which the installer asks to end.
        _instance = std::make_unique<SingleInstance>();
        QVERIFY2(_instance->claim(), "another instance runs");
        _context = std::make_unique<AppContext>(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                                DeploymentSettings::compiledIn(), CoreBinding::defaultLibraryPath());
        _window = new AppWindow;
        _window->prepareAndShow();
        _app = new MyApp(*_window, *_context);
        connect(_instance.get(), &SingleInstance::exitRequested, &_app->state(), &MyState::endSession);
        _app->state().initState();
        QTRY_VERIFY_WITH_TIMEOUT(panel() != nullptr, 15000);
    }

    void theOfferedInstallerIsCheckedBeforeItIsOpened() {
        const QByteArray expected = qgetenv("UPGRADE_EXPECT");
        QVERIFY2(expected == "opened" || expected == "refused", "UPGRADE_EXPECT is opened or refused");
        downloadTheOfferedInstaller();
        const QString installer = upgrade().savePath();
        QSignalSpy opened(&upgrade(), &UpgradeModel::installerOpened);
        QSignalSpy exits(&upgrade(), &UpgradeModel::exitRequested);
        QSignalSpy setupEnded(&upgrade(), &UpgradeModel::setupEnded);
        panel()->installButton()->click();

        if (expected == "opened") {
            // Handed to the system, which runs it; the program ends (by itself or when the installer asks).
            QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(windowGone(), 30000);
            QCOMPARE(setupEnded.count(), 0);
            QVERIFY(QFile::exists(installer));
            // The process ends here: the instance goes with it, which the installer waits for.
            _instance.reset();
            return;
        }
        QVERIFY(settled(setupEnded, 1, 30000));
        QCOMPARE(opened.count(), 0);
        QCOMPARE(exits.count(), 0);
        QVERIFY(!QFile::exists(installer));
        QVERIFY(_window->isVisible());
        QCOMPARE(upgrade().downloadState(), int(UpgradeModel::failed));
        UpgradeDialog* retry = nullptr;
        QTRY_VERIFY((retry = overlayWith<UpgradeDialog>(_window)) != nullptr);
        QCOMPARE(retry->title(), QStringLiteral("安装提示"));
        // "退出", as the user would: the engine stops and the proxy settings are the user's again.
        _app->state().endSession();
        QTRY_VERIFY_WITH_TIMEOUT(windowGone(), 10000);
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorine"));
    QApplication::setApplicationVersion(QStringLiteral(QUORINE_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    Look::applyTo(app);
    WindowsUpgradeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "windows_upgrade_test.moc"
