// The settings, feedback, anti-loss and privacy screens as real widgets against the local service, and the
// window going to the tray after a connect.
#include "core/account/user_model.h"
#include "core/api/plan_service.h"
#include "core/api/user_service.h"
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/base/detach.h"
#include "core/platform/autostart.h"
#include "core/prefs/preferences.h"
#include "shell/routers.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/home/home_page.h"
#include "ui/home/home_widget.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/img_util.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"
#include "ui/kit/net_picture.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/kit/toggle_switch.h"
#include "ui/kit/web_panel.h"
#include "ui/settings/anti_lost_page.h"
#include "ui/settings/feedback_page.h"
#include "ui/settings/help_page.h"
#include "ui/settings/privacy_page.h"
#include "ui/settings/setting_page.h"

#include <qcoro/qcorosignal.h>

#include <QCheckBox>
#include <QFile>
#include <QLayout>
#include <QStandardPaths>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>

using namespace screentest;

namespace {

using Ticks = FeedbackPageState::Ticks;

// The order matches the shown columns (connection test, background, auto-connect);
// switchesShowTheStoreByTheirRules indexes shown by int(which), so each switch's enum value must
// equal its position here.
constexpr std::array allSwitches{SettingSwitch::netTest, SettingSwitch::toBackGround, SettingSwitch::autoConnect};

// Any switch other than the first two falls through to autoConnect, so stored() for a switch
// outside allSwitches reads the auto-connect preference.
const Pref<qint64>& prefOf(SettingSwitch which) {
    return which == SettingSwitch::netTest        ? Prefs::netTest
           : which == SettingSwitch::toBackGround ? Prefs::toBackGround
                                                  : Prefs::autoConnect;
}

// Returns nullopt when the preference was never written, which is how tests prove that a click
// wrote nothing.
std::optional<qint64> stored(SharedPreferencesUtil& preferences, SettingSwitch which) {
    return prefOf(which).get(preferences);
}

// Reads the toggle widgets in allSwitches order, giving a list comparable with the shown column of
// the data rows.
QList<bool> shownSwitches(SettingPage* page) {
    QList<bool> shown;
    for (SettingSwitch which : allSwitches) {
        shown << page->toggle(which)->isChecked();
    }
    return shown;
}

// Flips a switch as the user does and waits until its value is written.
void flip(SettingPage* page, SettingSwitch which) {
    // The spy is made before the click so a write that settles at once is still counted.
    QSignalSpy written(page->state(), &SettingPageState::switchStored);
    page->toggle(which)->click();
    QVERIFY(settled(written));
}

// A small real picture on disk.
QString writePicture(const QTemporaryDir& folder, const QString& name, const QColor& colour) {
    // A 24x24 single-colour PNG, small enough to upload quickly and valid as a picture by its
    // bytes.
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder.filePath(name);
    image.save(path, "PNG");
    return path;
}

// Lets a test hold an upload until it opens the gate.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// The logged-in demo user's screen: the service, the token, the window and the user record.
struct LoggedIn {
    // Declared before screen, so the local service is running before logIn and the window are
    // made, and members are destroyed in reverse: the window goes before the service.
    LocalService service;
    std::unique_ptr<ScreenWindow> screen;

    explicit LoggedIn(ScreenContext& screens) : service(screens.app) {
        logIn(screens.app, "demo@quorine.dev", "quorine-demo");
        // Held by pointer so the window can be built in the constructor body, after the login has
        // been stored.
        screen = std::make_unique<ScreenWindow>(screens);
        screen->settleHome();
        QTRY_VERIFY(screen->model<UserModel>().hasLogin());
        // The record is stored, then re-read with one notification; after that nothing refills the contact.
        QSignalSpy refreshed(&screen->model<UserModel>(), &BaseModel::changed);
        // The spy exists before setUserInfo, so the single changed notification it causes is
        // caught; later tests rely on the contact filled from this record.
        screen->model<UserModel>().setUserInfo(await(screens.app.userService().getUserInfo()));
        QVERIFY(settled(refreshed));
    }
};

// Only checks boxes and never unchecks them; indices are display positions, not type codes.
void tick(FeedbackPage* page, const QList<int>& indices) {
    for (int index : indices) {
        page->typeBox(index)->setChecked(true);
    }
}

void submit(FeedbackPage* page) {
    QSignalSpy done(page->state(), &FeedbackPageState::submitSettled);
    page->submitButton()->click();
    QVERIFY(settled(done));
}

void addPicture(FeedbackPage* page) {
    QSignalSpy done(page->state(), &FeedbackPageState::uploadSettled);
    page->addTile()->click();
    QVERIFY(settled(done));
}

} // namespace

class SettingsTest : public screentest::ScreenTest {
    Q_OBJECT

    QTemporaryDir _files;

private slots:
    // Rules shown by the rows: the connection test is on only for a stored 1; background and
    // auto-connect are on for any stored value other than 0, so 2 and -1 count as on, and a
    // missing value counts as off.
    void switchesShowTheStoreByTheirRules_data() {
        QTest::addColumn<std::optional<qint64>>("value");
        QTest::addColumn<QList<bool>>("shown"); // connection test, background, auto-connect
        QTest::newRow("fresh store") << std::optional<qint64>() << QList<bool>{false, false, false};
        QTest::newRow("0") << std::optional<qint64>(0) << QList<bool>{false, false, false};
        QTest::newRow("1") << std::optional<qint64>(1) << QList<bool>{true, true, true};
        QTest::newRow("2") << std::optional<qint64>(2) << QList<bool>{false, true, true};
        QTest::newRow("-1") << std::optional<qint64>(-1) << QList<bool>{false, true, true};
    }

    void switchesShowTheStoreByTheirRules() {
        QFETCH(std::optional<qint64>, value);
        QFETCH(QList<bool>, shown);
        // The fresh-store row writes nothing, so each preference stays absent.
        if (value) {
            for (SettingSwitch which : allSwitches) {
                prefOf(which).set(preferences(), *value);
            }
        }
        SettingPage page(screens());
        QTRY_VERIFY(page.state()->switchesRead());
        QCOMPARE(shownSwitches(&page), shown);
        for (SettingSwitch which : allSwitches) {
            // The state's own view of each switch must agree with what its toggle shows.
            QCOMPARE(page.state()->isOn(which), shown[int(which)]);
        }
    }

    void aSwitchStoresOneOrZeroAndItsRowStoresWhatItShows() {
        // Stored as 2 so the later row click can show that the row rewrites a shown "on" as 1.
        Prefs::toBackGround.set(preferences(), 2);
        SettingPage page(screens());
        QTRY_VERIFY(page.state()->switchesRead());
        // Starting from absent (off), the first flip stores 1 and the second stores 0.
        flip(&page, SettingSwitch::autoConnect);
        QCOMPARE(stored(preferences(), SettingSwitch::autoConnect), std::optional<qint64>(1));
        QVERIFY(page.toggle(SettingSwitch::autoConnect)->isChecked());
        flip(&page, SettingSwitch::autoConnect);
        QCOMPARE(stored(preferences(), SettingSwitch::autoConnect), std::optional<qint64>(0));
        QVERIFY(!page.toggle(SettingSwitch::autoConnect)->isChecked());

        // The background row, beside its switch: the shown "on" (stored as 2) is written again, as 1.
        QSignalSpy written(page.state(), &SettingPageState::switchStored);
        // The row is clicked, not its toggle.
        page.switchRow(SettingSwitch::toBackGround)->click();
        QVERIFY(settled(written));
        QCOMPARE(stored(preferences(), SettingSwitch::toBackGround), std::optional<qint64>(1));
        QVERIFY(page.toggle(SettingSwitch::toBackGround)->isChecked());
        // The connection test's row does nothing.
        page.switchRow(SettingSwitch::netTest)->click();
        // Still nullopt: the row wrote nothing at all, not even 0.
        QCOMPARE(stored(preferences(), SettingSwitch::netTest), std::nullopt);
        QVERIFY(!page.toggle(SettingSwitch::netTest)->isChecked());
    }

    void startAtLogonRegistersTheProgramAndReadsTheRegistration() {
        // The desktop entry under the generic config folder's autostart directory; it is removed
        // first so the page starts from an unregistered program.
        const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QStringLiteral("/autostart/quorine.desktop");
        QFile::remove(entry);
        SettingPage page(screens());
        QTRY_VERIFY(page.state()->switchesRead());
        // The row after "自动连接", off on a machine where nothing registered the program.
        SettingRow* row = page.switchRow(SettingSwitch::startAtLogon);
        QCOMPARE(row->text(), QStringLiteral("开机自动启动"));
        QLayout* group = row->parentWidget()->layout();
        // The start-at-logon row must sit directly after the auto-connect row within the same
        // layout.
        QCOMPARE(group->indexOf(row), group->indexOf(page.switchRow(SettingSwitch::autoConnect)) + 1);
        QVERIFY(!page.toggle(SettingSwitch::startAtLogon)->isChecked());

        flip(&page, SettingSwitch::startAtLogon);
        QVERIFY(page.toggle(SettingSwitch::startAtLogon)->isChecked());
        QVERIFY(Autostart::isRegistered());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The entry must launch this same executable, quoted, with --hidden.
        const QByteArray exec = "Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\" --hidden\n";
        QVERIFY(file.readAll().contains(exec));
        file.close();
        // None of the preferences changed.
        QCOMPARE(stored(preferences(), SettingSwitch::autoConnect), std::nullopt);

        // Removed elsewhere: the screen shows what the system holds.
        QVERIFY(QFile::remove(entry));
        {
            // A page built now reads the registration afresh and shows off; the first page still
            // shows on from its earlier read.
            SettingPage again(screens());
            QTRY_VERIFY(again.state()->switchesRead());
            QVERIFY(!again.toggle(SettingSwitch::startAtLogon)->isChecked());
        }
        // Two more flips show the entry is written again on the next turn-on and removed on the
        // turn-off after it.
        flip(&page, SettingSwitch::startAtLogon); // shown on: flipped off, nothing to remove
        QVERIFY(!page.toggle(SettingSwitch::startAtLogon)->isChecked());
        flip(&page, SettingSwitch::startAtLogon);
        QVERIFY(QFile::exists(entry));
        flip(&page, SettingSwitch::startAtLogon);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!Autostart::isRegistered());
    }

    void theConnectionTestIsOffAfterARestart() {
        {
            SettingPage page(screens());
            QTRY_VERIFY(page.state()->switchesRead());
            // Both are flipped on, and the connection test is confirmed stored as 1 before the
            // page is destroyed.
            flip(&page, SettingSwitch::netTest);
            flip(&page, SettingSwitch::autoConnect);
            QCOMPARE(stored(preferences(), SettingSwitch::netTest), std::optional<qint64>(1));
        }
        // A new start: the power panel is created again.
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<SettingPage>(QStringLiteral("/settingPage"));
        QVERIFY(page != nullptr);
        QTRY_VERIFY(page->state()->switchesRead());
        // After the new start only auto-connect is shown on; the connection test shows off despite
        // the 1 stored above, and background was never set.
        QCOMPARE(shownSwitches(page), (QList<bool>{false, false, true}));
    }

    void theAccountLinkDialogKeepsItsTextAndSendsNothingEmpty() {
        // No login here: the dialog's checks are local and work without a user.
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<SettingPage>(QStringLiteral("/settingPage"));
        page->syncRow()->click();
        QList<AccountLinkDialog*> dialogs = screen.overlaysWith<AccountLinkDialog>();
        QCOMPARE(dialogs.size(), 1);
        QSignalSpy done(page->state(), &SettingPageState::syncSettled);
        // Syncing with an empty field gives a toast and no loading view.
        dialogs.front()->syncButton()->click();
        QVERIFY(settled(done));
        QCOMPARE(screen.toasts.take(), QStringList{QStringLiteral("请输入要关联的老账号")});
        QVERIFY(!LoadingView::anyShowing());
        // Letters are not taken; digits are, and they are there again after the dialog is closed and reopened.
        QTest::keyClicks(dialogs.front()->accountInput(), QStringLiteral("ab12"));
        // The field filters input: typing "ab12" keeps only "12".
        QCOMPARE(dialogs.front()->accountInput()->text(), QStringLiteral("12"));
        dialogs.front()->closeButton()->click();
        QTRY_VERIFY(screen.overlaysWith<AccountLinkDialog>().isEmpty());
        page->syncRow()->click();
        dialogs = screen.overlaysWith<AccountLinkDialog>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.front()->accountInput()->text(), QStringLiteral("12"));
        QCOMPARE(dialogs.front()->accountInput()->placeholderText(), QStringLiteral("请输入关联老账号"));
    }

    void theAccountLinkShowsTheServiceAnswer_data() {
        QTest::addColumn<QString>("oldAccount");
        QTest::addColumn<QString>("toast");
        QTest::newRow("linked") << QStringLiteral("100002") << QStringLiteral("同步成功");
        QTest::newRow("unknown") << QStringLiteral("999999") << QStringLiteral("数字ID不存在");
    }

    void theAccountLinkShowsTheServiceAnswer() {
        QFETCH(QString, oldAccount);
        QFETCH(QString, toast);
        LoggedIn user(screens());
        // Gives the guest user the digital id 100002, so the "linked" row finds an account while
        // 999999 matches none.
        user.service.sql(QStringLiteral("UPDATE users SET digital_id = '100002' WHERE email = 'guest@quorine.dev';"));
        auto* page = user.screen->open<SettingPage>(QStringLiteral("/settingPage"));
        page->syncRow()->click();
        AccountLinkDialog* dialog = user.screen->overlaysWith<AccountLinkDialog>().front();
        QTest::keyClicks(dialog->accountInput(), oldAccount);
        QSignalSpy done(page->state(), &SettingPageState::syncSettled);
        dialog->syncButton()->click();
        QVERIFY(settled(done));
        QCOMPARE(user.screen->toasts.take(), QStringList{toast});
        // The dialog stays open whatever the answer.
        QCOMPARE(user.screen->overlaysWith<AccountLinkDialog>().size(), 1);
        QVERIFY(!LoadingView::anyShowing());
    }

    // Codes in display order are 1, 4, 2, 3, 5, 99 but come out in a fixed order 3, 1, 2, 4, 5, 99
    // whatever the ticking order; for example ticks {1, 2} give speed 4 and stability 2, written
    // "2|4", and no ticks give an empty string.
    void feedbackTypeFollowsTheFixedOrder_data() {
        // Display order: 节点问题 1, 速度问题 4, 稳定性 2, 产品问题 3, 充值问题 5, 其他 99.
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QString>("feedbackType");
        QTest::newRow("none") << QList<int>{} << QString();
        QTest::newRow("node and other") << QList<int>{0, 5} << QStringLiteral("1|99");
        QTest::newRow("product and node") << QList<int>{3, 0} << QStringLiteral("3|1");
        QTest::newRow("speed and stability") << QList<int>{1, 2} << QStringLiteral("2|4");
        QTest::newRow("all six") << QList<int>{0, 1, 2, 3, 4, 5} << QStringLiteral("3|1|2|4|5|99");
    }

    void feedbackTypeFollowsTheFixedOrder() {
        QFETCH(QList<int>, ticked);
        QFETCH(QString, feedbackType);
        FeedbackPage page(screens());
        tick(&page, ticked);
        // feedbackTypeOf is static and takes only the ticked set, so the result depends on nothing
        // else in the state.
        QCOMPARE(FeedbackPageState::feedbackTypeOf(page.state()->ticked()), feedbackType);
        // Built afresh each time: asking again gives the same.
        QCOMPARE(FeedbackPageState::feedbackTypeOf(page.state()->ticked()), feedbackType);
    }

    void feedbackChecksComeInOrder_data() {
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QString>("toast");
        // Each row fills every earlier check so only the next one fails: contact first, then
        // advice, then at least one type, then the user record.
        QTest::newRow("nothing") << QString() << QString() << QList<int>{0}
                                 << QStringLiteral("请输入可用邮箱号，以便我们回复您。");
        QTest::newRow("no advice") << QStringLiteral("a@b.c") << QString() << QList<int>{0}
                                   << QStringLiteral("请描述您发现的问题或建议。");
        QTest::newRow("no type") << QStringLiteral("a@b.c") << QStringLiteral("慢") << QList<int>{}
                                 << QStringLiteral("请勾选一个或多个反馈类型");
        // Without a user record nothing is sent.
        QTest::newRow("no user") << QStringLiteral("a@b.c") << QStringLiteral("慢") << QList<int>{5}
                                 << QStringLiteral("[网络错误]反馈失败");
    }

    void feedbackChecksComeInOrder() {
        QFETCH(QString, contact);
        QFETCH(QString, advice);
        QFETCH(QList<int>, ticked);
        QFETCH(QString, toast);
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<FeedbackPage>(QStringLiteral("/feedback"));
        QCOMPARE(page->contact(), QString()); // no user record to fill it from
        page->contactInput()->setText(contact);
        page->adviceInput()->setPlainText(advice);
        tick(page, ticked);
        submit(page);
        QCOMPARE(screen.toasts.take(), QStringList{toast});
        // A refused submission leaves both texts as typed.
        QCOMPARE(page->contact(), contact);
        QCOMPARE(page->advice(), advice);
    }

    void feedbackIsSentWithItsPicturesAndTwiceInARow() {
        LoggedIn user(screens());
        auto* page = user.screen->open<FeedbackPage>(QStringLiteral("/feedback"));
        // The contact is prefilled from the logged-in user's record.
        QCOMPARE(page->contact(), QStringLiteral("demo@quorine.dev"));
        QCOMPARE(page->adviceInput()->placeholderText(),
                 QStringLiteral("请描述您遇到的问题和意见，若功能异\n常，上传页面截图可以更快的解决哦！"));
        const QStringList files{writePicture(_files, QStringLiteral("red.png"), Qt::red),
                                writePicture(_files, QStringLiteral("blue.png"), Qt::blue)};
        int picked = 0;
        // First pick red.png, second blue.png; each upload returns an address under the local
        // service's /uploads/.
        page->state()->setPicker([&](QWidget*) { return files[picked++ % files.size()]; });
        addPicture(page);
        addPicture(page);
        const QStringList pictures = page->state()->pictures();
        QCOMPARE(pictures.size(), 2);
        QVERIFY(pictures[0].startsWith(user.service.baseUrl() + u"/uploads/"));
        QCOMPARE(page->pictureTiles().size(), 2);
        for (NetPicture* tile : page->pictureTiles()) {
            QTRY_COMPARE(tile->status(), NetPicture::Status::loaded);
        }

        page->adviceInput()->setPlainText(QStringLiteral("节点很慢"));
        tick(page, {0, 5});
        submit(page);
        QCOMPARE(user.screen->toasts.take(), QStringList{QStringLiteral("反馈成功，我们会尽快解决您的问题")});
        // A successful submission clears contact and advice but keeps ticks and pictures.
        QCOMPARE(page->contact(), QString());
        QCOMPARE(page->advice(), QString());
        // Ticks and pictures stay; the next submission first needs a contact again.
        submit(page);
        QCOMPARE(user.screen->toasts.take(), QStringList{QStringLiteral("请输入可用邮箱号，以便我们回复您。")});
        page->contactInput()->setText(QStringLiteral("demo@quorine.dev"));
        page->adviceInput()->setPlainText(QStringLiteral("还是很慢"));
        // Index 0 twice: after the first removal the remaining picture moves to index 0, and the
        // two addresses differ, so each click removes one.
        page->removeButton(0)->click();
        page->removeButton(0)->click();
        submit(page);
        QCOMPARE(user.screen->toasts.take(), QStringList{QStringLiteral("反馈成功，我们会尽快解决您的问题")});

        // Two rows, both "1|99"; the first holds the two addresses joined by '|', the second an
        // empty string, which quote() writes as ''.
        QCOMPARE(user.service.query(QStringLiteral("SELECT feedback_type FROM feedback ORDER BY id;")),
                 (QStringList{QStringLiteral("1|99"), QStringLiteral("1|99")}));
        QCOMPARE(user.service.query(QStringLiteral("SELECT quote(images) FROM feedback ORDER BY id;")),
                 (QStringList{u'\'' + pictures.join(u'|') + u'\'', QStringLiteral("''")}));
        QCOMPARE(user.service.query(QStringLiteral("SELECT email, contact, advise FROM feedback WHERE id = 1;")),
                 QStringList{QStringLiteral("demo@quorine.dev|demo@quorine.dev|节点很慢")});
    }

    void aRefusedSubmissionKeepsTheTextsAndShowsTheServiceWords() {
        LoggedIn user(screens());
        auto* page = user.screen->open<FeedbackPage>(QStringLiteral("/feedback"));
        page->adviceInput()->setPlainText(QStringLiteral("连不上"));
        tick(page, {0});
        // The login ends at the service while the screen is open.
        user.service.sql(QStringLiteral("DELETE FROM tokens;"));
        submit(page);
        // The service's words are shown; the texts stay, no loading view remains and no feedback
        // row is stored.
        QCOMPARE(user.screen->toasts.take(), QStringList{QStringLiteral("登录已过期，请重新登录")});
        QCOMPARE(page->contact(), QStringLiteral("demo@quorine.dev"));
        QCOMPARE(page->advice(), QStringLiteral("连不上"));
        QVERIFY(!LoadingView::anyShowing());
        QCOMPARE(user.service.query(QStringLiteral("SELECT count(*) FROM feedback;")),
                 QStringList{QStringLiteral("0")});
    }

    void uploadsTheServiceOrTheLimitRefusesAddNothing_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("toast");
        // Not a picture by its bytes: the service's own words.
        QTest::newRow("refused by the service") << qint64(2000) << true << QStringLiteral("只能上传图片文件");
        // One byte above the limit: refused before anything is sent.
        QTest::newRow("above the limit") << qint64(5 * 1024 * 1024 + 1) << false << QStringLiteral("图片不能超过5MB");
    }

    void uploadsTheServiceOrTheLimitRefusesAddNothing() {
        QFETCH(qint64, size);
        QFETCH(bool, sent);
        QFETCH(QString, toast);
        LoggedIn user(screens());
        auto* page = user.screen->open<FeedbackPage>(QStringLiteral("/feedback"));
        const QString path = _files.filePath(QStringLiteral("not-a-picture.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(size, 'x')) == size);
        file.close();
        page->state()->setPicker([path](QWidget*) { return path; });
        addPicture(page);
        // QTRY_COMPARE gives the request time to reach the service before the count is read.
        QTRY_COMPARE(user.service.requests(QStringLiteral("POST /feedback/uploadImage")), sent ? 1 : 0);
        QCOMPARE(user.screen->toasts.take(), QStringList{toast});
        QVERIFY(page->state()->pictures().isEmpty());
        QVERIFY(page->pictureTiles().isEmpty());
        // After either refusal nothing is added and the submit button is enabled again.
        QVERIFY(page->submitButton()->isEnabled());
    }

    void anUploadHoldsTheButtonAndOneCloseRemovesEveryEqualEntry() {
        FeedbackPage page(screens());
        page.show();
        Gate gate;
        const QString address = QStringLiteral("https://127.0.0.1:1/uploads/same.png");
        page.state()->setPicker([](QWidget*) { return QStringLiteral("/any/picture.png"); });
        // Each upload waits on the gate and then returns the same address, so two uploads give two
        // equal entries.
        page.state()->setUploader([&gate, address](QString) -> QCoro::Task<QString> {
            co_await qCoro(&gate, &Gate::opened);
            co_return address;
        });
        QSignalSpy uploaded(page.state(), &FeedbackPageState::uploadSettled);
        page.addTile()->click();
        QVERIFY(page.showsUpload());
        // While an upload is pending both submit and add are disabled, so a second upload or a
        // submission cannot start.
        QVERIFY(!page.submitButton()->isEnabled());
        QVERIFY(!page.addTile()->isEnabled());
        emit gate.opened();
        QVERIFY(settled(uploaded));
        QVERIFY(!page.showsUpload());
        QVERIFY(page.submitButton()->isEnabled());
        page.addTile()->click();
        emit gate.opened();
        // settled(uploaded, 2) waits for the total count to reach 2, as the spy is shared by both
        // uploads.
        QVERIFY(settled(uploaded, 2));
        QCOMPARE(page.state()->pictures(), (QStringList{address, address}));
        QCOMPARE(page.pictureTiles().size(), 2);
        // imageOf joins the entries with '|', giving "address|address".
        QCOMPARE(FeedbackPageState::imageOf(page.state()->pictures()), QString(address + u'|' + address));

        // Closing one tile removes every entry equal to its address, so both disappear and imageOf
        // gives an empty string.
        page.removeButton(1)->click();
        QVERIFY(page.state()->pictures().isEmpty());
        QVERIFY(page.pictureTiles().isEmpty());
        QCOMPARE(FeedbackPageState::imageOf(page.state()->pictures()), QString());
    }

    void theAntiLossPageShowsAndSavesTheServiceCode() {
        LocalService service(app());
        ScreenWindow screen(screens());
        screen.settleHome();
        // The code picture exists only with a configuration, so one is required before the page
        // opens.
        QVERIFY(screen.model<ServerModel>().configEntity().has_value());
        auto* page = screen.open<AntiLostPage>(QStringLiteral("/antiLost"));
        QVERIFY(page->codePicture() != nullptr);
        QCOMPARE(page->codePicture()->url(), QString(service.baseUrl() + u"/pages/anti-lost.png"));
        QTRY_COMPARE(page->codePicture()->status(), NetPicture::Status::loaded);
        QCOMPARE(page->saveButton()->text(), QStringLiteral("保存二维码到相册"));
        QSignalSpy saved(page->state(), &AntiLostPageState::saveSettled);
        page->saveButton()->click();
        QVERIFY(settled(saved));
        QCOMPARE(screen.toasts.take(), QStringList{QStringLiteral("保存二维码到相册成功")});
        // Saving writes anti-lost.png into the gallery pictures folder; loading it as a QImage
        // proves a readable picture was written.
        QImage picture(QDir(GalleryUtil::picturesFolder()).filePath(QStringLiteral("anti-lost.png")));
        QVERIFY(!picture.isNull());
    }

    void withoutAConfigurationTheAntiLossPageIsEmpty() {
        // Outside the program's registry no configuration is held, as after an offline start.
        AntiLostPage page(screens());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(page.codePicture() == nullptr);
        QVERIFY(page.saveButton() == nullptr);
    }

    void theHelpPageWithoutAnAddressExplainsAndLeadsToFeedback() {
        ScreenWindow screen(screens());
        screen.settleHome();
        auto* page = screen.open<HelpPage>(u"/helpPage?url=" + Navigation::encodeParam(QString()));
        QVERIFY(page != nullptr);
        QCOMPARE(screen.topTitle(), QStringLiteral("帮助中心"));
        // Nothing is loaded: no web view is made, a short text says why.
        QVERIFY(page->webPanel()->view() == nullptr);
        QCOMPARE(page->webPanel()->noticeText(), HelpPage::noAddressText());
        QCOMPARE(page->feedbackButton()->text(), QStringLiteral("意见反馈"));
        page->feedbackButton()->click();
        QTRY_VERIFY(screen.top<FeedbackPage>() != nullptr);
        QCOMPARE(screen.topTitle(), QStringLiteral("意见反馈"));
    }

    void thePrivacyPageIsAnsweredOnce_data() {
        QTest::addColumn<bool>("agree");
        QTest::newRow("agree") << true;
        QTest::newRow("refuse") << false;
    }

    void thePrivacyPageIsAnsweredOnce() {
        QFETCH(bool, agree);
        // Both addresses use port 1, and only the buttons are tested here.
        PrivacyPage page(QStringLiteral("https://127.0.0.1:1/terms"), QStringLiteral("https://127.0.0.1:1/privacy"));
        QSignalSpy agreed(&page, &PrivacyPage::agreed);
        QSignalSpy refused(&page, &PrivacyPage::refused);
        QPushButton* first = agree ? page.agreeButton() : page.refuseButton();
        // Only the first answer counts: repeating it, then pressing both buttons, emits nothing
        // more, whichever answer came first.
        first->click();
        first->click();
        page.agreeButton()->click();
        page.refuseButton()->click();
        QCOMPARE(agreed.count(), agree ? 1 : 0);
        QCOMPARE(refused.count(), agree ? 0 : 1);
        QVERIFY(page.isAnswered());
        // The agree button is fixed at 240x40 and its style sheet uses the name of the accentPale
        // colour.
        QCOMPARE(page.agreeButton()->size(), QSize(240, 40));
        QVERIFY(page.agreeButton()->styleSheet().contains(Look::accentPale.name()));
    }

    void aConnectGoesToTheTrayOnlyWhenAskedAndNothingIsShowing_data() {
        QTest::addColumn<qint64>("toBackGround");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("on") << qint64(1) << false << true;
        QTest::newRow("on, a dialog showing") << qint64(1) << true << false;
        QTest::newRow("off") << qint64(0) << false << false;
    }

    void aConnectGoesToTheTrayOnlyWhenAskedAndNothingIsShowing() {
        QFETCH(qint64, toBackGround);
        QFETCH(bool, dialog);
        QFETCH(bool, hidden);
        QTcpServer socksPort;
        // Probes port 7890: the test is skipped when it is taken and the probe closes again so the
        // connection can use the port.
        if (!socksPort.listen(QHostAddress::LocalHost, 7890)) {
            QSKIP("127.0.0.1:7890 is in use (an engine is running)");
        }
        socksPort.close();
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        // Agreement and background choice are stored before the window is built, so the home page
        // reads them at start.
        preferences().setBool(PrefKeys::vpnAgreeState, true);
        Prefs::toBackGround.set(preferences(), toBackGround);
        ScreenWindow screen(screens());
        screen.settleHome();
        QTRY_VERIFY(screen.model<ServerModel>().selectServerEntity().has_value());
        auto* home = qobject_cast<HomePage*>(screen.navigator()->widget(0));
        HomeWidgetState* panel = home->homeWidget()->state();
        // Toasts over the window are dismissed so that only the confirm dialog, when asked for, is
        // left showing.
        for (Toast* toast : AppTool::toastsOver(&screen.window)) {
            toast->dismiss();
        }
        if (dialog) {
            ConfirmDialog::open(&screen.window, QStringLiteral("提示"), QStringLiteral("有新版本"), [] {});
        }
        QSignalSpy toggled(panel, &HomeWidgetState::toggled);
        // The power press runs as a detached task; the toggled spy is what reports that it has
        // finished.
        detach(panel->onPowerPressed(), "power press");
        QVERIFY(settled(toggled));
        // The first argument of the first toggled must be AppModel::done, and the model must
        // report connected.
        QCOMPARE(toggled.front().front().toInt(), int(AppModel::done));
        QVERIFY(screen.model<AppModel>().connected());
        // The window is hidden only with background on (1) and no dialog showing; a dialog or
        // background off keeps it visible.
        QCOMPARE(!screen.window.isVisible(), hidden);
    }
};

QUORINE_TEST_MAIN(SettingsTest)
#include "settings_test.moc"
