/*
 * Qt Test suite for the desktop shell: each test starts an AppWindow with MyApp over a fresh
 * AppContext and checks the window's size and placement, the privacy-first start, the model
 * registry's order, hiding to and restoring from the tray, every exit path, session end on
 * signals, single-instance handover and the lock folder's permissions, icon loading and Chinese
 * glyphs. Exit paths are measured through the recording engine library, whose stop counter and
 * stop hook show whether and when the shell stopped the engine. init rebuilds the context, clears
 * the preferences and removes the stop hook before each test, so no test sees another's state.
 */
#include "core/app_context.h"
#include "core/account/user_model.h"
#include "core/connection/app_model.h"
#include "core/connection/core_binding.h"
#include "core/connection/my_ip_model.h"
#include "core/connection/server_model.h"
#include "core/model_registry.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/store/plan_model.h"
#include "core/upgrade/upgrade_model.h"
#include "shell/app_window.h"
#include "shell/my_app.h"
#include "shell/session_end.h"
#include "shell/single_instance.h"
#include "support/test_main.h"
#include "ui/kit/start_page.h"
#include "ui/settings/privacy_page.h"

#include <algorithm>
#include <csignal>

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QMenu>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWindow>

#include "ui/kit/look.h"

namespace {

// The recording engine's own entry points, to read what the shell asked of it.
struct RecordingEngine {
    // Loaded from the same path that init hands to AppContext; the loader keeps one copy of a
    // library per path, so the counter read here is the one the shell's engine calls raise.
    QLibrary library{QStringLiteral(RECORDING_ENGINE_PATH)};
    int (*stopCalls)() = nullptr;
    void (*setStopHook)(void (*)(void*), void*) = nullptr;

    RecordingEngine() {
        // Both entry points are resolved once, when the test object is built, and stay valid for
        // the whole run.
        stopCalls = reinterpret_cast<int (*)()>(library.resolve("recording_stop_calls"));
        setStopHook = reinterpret_cast<void (*)(void (*)(void*), void*)>(library.resolve("recording_set_stop_hook"));
    }
};

// A started shell: the window, its root view, and the engine binding it stops on exit.
struct Shell {
    // A QPointer, so that tests can see the window deleted by an exit path and the destructor does
    // not delete it twice.
    QPointer<AppWindow> window = new AppWindow;
    MyApp* app = nullptr;

    enum class Start { shown, hidden };
    // Hidden models a start at logon; the window is prepared before MyApp is built on it, and
    // initState runs last, once the root view exists.
    explicit Shell(AppContext& context, Start start = Start::shown) {
        if (start == Start::hidden) {
            window->prepareHidden();
        } else {
            window->prepareAndShow();
        }
        app = new MyApp(*window, context);
        app->state().initState();
    }
    // When an exit path has already deleted the window, the QPointer is null and this delete does
    // nothing.
    ~Shell() { delete window; }
    MyState& state() { return app->state(); }
    // Null when the current page is of another type, which the tests use to tell which screen is
    // showing.
    template <typename Page> Page* page() { return qobject_cast<Page*>(app->currentPage()); }
};

// Runs every pending deleteLater at once, so a test can check that the window or tray icon is gone
// without spinning the event loop.
void processDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class ShellTest : public QObject {
    Q_OBJECT

    RecordingEngine _engine;
    // Each test's program context, on a folder of its own, with the recording engine.
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<AppContext> _context;

    SharedPreferencesUtil& preferences() { return _context->preferences(); }
    // A stored agreement makes the next Shell open on the start page instead of the privacy page.
    void agreeToPrivacy() { preferences().setBool(PrefKeys::privateState, true); }

private slots:
    // The old context is destroyed before its folder is replaced, so it never outlives the folder
    // it writes to; clearing the stop hook matters because
    // trayExitStopsTheEngineBeforeTheWindowGoes leaves it pointing at a stack object of its own.
    void init() {
        _context.reset();
        _folder = std::make_unique<QTemporaryDir>();
        _context = std::make_unique<AppContext>(_folder->path(), DeploymentSettings::compiledIn(),
                                                QStringLiteral(RECORDING_ENGINE_PATH));
        preferences().clear();
        _engine.setStopHook(nullptr, nullptr);
    }

    void windowHasItsFixedSizeAndIsCentred() {
        Shell shell(*_context);
        // Equal size, minimum and maximum make the window fixed at 420 by 700, which together with
        // the missing maximize hint leaves nothing to resize.
        QCOMPARE(shell.window->size(), QSize(420, 700));
        QCOMPARE(shell.window->minimumSize(), QSize(420, 700));
        QCOMPARE(shell.window->maximumSize(), QSize(420, 700));
        QVERIFY(!(shell.window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(shell.window->windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(shell.window->windowTitle(), QStringLiteral("Quorine"));
        const QRect area = shell.window->screen()->availableGeometry();
        // Centred to within the frame margins, which the platform adds after the window was placed.
        const QPoint offset = shell.window->frameGeometry().center() - area.center();
        // Allows 3 pixels either way, e.g. an offset of (2, -3) passes and (4, 0) fails.
        QVERIFY2(std::abs(offset.x()) <= 3 && std::abs(offset.y()) <= 3,
                 qPrintable(QStringLiteral("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
    }

    void firstStartShowsThePrivacyPageThenTheStartPage() {
        {
            Shell shell(*_context);
            auto* privacy = shell.page<PrivacyPage>();
            QVERIFY(privacy != nullptr);
            auto* agree = privacy->findChild<QPushButton*>();
            QCOMPARE(agree->text(), QStringLiteral("同意并继续"));
            // The second click must not build a second start page, which the count of StartPage
            // children below checks.
            agree->click();
            agree->click(); // a second press does nothing
            QCOMPARE(shell.window->findChildren<StartPage*>().size(), 1);
            auto* start = shell.page<StartPage>();
            QVERIFY(start != nullptr);
            // The start page's user refresh records the agreement.
            QTRY_COMPARE(preferences().getBool(PrefKeys::privateState), true);
        }
        // Built after the first shell is gone, on the same context, so it reads the agreement the
        // first one stored and skips the privacy page.
        Shell again(*_context);
        QVERIFY(again.page<StartPage>() != nullptr);
    }

    void registryHoldsTheSixModelsInLookupOrder() {
        agreeToPrivacy();
        Shell shell(*_context);
        const ModelRegistry& registry = shell.page<StartPage>()->registry();
        QStringList names;
        for (const auto& model : registry.models()) {
            names << QString::fromLatin1(model->metaObject()->className());
        }
        QCOMPARE(names, QStringList({QStringLiteral("MyIpModel"), QStringLiteral("UpgradeModel"),
                                     QStringLiteral("AppModel"), QStringLiteral("UserModel"),
                                     QStringLiteral("ServerModel"), QStringLiteral("PlanModel")}));
        // get<UserModel> must hand back the very object at index 3, not a copy or another
        // instance.
        QCOMPARE(&registry.get<UserModel>(), registry.models()[3].get());
    }

    void closingHidesAndTheTrayBringsTheSameScreenBack() {
        agreeToPrivacy();
        Shell shell(*_context);
        QWidget* screenBefore = shell.app->currentPage();
        const int stopsBefore = _engine.stopCalls();
        // Two rounds show that restoring from the tray arms prevent-close again, so the second
        // close also only hides.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(shell.window->isPreventClose());
            shell.window->close();
            QVERIFY(!shell.window.isNull());
            QVERIFY(shell.window->isHidden());
            // Prevent-close is cleared while the window is hidden and set again once the tray
            // brings it back.
            QVERIFY(!shell.window->isPreventClose());
            QCOMPARE(shell.state().trayIcon()->toolTip(), QStringLiteral("Quorine"));
            emit shell.state().trayIcon()->activated(QSystemTrayIcon::Trigger);
            QVERIFY(shell.window->isVisible());
        }
        QCOMPARE(shell.app->currentPage(), screenBefore);
        // Hiding and restoring never stop the engine.
        QCOMPARE(_engine.stopCalls(), stopsBefore);
    }

    void aStartAtLogonRunsTheScreensOffTheScreenUntilTheTray() {
        agreeToPrivacy();
        Shell shell(*_context, Shell::Start::hidden);
        // The start page is there and was shown (its start-up runs), but nothing reached the screen.
        QTRY_VERIFY(shell.page<StartPage>() != nullptr && shell.page<StartPage>()->isVisible());
        QVERIFY(shell.window->startedHidden());
        // The native window was either never created or was created and not shown.
        QVERIFY(shell.window->windowHandle() == nullptr || !shell.window->windowHandle()->isVisible());
        const int stopsBefore = _engine.stopCalls();
        emit shell.state().trayIcon()->activated(QSystemTrayIcon::Trigger);
        // A tray trigger ends the hidden start, after which the window behaves like one started
        // shown.
        QVERIFY(!shell.window->startedHidden());
        QVERIFY(shell.window->isVisible());
        QVERIFY(shell.window->windowHandle() != nullptr && shell.window->windowHandle()->isVisible());
        QCOMPARE(shell.window->size(), AppWindow::fixedSize);
        QCOMPARE(_engine.stopCalls(), stopsBefore);
    }

    void theSessionsEndStopsTheEngineAndEndsTheLoop() {
        agreeToPrivacy();
        Shell shell(*_context);
        const int stopsBefore = _engine.stopCalls();
        // A session end stops the engine exactly once, hides or removes the tray icon and deletes
        // the window once deferred deletes run.
        shell.state().endSession();
        QCOMPARE(_engine.stopCalls(), stopsBefore + 1);
        QVERIFY(shell.state().trayIcon() == nullptr || !shell.state().trayIcon()->isVisible());
        processDeferredDeletes();
        QVERIFY(shell.window.isNull());
    }

    void aSigtermEndsTheSessionOnce() {
        SessionEnd session;
        QSignalSpy ending(&session, &SessionEnd::ending);
        ::raise(SIGTERM);
        QVERIFY(ending.wait(2000));
        ::raise(SIGHUP);
        QTest::qWait(100);
        QCOMPARE(ending.count(), 1);
    }

    void trayIconHoldsTheProgramIconsTraySizes() {
        agreeToPrivacy();
        Shell shell(*_context);
        QList<QSize> sizes = shell.state().trayIcon()->icon().availableSizes();
        // Sorted by width so the comparison does not depend on the order the icon reports its
        // sizes in.
        std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}}));
    }

    // The file's 256-pixel size is PNG-coded, which Qt's ico reader hands to format detection: reading every size
    // must load the ico reader alone, not every image plugin installed.
    void programIconIsReadWithoutLoadingEveryImagePlugin() {
        const QString path =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/app_icon.ico"));
        const QIcon icon = Look::iconFile(path, 256);
        QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
        // On Linux this lists every library mapped into the process; the tiff plugin's absence
        // shows that format detection did not load all plugins.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("imageformats/libqtiff"));
    }

    void trayMenuHasOpenAndExit() {
        agreeToPrivacy();
        Shell shell(*_context);
        const QList<QAction*> items = shell.state().trayMenu()->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->objectName(), QStringLiteral("open"));
        QCOMPARE(items[0]->text(), QStringLiteral("打开"));
        QCOMPARE(items[1]->objectName(), QStringLiteral("exit"));
        QCOMPARE(items[1]->text(), QStringLiteral("退出"));
        // After the close hides the window, the first action must show it again and arm
        // prevent-close.
        shell.window->close();
        items[0]->trigger();
        QVERIFY(shell.window->isVisible());
        QVERIFY(shell.window->isPreventClose());
    }

    void trayExitStopsTheEngineBeforeTheWindowGoes() {
        agreeToPrivacy();
        Shell shell(*_context);
        // Lives on this test's stack and is reached from the engine only through the hook's
        // context pointer; init clears the hook before the next test.
        struct Seen {
            QPointer<AppWindow> window;
            bool windowAliveAtStop = false;
        } seen{shell.window};
        _engine.setStopHook(
            [](void* context) {
                auto* s = static_cast<Seen*>(context);
                // Runs inside proxy_stop, so it records whether the window still existed and was
                // visible at the moment the engine was stopped.
                s->windowAliveAtStop = !s->window.isNull() && s->window->isVisible();
            },
            &seen);
        const int stopsBefore = _engine.stopCalls();
        QPointer<QSystemTrayIcon> tray = shell.state().trayIcon();
        // Index 1 is the exit action, as trayMenuHasOpenAndExit checks.
        shell.state().trayMenu()->actions()[1]->trigger();
        QCOMPARE(_engine.stopCalls(), stopsBefore + 1);
        QVERIFY(seen.windowAliveAtStop);
        // The tray icon is hidden at once but deleted only once deferred deletes run.
        QVERIFY(!tray->isVisible());
        processDeferredDeletes();
        QVERIFY(tray.isNull());
        QVERIFY(shell.window.isNull());
    }

    void refusingThePrivacyAgreementEndsTheProgram() {
        Shell shell(*_context);
        const int stopsBefore = _engine.stopCalls();
        // The second button is the refusal; its text is checked before it is pressed.
        auto buttons = shell.page<PrivacyPage>()->findChildren<QPushButton*>();
        QCOMPARE(buttons[1]->text(), QStringLiteral("不同意并退出"));
        buttons[1]->click();
        QCOMPARE(_engine.stopCalls(), stopsBefore + 1);
        processDeferredDeletes();
        QVERIFY(shell.window.isNull());
        // Refusing stores nothing: the key stays unset, which differs from a stored false.
        QCOMPARE(preferences().getBool(PrefKeys::privateState), std::nullopt);
    }

    void theUpgradeEndsTheProgramThroughTheFullExit() {
        agreeToPrivacy();
        Shell shell(*_context);
        const int stopsBefore = _engine.stopCalls();
        QPointer<QSystemTrayIcon> tray = shell.state().trayIcon();
        // The upgrade's exit request takes the same full exit as the tray's exit action: engine
        // stopped once, tray and window deleted.
        shell.page<StartPage>()->registry().get<UpgradeModel>().requestExit();
        QCOMPARE(_engine.stopCalls(), stopsBefore + 1);
        processDeferredDeletes();
        QVERIFY(tray.isNull());
        QVERIFY(shell.window.isNull());
    }

    void secondStartHandsOverToTheFirst() {
        // The process id in the key keeps parallel test runs from claiming one another's instance.
        const QString key = QStringLiteral("quorine-test-%1").arg(QCoreApplication::applicationPid());
        SingleInstance first(key);
        QVERIFY(first.claim());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        SingleInstance second(key);
        QVERIFY(!second.claim());
        // True once the first has read the request: it has come forward by then.
        QVERIFY(second.notifyRunning());
        QCOMPARE(activations.count(), 1);
    }

    // The installer's "--exit": the running instance is asked to end and the asker waits until it has; with none
    // running, or one that does not end, it says so.
    void anExitRequestWaitsUntilTheRunningInstanceHasEnded() {
        const QString key = QStringLiteral("quorine-exit-test-%1").arg(QCoreApplication::applicationPid());
        SingleInstance asker(key);
        // With no instance claimed, the answer comes without waiting out the timeout.
        QCOMPARE(asker.askRunningToExit(1000), SingleInstance::ExitAnswer::noneRunning);

        auto running = std::make_unique<SingleInstance>(key);
        QVERIFY(running->claim());
        QSignalSpy activations(running.get(), &SingleInstance::activationRequested);
        // This instance has no handler for exitRequested, so it is still there when 300
        // milliseconds are up.
        QCOMPARE(asker.askRunningToExit(300), SingleInstance::ExitAnswer::stillRunning);
        // Queued, so the instance is destroyed after its signal has returned and not during its
        // own emission; the ended answer below shows that waiting lets queued events of this
        // thread run.
        QObject::connect(
            running.get(), &SingleInstance::exitRequested, running.get(), [&running] { running.reset(); },
            Qt::QueuedConnection);
        QCOMPARE(asker.askRunningToExit(5000), SingleInstance::ExitAnswer::ended);
        QVERIFY(running == nullptr);
        // An exit request must not be taken for a request to come forward.
        QCOMPARE(activations.count(), 0);

        // Once the running instance has ended, the key is free to claim again.
        SingleInstance next(key);
        QVERIFY(next.claim());
    }

    // Three cases: a sound runtime folder; a runtime folder owned by another user; and, with HOME
    // unset, data and fallback runtime folders owned by another user as well.
    void lockIsOutOfOtherUsersReach_data() {
        QTest::addColumn<bool>("runtimeFolderSound");
        QTest::addColumn<bool>("dataFolderSound");
        QTest::newRow("the user's runtime folder") << true << true;
        QTest::newRow("a runtime folder of another user") << false << true;
        QTest::newRow("runtime and data folders of another user, HOME unset") << false << false;
    }

    // Whatever another user left in the shared temporary folder (here a folder where the lock would be, which no
    // one can lock), the client claims its instance in a folder only its user can enter.
    void lockIsOutOfOtherUsersReach() {
        QFETCH(bool, runtimeFolderSound);
        QFETCH(bool, dataFolderSound);
        const QString key = QStringLiteral("quorine-lock-test-%1").arg(QCoreApplication::applicationPid());
        const QDir temporary(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
        // Folders stand where the lock and socket would go in the temporary folder; a folder
        // cannot be taken as a lock, so claiming there would fail.
        QVERIFY(temporary.mkpath(key + QStringLiteral(".lock")));
        QVERIFY(temporary.mkpath(key));
        // Removes both squatting folders and the fallback runtime folder however the test ends.
        const auto removeSquatters = qScopeGuard([&] {
            QDir(temporary.filePath(key + QStringLiteral(".lock"))).removeRecursively();
            QDir(temporary.filePath(key)).removeRecursively();
            QDir(temporary.filePath(QStringLiteral("runtime-") +
                                    QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name)))
                .removeRecursively();
        });
        QTemporaryDir runtime;
        // Owner-only permissions, as a runtime folder of the user's own has.
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (!runtimeFolderSound) {
            // Changing the owner makes the folder fail an ownership check, so the client must not
            // place its lock there.
            QVERIFY(::chown(QFile::encodeName(runtime.path()).constData(), 65534, 65534) == 0);
        }
        // The previous values are kept so the scope guard below can put them back.
        const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QByteArray home = qgetenv("HOME");
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        QTemporaryDir plantedData;
        if (!dataFolderSound) {
            // With HOME unset and XDG_DATA_HOME on the planted folder, both the data folder and
            // Qt's fallback runtime folder belong to another owner.
            qunsetenv("HOME");
            const QString planted = plantedData.filePath(QStringLiteral("quorine/run"));
            QVERIFY(QDir().mkpath(planted));
            QVERIFY(::chown(QFile::encodeName(planted).constData(), 65534, 65534) == 0);
            // Qt's own fallback for a runtime folder that is not the user's, planted by another user too.
            const QString fallback = temporary.filePath(QStringLiteral("runtime-") +
                                                        QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name));
            QVERIFY(QDir().mkpath(fallback));
            QVERIFY(::chown(QFile::encodeName(fallback).constData(), 65534, 65534) == 0);
            qputenv("XDG_DATA_HOME", QFile::encodeName(plantedData.path()));
        }
        const auto restore = qScopeGuard([&previous, &home, &data] {
            qputenv("XDG_RUNTIME_DIR", previous);
            qputenv("HOME", home);
            qputenv("XDG_DATA_HOME", data);
        });

        SingleInstance first(key);
        QVERIFY(first.claim());
        // Reports where the lock was placed; it must never come back empty.
        const QString folder = SingleInstance::folder();
        QVERIFY(!folder.isEmpty());
        // The given runtime folder is used only when it is sound; otherwise some other folder must
        // be chosen.
        QCOMPARE(folder == runtime.path(), runtimeFolderSound);
        QVERIFY(QFile::exists(QDir(folder).filePath(key + QStringLiteral(".lock"))));
        // No group or other permission bit may be set on the chosen folder.
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                                    QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
                 QFile::Permissions());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        SingleInstance second(key);
        // Claiming still works across the new folder: a second instance is refused and can hand
        // over to the first.
        QVERIFY(!second.claim());
        // True once the first has read the request: it has come forward by then.
        QVERIFY(second.notifyRunning());
        QCOMPARE(activations.count(), 1);
    }

    void chineseTextHasGlyphs() {
        // The glyph check holds only after the look has set the application font.
        Look::applyTo(*qApp);
        const QRawFont font = QRawFont::fromFont(QApplication::font(), QFontDatabase::SimplifiedChinese);
        QVERIFY(font.isValid());
        // Each character of the sample must be drawable by the font chosen for Simplified Chinese;
        // a failure names the font family.
        for (QChar c : QStringLiteral("同意并继续隐私政策")) {
            QVERIFY2(font.supportsCharacter(c), qPrintable(font.familyName()));
        }
    }
};

// Builds the test's main function for ShellTest; the moc include that follows provides the
// Q_OBJECT code of the class.
QUORINE_TEST_MAIN(ShellTest)
#include "shell_test.moc"
