// The pickers and panels of the home screen against the local service and the real engine: the node change flow
// disconnected and connected, the mode change, the per-app list, flags and the web panel.
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/base/detach.h"
#include "core/prefs/preferences.h"
#include "shell/routers.h"
#include "support/browser_catcher.h"
#include "support/screen_harness.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/account/login_page.h"
#include "ui/home/app_list_page.h"
#include "ui/home/flag_view.h"
#include "ui/home/home_mode.h"
#include "ui/home/home_node.h"
#include "ui/home/home_widget.h"
#include "ui/home/vpn_agreement_sheet.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/look.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/kit/spinner.h"
#include "ui/kit/toast.h"
#include "ui/kit/web_panel.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace screentest;

namespace {

struct PanelWindow : ScreenWindow {
    using ScreenWindow::ScreenWindow;
    // Relies on page 0 of the navigator being the HomePage; every other accessor of this window
    // reaches the home widgets through this one, so they all read the page that is live at the
    // time of the call.
    HomeWidget* panel() const { return qobject_cast<HomePage*>(navigator()->widget(0))->homeWidget(); }
    HomeNode* nodeRow() const { return panel()->nodeRow(); }
    HomeNodeState* nodes() const { return nodeRow()->state(); }
    AppModel& controller() const { return model<AppModel>(); }

    // Taps the node row and waits until its flow (sheet opened, list refreshed) has run.
    bool tapNodeRow() {
        // The spy is made before the click so that a flowSettled emitted during the click itself
        // is still counted when settled() waits.
        QSignalSpy done(nodes(), &HomeNodeState::flowSettled);
        QTest::mouseClick(nodeRow(), Qt::LeftButton);
        return settled(done);
    }
    // Chooses row `position` in the open node sheet and waits for the change flow.
    bool choose(int position) {
        // Same order as in tapNodeRow: spy first, then the click on the sheet row, so a flow that
        // ends at once is not missed.
        QSignalSpy done(nodes(), &HomeNodeState::flowSettled);
        QTest::mouseClick(nodes()->sheet()->row(position), Qt::LeftButton);
        return settled(done);
    }
    // Opens the per-app list and waits for its first load; null if it never ends.
    AppListPage* openAppList() {
        // The page is built by its route path, and the spy on its state is attached before the
        // push, so the first listed signal, which may come as soon as the page is shown, is seen.
        // Callers QVERIFY the result, because a load that never ends gives null.
        auto* page = build<AppListPage>(QStringLiteral("/appListPage"));
        QSignalSpy listed(page->state(), &AppListPageState::listed);
        navigator()->push(page);
        return settled(listed) ? page : nullptr;
    }
    // The controller's connected state at each of its notifications.
    std::unique_ptr<QList<bool>> recordConnections() {
        // The list sits on the heap so that its address stays fixed for the lambda, which keeps
        // only the raw pointer. The connection's context is the window, so recording stops when
        // the window goes away.
        auto seen = std::make_unique<QList<bool>>();
        QObject::connect(&controller(), &BaseModel::changed, &window, [this, list = seen.get()] {
            // Appends only when the state differs from the last entry, so the list holds
            // transitions, not notifications. For example, changed firing with connected false,
            // false, true, true gives {false, true}.
            if (list->isEmpty() || list->last() != controller().connected()) {
                list->append(controller().connected());
            }
        });
        return seen;
    }
    // Brings the connection down at the end of an engine test, so that the next test can bind the
    // engine port again.
    void disconnect() {
        if (controller().connected()) {
            // A QCOMPARE failure inside this void helper returns only from the helper, and the
            // calling test goes on.
            QCOMPARE(await(controller().togglePowerButton()), int(AppModel::done));
        }
    }
};

// Gives -1 when nothing is stored, so the comparison with a real node id fails instead of reading
// an empty optional.
qint64 storedChoiceId(SharedPreferencesUtil& preferences) {
    const std::optional<ServerEntity> stored = Prefs::selectServer.get(preferences);
    return stored ? stored->id : -1;
}

// Puts the port in the same optional string form that a node's port takes, so the two can be
// compared directly in the latency test.
std::optional<std::string> portText(quint16 port) {
    return std::to_string(port);
}

// Binds loopback port 7890 and frees it again when the probe leaves scope. False means something
// else holds the port, and the engine tests skip.
bool engineAvailable() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 7890);
}

// Builds a node for the sheet from id, name, load label and flag address; host and port stay at
// their defaults.
ServerEntity node(std::int64_t id, const char* name, const char* label, std::optional<std::string> icon) {
    ServerEntity entity;
    entity.id = id;
    entity.name = name;
    entity.congestionStateLabel = label;
    entity.iconUrl = std::move(icon);
    return entity;
}

// The switch of a row: the application accelerated, or left out.
const QString accelerated = QStringLiteral("assets/node_switch_select.png");
const QString leftOut = QStringLiteral("assets/node_switch_unselect.png");

// One switch picture per row, in row order, so a whole sheet of marks is checked in one
// comparison.
QStringList switches(const AppListPage& page) {
    QStringList pictures;
    for (int row = 0; row < page.rowCount(); ++row) {
        pictures.append(page.switchPicture(row));
    }
    return pictures;
}

// A 16×16 red image encoded as PNG in memory. The desktop-entry test compares the bytes of two
// calls, so it relies on equal output for equal input.
std::string pngBytes() {
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Runs a script in the panel's page and waits for its result; nullopt if none came.
std::optional<QJsonValue> runScript(WebPanel& panel, const QString& script) {
    // The result lives in shared storage, so a callback that arrives after the 10 s wait has given
    // up still writes to live memory and not to a dead stack frame.
    auto result = std::make_shared<std::optional<QJsonValue>>();
    panel.runScript(script, [result](const QJsonValue& value) { *result = value; });
    // qWaitFor runs the event loop while it waits, and the script result can only arrive through
    // that loop.
    if (!QTest::qWaitFor([&result] { return result->has_value(); }, 10000)) {
        return std::nullopt;
    }
    return *result;
}

// Whether the process `pid` is gone; false while it runs or is not reaped yet.
bool processGone(qint64 pid) {
    // /proc/<pid> stays until the process is reaped, so a zombie still counts as present.
    return !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// The processes whose parent is `pid`.
QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> children;
    // Every directory in /proc is tried; an entry without a readable stat file is skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces, the last ")" ends it.
        const QByteArray line = stat.readAll();
        // Worked example: "123 (a b) S 45 …" cut two characters after the last ")" gives "S 45 …",
        // so fields[0] is the state "S" and fields[1] is the parent id 45.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // The size check passes over lines too short to hold a parent id.
        if (fields.size() > 1 && fields[1].toLongLong() == pid) {
            children.append(entry.toLongLong());
        }
    }
    return children;
}

// Opens `url` in `panel` and waits until it loaded.
void openAndLoad(WebPanel& panel, const QString& url) {
    // The spy is attached before open, and the first loadSettled must carry true, meaning the page
    // loaded.
    QSignalSpy loaded(&panel, &WebPanel::loadSettled);
    panel.open(url);
    QVERIFY(settled(loaded));
    QCOMPARE(loaded.first().first().toBool(), true);
}

} // namespace

class HomePanelsTest : public screentest::ScreenTest {
    Q_OBJECT

private slots:
    // Runs before each test and sets the controller's disconnect settle and reconnect delay to
    // 100, so the connect and disconnect flows run on short waits.
    void init() {
        ScreenTest::init();
        AppModel& connection = app().models().get<AppModel>();
        connection.setDisconnectSettle(100);
        connection.setReconnectDelay(100);
    }

    // A choice made while disconnected is stored, shown in the row and connects at once, with no
    // agreement sheet in between.
    void nodeChangeWhileDisconnectedStoresThenConnectsWithoutTheAgreementSheet() {
        // The engine needs port 7890, so the test skips rather than fails when the port is taken.
        if (!engineAvailable()) {
            QSKIP("127.0.0.1:7890 is in use");
        }
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        // Waits for the node list to arrive from the local service; a choice of row 2 needs at
        // least three rows.
        QTRY_VERIFY(home.nodes()->filled());
        const std::vector<ServerEntity> list = home.nodes()->nodeList();
        QVERIFY(list.size() >= 3);
        QCOMPARE(home.nodes()->selectedPosition(), 0);
        QCOMPARE(home.nodeRow()->mainText(), QString::fromStdString(list[0].name));

        QVERIFY(home.tapNodeRow());
        QVERIFY(home.nodes()->sheet() != nullptr);
        QCOMPARE(home.nodes()->sheet()->marked(), 0);
        // Recording starts only after the sheet is open, so only changes caused by the choice are
        // seen; {true} means one step, from disconnected straight to connected.
        const auto connections = home.recordConnections();
        QVERIFY(home.choose(2));

        QCOMPARE(storedChoiceId(preferences()), list[2].id);
        QCOMPARE(home.nodeRow()->mainText(), QString::fromStdString(list[2].name));
        QCOMPARE(home.nodes()->selectedPosition(), 2);
        QTRY_VERIFY(home.overlaysWith<NodeSheet>().isEmpty());
        // The data-use agreement was never accepted, and still no sheet: a node change connects directly.
        QVERIFY(home.overlaysWith<VpnAgreementSheet>().isEmpty());
        QCOMPARE(*connections, QList<bool>{true});
        QVERIFY(home.toasts.messages.isEmpty());
        // Ends the connection so that the engine gives up its port.
        home.disconnect();
    }

    // A choice made while connected first goes through a disconnect and then connects again, seen
    // as {false, true}.
    void nodeChangeWhileConnectedDisconnectsFirstAndReconnects() {
        if (!engineAvailable()) {
            QSKIP("127.0.0.1:7890 is in use");
        }
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        QTRY_VERIFY(home.nodes()->filled());
        // Connects first, so the choice takes the connected path.
        QCOMPARE(await(home.controller().togglePowerButton()), int(AppModel::done));
        QVERIFY(home.tapNodeRow());
        const auto connections = home.recordConnections();
        QVERIFY(home.choose(1));
        QCOMPARE(*connections, (QList<bool>{false, true}));
        QCOMPARE(storedChoiceId(preferences()), home.nodes()->nodeList()[1].id);
        QCOMPARE(home.nodes()->selectedPosition(), 1);
        home.disconnect();
    }

    // Choosing the row that is already marked starts no flow: the sheet stays open and the stored
    // choice and connection are untouched.
    void tappingTheMarkedRowDoesNothing() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        QTRY_VERIFY(home.nodes()->filled());
        QVERIFY(home.tapNodeRow());
        const qint64 before = storedChoiceId(preferences());
        QSignalSpy done(home.nodes(), &HomeNodeState::flowSettled);
        QTest::mouseClick(home.nodes()->sheet()->row(0), Qt::LeftButton);
        // Lets queued reactions to the click run once, so "nothing happened" is checked after they
        // had their chance.
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 0);
        QCOMPARE(home.overlaysWith<NodeSheet>().size(), 1);
        QVERIFY(!LoadingView::anyShowing());
        QCOMPARE(storedChoiceId(preferences()), before);
        QVERIFY(!home.controller().connected());
    }

    // The mark follows the chosen node by id, not by position, when the service reorders the list.
    void theRowFollowsTheChosenNodeByIdWhenTheListIsReordered() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        QTRY_VERIFY(home.nodes()->filled());
        const ServerEntity chosen = *home.model<ServerModel>().selectServerEntity();
        // The service now lists the chosen node last: after the refresh the mark moves with it.
        service.sql(QStringLiteral("UPDATE nodes SET sort = 99 WHERE id = %1").arg(chosen.id));
        // Tapping refreshes the list from the service before the sheet opens, so the sheet already
        // shows the new order.
        QVERIFY(home.tapNodeRow());
        // The last index comes from the refreshed list. Row text, selected position and the
        // sheet's mark must all point at the chosen node, now at the end.
        const int last = int(home.nodes()->nodeList().size()) - 1;
        QCOMPARE(home.nodes()->nodeList()[last].id, chosen.id);
        QCOMPARE(home.nodes()->selectedPosition(), last);
        QCOMPARE(home.nodes()->sheet()->marked(), last);
        QCOMPARE(home.nodeRow()->mainText(), QString::fromStdString(chosen.name));
    }

    // Logged out, a tap opens the login page instead of the sheet and still asks the service for
    // the node list once.
    void aLoggedOutTapOpensTheLoginScreenAndStillRefreshes() {
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        QTRY_VERIFY(home.nodes()->filled());
        // The login ends elsewhere (a logout in the user centre): the picker still holds its list.
        home.model<UserModel>().logout();
        QTRY_VERIFY(!home.model<UserModel>().hasLogin());
        // The fetch count is taken before the tap, so exactly one more list request is expected.
        const int fetched = service.requests(QStringLiteral("GET /node/list"));
        QVERIFY(home.tapNodeRow());
        QTRY_VERIFY(home.top<LoginPage>() != nullptr);
        QVERIFY(home.overlaysWith<NodeSheet>().isEmpty());
        QTRY_COMPARE(service.requests(QStringLiteral("GET /node/list")), fetched + 1);
    }

    // A network failure on the first list fetch shows its toast but does not log the user out.
    void aFailedFirstFetchShowsItsToastAndKeepsTheLogin() {
        std::unique_ptr<LocalService> service = std::make_unique<LocalService>(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        // The service goes away after login, so a token is stored but the node list cannot be
        // fetched.
        service.reset();
        PanelWindow home(screens());
        home.settleHome();
        // The list is empty because the home screen is built only after the service is gone.
        QVERIFY(home.nodes()->nodeList().empty());
        QVERIFY(home.tapNodeRow());
        QCOMPARE(home.toasts.take(), QStringList{QStringLiteral("[网络错误]节点刷新失败")});
        // No login page, the token still stored and the model still logged in: the failed fetch
        // leaves the session as it was.
        QVERIFY(home.top<LoginPage>() == nullptr);
        QVERIFY(await(Prefs::token.get(preferences())).has_value());
        QVERIFY(home.model<UserModel>().hasLogin());
    }

    // A sheet built alone with three nodes: a flag served by the local service, one with no
    // address, and one with a file address.
    void loadLabelsAndFlagsInTheSheet() {
        LocalService service(app());
        const std::string flag = service.baseUrl().toStdString() + "/pages/flags/jp.svg";
        const std::vector<ServerEntity> list = {
            node(1, "东京", "空闲", flag),
            node(2, "新加坡", "繁忙", std::nullopt),
            node(3, "本机文件", "", std::string("file:///etc/hostname")),
        };
        // Built straight from the list, without the home screen, so load labels and flags are
        // checked in isolation.
        NodeSheet sheet(app().pictures(), list);
        sheet.resize(420, 600);
        sheet.show();
        // The first row's load label takes the accent colour and the second row's takes the busy
        // yellow.
        QVERIFY(sheet.loadLabel(0)->styleSheet().contains(Look::accent.name()));
        QVERIFY(sheet.loadLabel(1)->styleSheet().contains(Look::busyYellow.name()));
        // Both no address and a file address end in the error picture; only the web flag is
        // fetched.
        QCOMPARE(sheet.flag(1)->shows(), FlagView::Shows::error);
        QCOMPARE(sheet.flag(2)->shows(), FlagView::Shows::error);
        // Up to 10 s for the flag to download and show.
        QTRY_COMPARE_WITH_TIMEOUT(sheet.flag(0)->shows(), FlagView::Shows::flag, 10000);
        // The picture is kept under the digest of its address, as PNG (this flag came as SVG), and serves the next
        // view without the network.
        QFile kept(FlagCache::pathFor(QString::fromStdString(flag)));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The first eight bytes are the PNG file signature.
        QVERIFY(kept.read(8) == QByteArray("\x89PNG\r\n\x1a\n"));
        // The file name ends with the hex SHA-256 of the flag's address, so the same address
        // always finds the same file.
        QVERIFY(
            FlagCache::pathFor(QString::fromStdString(flag))
                .endsWith(QString::fromLatin1(
                    QCryptographicHash::hash(QByteArray::fromStdString(flag), QCryptographicHash::Sha256).toHex())));
        // A second view of size 24 with the same address has to settle showing the flag, served
        // from that kept file.
        FlagView again(app().pictures(), 24);
        QSignalSpy shown(&again, &FlagView::settled);
        again.setAddress(QString::fromStdString(flag));
        QVERIFY(settled(shown));
        QCOMPARE(again.shows(), FlagView::Shows::flag);
    }

    // The mode row's text, its stored value and a switch while disconnected; per the checks below,
    // stored 0 goes with the smart text and 1 with the global text.
    void theModeRowReadsStoresAndSwitchesWhileDisconnected() {
        // Before the stored mode is read the row says global mode.
        HomeMode unread(screens());
        QCOMPARE(unread.mainText(), QStringLiteral("全局模式"));

        LocalService service(app());
        // Logged in: a logged-out start-up empties the whole store, the stored mode with it.
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        HomeModeState* mode = home.panel()->modeRow()->state();
        QTRY_COMPARE(home.panel()->modeRow()->mainText(), QStringLiteral("智能模式"));
        QTRY_COMPARE(Prefs::globalMode.get(preferences()), std::optional<qint64>(0));

        QTest::mouseClick(home.panel()->modeRow(), Qt::LeftButton);
        QVERIFY(mode->sheet() != nullptr);
        // The sheet opens with the smart choice checked, matching the stored 0.
        QVERIFY(mode->sheet()->smartChoice()->isChecked());
        const auto connections = home.recordConnections();
        QSignalSpy changed(mode, &HomeModeState::changeSettled);
        QTest::mouseClick(mode->sheet()->globalChoice(), Qt::LeftButton);
        QVERIFY(settled(changed));
        QCOMPARE(home.panel()->modeRow()->mainText(), QStringLiteral("全局模式"));
        QTRY_COMPARE(Prefs::globalMode.get(preferences()), std::optional<qint64>(1));
        // Disconnected, a mode switch stores and shows the new mode but leaves the connection
        // alone.
        QVERIFY(connections->isEmpty());
        QTRY_VERIFY(home.overlaysWith<ModeSheet>().isEmpty());
    }

    // Two cases: the service stays and the reconnect succeeds, or the service is gone and the
    // connection stays down with a toast.
    void theModeSwitchWhileConnectedReconnects_data() {
        QTest::addColumn<bool>("serviceStays");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<QList<bool>>("connections");
        QTest::newRow("reconnected") << true << QStringList() << QList<bool>{false, true};
        // The node's credentials cannot be fetched for the reconnect: its toast, and the connection stays down.
        QTest::newRow("reconnect fails") << false << QStringList{QStringLiteral("节点连接失败")} << QList<bool>{false};
    }

    // A mode switch while connected reconnects; the stored mode changes either way.
    void theModeSwitchWhileConnectedReconnects() {
        QFETCH(bool, serviceStays);
        QFETCH(QStringList, toasts);
        QFETCH(QList<bool>, connections);
        if (!engineAvailable()) {
            QSKIP("127.0.0.1:7890 is in use");
        }
        auto service = std::make_unique<LocalService>(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        QTRY_VERIFY(home.nodes()->filled());
        QCOMPARE(await(home.controller().togglePowerButton()), int(AppModel::done));
        // Dropping the service after connecting makes the reconnect fail when it fetches the
        // node's credentials.
        if (!serviceStays) {
            service.reset();
        }
        const auto seen = home.recordConnections();
        HomeModeState* mode = home.panel()->modeRow()->state();
        QSignalSpy changed(mode, &HomeModeState::changeSettled);
        // The switch is started without awaiting it; its end is seen through changeSettled.
        detach(mode->setGlobalModeBool(true), "test");
        QVERIFY(settled(changed));
        QCOMPARE(*seen, connections);
        QCOMPARE(home.toasts.take(), toasts);
        // Global is stored as 1 in both rows, even when the reconnect failed.
        QCOMPARE(Prefs::globalMode.get(preferences()), std::optional<qint64>(1));
        home.disconnect();
    }

    // The per-app list reads old and new stored forms, changes marks by tap, refuses an id it
    // cannot store, and reads its own stored form back.
    void thePerAppListKeepsItsMarks() {
        const std::string icon = pngBytes();
        // Four apps: one with an icon, one without, one whose id joins the first two with ";", and
        // one whose id holds a byte that is not valid UTF-8.
        app().models().get<AppModel>().setAppLister([icon] {
            return std::vector<platform::InstalledApp>{{"编辑器", "org.example.Editor", icon, {}},
                                                       {"终端", "org.example.Terminal", {}, {}},
                                                       {"套件", "org.example.Editor;org.example.Terminal", {}, {}},
                                                       {"坏名", "bad\xff", {}, {}}};
        });
        // Marks stored the older way, joined with ";", still read; removing the last mark once stored "".
        Prefs::notAllowAppList.set(preferences(), QStringLiteral(";org.example.Terminal;;other.app"));
        PanelWindow home(screens());
        home.settleHome();
        AppListPage* page = home.openAppList();
        QVERIFY(page != nullptr);
        // Four rows; only the first app brought an icon.
        QCOMPARE(page->rowCount(), 4);
        QVERIFY(page->hasIcon(0));
        QVERIFY(!page->hasIcon(1));
        QCOMPARE(page->state()->excluded(),
                 (QStringList{QStringLiteral("org.example.Terminal"), QStringLiteral("other.app")}));
        // Only the Terminal row shows the left-out switch.
        QCOMPARE(switches(*page), (QStringList{accelerated, leftOut, accelerated, accelerated}));

        // Two taps on Terminal remove its mark and add it again, so it ends left out but is now
        // stored after other.app.
        for (int tap = 0; tap < 2; ++tap) {
            QTest::mouseClick(page->row(1), Qt::LeftButton);
        }
        QCOMPARE(page->switchPicture(1), leftOut);
        // Once changed, the marks are stored as a JSON array in the order they were added.
        QTRY_COMPARE(Prefs::notAllowAppList.get(preferences()),
                     std::optional<QString>(QStringLiteral(R"(["other.app","org.example.Terminal"])")));
        // An identifier holding ";" is one mark: it marks neither of its halves.
        QTest::mouseClick(page->row(0), Qt::LeftButton);
        QTest::mouseClick(page->row(1), Qt::LeftButton);
        QTest::mouseClick(page->row(2), Qt::LeftButton);
        QCOMPARE(switches(*page), (QStringList{leftOut, accelerated, leftOut, accelerated}));
        // An identifier that would not read back as itself cannot be marked.
        QTest::mouseClick(page->row(3), Qt::LeftButton);
        QCOMPARE(page->switchPicture(3), accelerated);
        QCOMPARE(home.toasts.take(), QStringList{QStringLiteral("该应用无法设置")});
        // Stored in the order of the marks: other.app from before, then Editor, then the joined
        // id.
        QTRY_COMPARE(Prefs::notAllowAppList.get(preferences()),
                     std::optional<QString>(QStringLiteral(
                         R"(["other.app","org.example.Editor","org.example.Editor;org.example.Terminal"])")));
        // A new page reads the JSON form back into the same marks and switches.
        AppListPage* again = home.openAppList();
        QVERIFY(again != nullptr);
        QCOMPARE(again->state()->excluded(),
                 (QStringList{QStringLiteral("other.app"), QStringLiteral("org.example.Editor"),
                              QStringLiteral("org.example.Editor;org.example.Terminal")}));
        QCOMPARE(switches(*again), (QStringList{leftOut, accelerated, leftOut, accelerated}));
    }

    // Connected, a mark change reconnects at once; disconnected, it is only stored.
    void aMarkChangedWhileConnectedReconnectsWithItsProgramRule_data() {
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<QList<bool>>("connections");
        QTest::newRow("connected: reconnects at once") << true << QList<bool>{false, true};
        QTest::newRow("disconnected: only stored") << false << QList<bool>();
    }

    // When the list is applied while connected, the marked apps' executable paths become Direct
    // process rules in the engine config.
    void aMarkChangedWhileConnectedReconnectsWithItsProgramRule() {
        QFETCH(bool, connectedBefore);
        QFETCH(QList<bool>, connections);
        if (!engineAvailable()) {
            QSKIP("127.0.0.1:7890 is in use");
        }
        // A shorter reconnect delay of 50 for this test.
        app().models().get<AppModel>().setReconnectDelay(50);
        // Each app carries an executable path; Terminal's is the one its rule should name.
        const auto lister = [] {
            return std::vector<platform::InstalledApp>{{"编辑器", "org.example.Editor", {}, {"/opt/editor/editor"}},
                                                       {"终端", "org.example.Terminal", {}, {"/usr/bin/true"}}};
        };
        app().models().get<AppModel>().setAppLister(lister);
        LocalService service(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        QTRY_VERIFY(home.nodes()->filled());
        if (connectedBefore) {
            QCOMPARE(await(home.controller().togglePowerButton()), int(AppModel::done));
            // Before any mark, the connected config has no process rule.
            QVERIFY(!home.controller().config().toString().contains(QStringLiteral("PROCESS-PATH")));
        }
        AppListPage* page = home.openAppList();
        QVERIFY(page != nullptr);
        const auto seen = home.recordConnections();
        // marksApplied tells when the tap's change, reconnect included, is done.
        QSignalSpy applied(page->state(), &AppListPageState::marksApplied);
        QTest::mouseClick(page->row(1), Qt::LeftButton);
        QVERIFY(settled(applied));
        QCOMPARE(*seen, connections);
        QCOMPARE(home.toasts.take(), QStringList());
        QCOMPARE(Prefs::notAllowAppList.get(preferences()),
                 std::optional<QString>(QStringLiteral(R"(["org.example.Terminal"])")));
        // The connection ends in the state it began in, after the reconnect in the connected case.
        QCOMPARE(home.controller().connected(), connectedBefore);
        if (connectedBefore) {
            const QString text = home.controller().config().toString();
            // Terminal's path goes Direct; the Editor's path is not named because Editor is not
            // marked.
            QVERIFY(text.contains(QStringLiteral("[Rule]\nPROCESS-PATH, /usr/bin/true, Direct\n")));
            QVERIFY(!text.contains(QStringLiteral("/opt/editor/editor")));
        }
        home.disconnect();
    }

    // Each row's connect time is measured to the node's endpoint; a closed port shows the timeout
    // label, and the others show a time in ms.
    void theNodeSheetShowsEachNodesConnectTime() {
        // Counts accepted connections and closes each socket later, so the test can tell how often
        // the endpoint was reached.
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
        int accepted = 0;
        connect(&listening, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = listening.nextPendingConnection()) {
                ++accepted;
                socket->deleteLater();
            }
        });
        // Listening on port 0 gets a free port; closing it at once leaves a port that refuses
        // connections.
        QTcpServer closing;
        QVERIFY(closing.listen(QHostAddress::LocalHost, 0));
        const quint16 closedPort = closing.serverPort();
        closing.close();
        auto service = std::make_unique<LocalService>(app());
        logIn(app(), "demo@quorine.dev", "quorine-demo");
        PanelWindow home(screens());
        home.settleHome();
        QTRY_VERIFY(home.nodes()->filled());
        // The local service lists its nodes without endpoints (the list need not carry them); a service that does
        // gives these: every node at a loopback listener, the last at a closed port. The service then goes away, so
        // that the refresh behind the sheet keeps this list.
        std::vector<ServerEntity> withEndpoints = home.nodes()->nodeList();
        for (ServerEntity& node : withEndpoints) {
            node.host = "127.0.0.1";
            node.port = std::to_string(&node == &withEndpoints.back() ? closedPort : listening.serverPort());
        }
        // Puts the new list in the model and waits until the picker shows it.
        home.model<ServerModel>().setServerEntityList(withEndpoints);
        home.model<ServerModel>().notifyListeners();
        QTRY_COMPARE(home.nodes()->nodeList(), withEndpoints);
        // With the service gone, the refresh on tap fails and the list with endpoints stays.
        service.reset();
        const std::vector<ServerEntity> listed = home.nodes()->nodeList();
        QVERIFY(listed.size() >= 2);
        QVERIFY(home.tapNodeRow());
        NodeSheet* sheet = home.nodes()->sheet();
        QVERIFY(sheet != nullptr);
        // A row is done when its label shows and its spinner is hidden.
        const auto shown = [sheet](int row) {
            return sheet->latencyLabel(row)->isVisible() && !sheet->latencySpinner(row)->isVisible();
        };
        for (int row = 0; row < sheet->rowCount(); ++row) {
            QTRY_VERIFY_WITH_TIMEOUT(shown(row), 10000);
            // The node on the closed port expects the timeout text; the others end in " ms".
            const bool closedOne = listed[row].port == portText(closedPort);
            QVERIFY2(closedOne ? sheet->latencyLabel(row)->text() == u"超时"
                               : sheet->latencyLabel(row)->text().endsWith(QStringLiteral(" ms")),
                     qPrintable(sheet->latencyLabel(row)->text()));
        }
        // The list keeps its order.
        QCOMPARE(home.nodes()->nodeList(), listed);
        // One endpoint shared by the nodes: measured once.
        QTRY_COMPARE(accepted, 1);
        // No measurement is still running once every row is done, nor after the sheet closes.
        QCOMPARE(home.nodes()->latency().running(), 0);

        // Closed: nothing runs any more.
        home.closeOverlays();
        QCOMPARE(home.nodes()->latency().running(), 0);
    }

    void aPerAppListThatFailsOrHangsShowsItsToast_data() {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("fails") << false;
        QTest::newRow("too slow") << true;
    }

    void aPerAppListThatFailsOrHangsShowsItsToast() {
        QFETCH(bool, hangs);
        // The slow case sleeps 800 ms before answering; the failing case throws.
        const auto lister = [hangs]() -> std::vector<platform::InstalledApp> {
            if (hangs) {
                QThread::msleep(800);
                return {{"late", "late.app", {}, {}}};
            }
            throw std::runtime_error("no way to list");
        };
        // The second argument is the limit the 800 ms sleep has to outlast for the slow case to
        // count as a failure.
        app().models().get<AppModel>().setAppLister(lister, 200);
        // Stored marks must survive a list that fails.
        Prefs::notAllowAppList.set(preferences(), QStringLiteral("kept.app"));
        PanelWindow home(screens());
        home.settleHome();
        AppListPage* page = home.openAppList();
        QVERIFY(page != nullptr);
        // Both cases end in the same toast, an empty list and the stored mark kept, with no
        // loading view left.
        QCOMPARE(home.toasts.take(), QStringList{QStringLiteral("获取应用列表失败")});
        QCOMPARE(page->rowCount(), 0);
        QCOMPARE(page->state()->excluded(), QStringList{QStringLiteral("kept.app")});
        QVERIFY(!LoadingView::anyShowing());
        // Waits out the rest of the slow lister's sleep, so its thread ends before the next test.
        QTest::qWait(hangs ? 700 : 0); // lets the late lister's thread end before the next test
    }

    // Only shown application entries with a name count; ids come from the entry's path below
    // applications.
    void theDesktopEntriesOfTheDataFoldersAreTheApplications() {
        QTemporaryDir data;
        // Makes the parent folders first, so entries in subfolders can be written.
        const auto write = [&](const QString& path, const QByteArray& text) {
            QDir().mkpath(QFileInfo(data.filePath(path)).absolutePath());
            QFile file(data.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        // The editor entry names an absolute icon path, whose bytes the app must carry.
        write(QStringLiteral("icons/editor.png"), QByteArray::fromStdString(pngBytes()));
        write(QStringLiteral("applications/editor.desktop"),
              "[Desktop Entry]\nType=Application\nName=Editor\nIcon=" +
                  data.filePath(QStringLiteral("icons/editor.png")).toUtf8() + "\n");
        write(QStringLiteral("applications/vendor/tool.desktop"), "[Desktop Entry]\nType=Application\nName=Tool\n");
        // The hidden entry, the link entry and the nameless entry are all expected to be left out.
        write(QStringLiteral("applications/hidden.desktop"),
              "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\n");
        write(QStringLiteral("applications/link.desktop"), "[Desktop Entry]\nType=Link\nName=Link\n");
        write(QStringLiteral("applications/nameless.desktop"), "[Desktop Entry]\nType=Application\n");
        const QByteArray home = qgetenv("XDG_DATA_HOME");
        const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
        // The data folders point only at the temporary folder, with the system folders at a path
        // that does not exist; both variables are restored right after the call.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("XDG_DATA_DIRS", data.filePath(QStringLiteral("none")).toUtf8());
        const std::vector<platform::InstalledApp> apps = platform::installedApps();
        qputenv("XDG_DATA_HOME", home);
        qputenv("XDG_DATA_DIRS", dirs);
        QCOMPARE(apps.size(), std::size_t(2));
        QCOMPARE(apps[0].name, std::string("Editor"));
        QCOMPARE(apps[0].id, std::string("editor"));
        QCOMPARE(apps[0].iconBytes, pngBytes());
        QCOMPARE(apps[1].name, std::string("Tool"));
        // vendor/tool.desktop gives the id "vendor-tool": the subfolder joins with "-" and
        // ".desktop" is dropped.
        QCOMPARE(apps[1].id, std::string("vendor-tool"));
        QVERIFY(apps[1].iconBytes.empty());
    }

    // Links the user follows go to the system browser while the panel keeps its page; same-page
    // moves, script popups and non-web schemes do not.
    void theWebPanelHandsUserNavigationsToTheBrowserAndStays() {
        LocalService service(app());
        BrowserCatcher browser;
        PanelWindow home(screens());
        WebPanel panel(app().networks());
        panel.resize(420, 600);
        panel.show();
        QSignalSpy loaded(&panel, &WebPanel::loadSettled);
        const QUrl start(service.baseUrl() + QStringLiteral("/pages/hot.html"));
        panel.open(start.toString());
        // Loading from the moment of open until loadSettled.
        QVERIFY(panel.isLoading());
        QVERIFY(settled(loaded));
        QCOMPARE(loaded.first().first().toBool(), true);
        QVERIFY(!panel.isLoading());

        QSignalSpy handed(&panel, &WebPanel::handedOff);
        // A same-page move stays; a link the user follows goes to the browser, and the panel keeps its page.
        QVERIFY(runScript(panel, QStringLiteral("location.hash = 'top';")));
        // A scripted click on the link is handed off once, and the browser gets that address.
        QVERIFY(runScript(panel, QStringLiteral("document.querySelector('a[href=\"/pages/website.html\"]').click();")));
        QVERIFY(settled(handed));
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(service.baseUrl() + QStringLiteral("/pages/website.html"))});
        // A window a script opens without a click gets nothing.
        QVERIFY(runScript(panel, QStringLiteral("window.open('https://127.0.0.1:1/popup');")));
        // A link that is not http or https, clicked by the user, never reaches the browser: the web host refuses
        // other schemes outright, so it is not even handed over.
        QVERIFY(
            runScript(panel, QStringLiteral("var a = document.createElement('a'); a.href = 'mailto:help@quorine.dev';"
                                            "a.textContent = 'mail'; a.style = 'position:fixed;left:10px;top:10px;"
                                            "width:100px;height:40px;display:block';"
                                            "document.body.appendChild(a);")));
        // The point falls inside the mail link, placed at 10,10 and 100 by 40.
        panel.clickPage(QPoint(40, 25));
        // A second hand-off is not expected within 3 s, and the counts stay at 1.
        QVERIFY(!settled(handed, 2, 3000));
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(handed.size(), 1);
        // A link that opens a new window, clicked by the user, goes to the browser too.
        const QUrl help(service.baseUrl() + QStringLiteral("/pages/help.html"));
        QVERIFY(
            runScript(panel, QStringLiteral("var b = document.createElement('a'); b.href = '%1'; b.target = '_blank';"
                                            "b.textContent = 'help'; b.style = 'position:fixed;left:10px;top:80px;"
                                            "width:100px;height:40px;display:block';"
                                            "document.body.appendChild(b);")
                                 .arg(help.toString())));
        // The point falls inside the help link, placed at 10,80 and 100 by 40; its new-window
        // target is handed off too.
        panel.clickPage(QPoint(40, 95));
        QVERIFY(settled(handed, 2));
        QCOMPARE(browser.opened.last(), help);
        const std::optional<QJsonValue> address = runScript(panel, QStringLiteral("location.href"));
        QVERIFY(address);
        // With the fragment from the hash move removed, the page is still the start page.
        QCOMPARE(QUrl(address->toString()).adjusted(QUrl::RemoveFragment), start);
    }

    // Destroying the panel ends its web host and every child of the host.
    void theWebHostEndsWithItsPanel() {
#ifndef Q_OS_LINUX
        QSKIP("reads the processes from /proc");
#endif
        LocalService service(app());
        auto panel = std::make_unique<WebPanel>(app().networks());
        panel->resize(420, 600);
        panel->show();
        openAndLoad(*panel, service.baseUrl() + QStringLiteral("/pages/hot.html"));
        const std::optional<QJsonValue> title = runScript(*panel, QStringLiteral("document.title"));
        QVERIFY(title && !title->toString().isEmpty());
        const qint64 host = panel->hostProcessId();
        QVERIFY(host > 0);
        // The host and its children are gathered while the panel lives, since parent links are
        // gone once the processes end.
        const QList<qint64> engineProcesses = childrenOf(host) << host;
        // The client itself never maps the web engine.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        // The web engine library is not mapped into the test process, so the page runs only in the
        // host.
        QVERIFY(!maps.readAll().contains("WebEngine"));

        // Destroying the panel must end each gathered process within 10 s.
        panel.reset();
        for (const qint64 process : engineProcesses) {
            QTRY_VERIFY_WITH_TIMEOUT(processGone(process), 10000);
        }
    }

    void anOverlayOrAToastOverThePanelHidesThePageWindowUntilItCloses() {
        LocalService service(app());
        WebPanel panel(app().networks());
        panel.resize(420, 600);
        panel.show();
        openAndLoad(panel, service.baseUrl() + QStringLiteral("/pages/hot.html"));
        QVERIFY(panel.view()->isVisible());

        // Each opens something over the panel and returns what closes it.
        const std::pair<const char*, std::function<std::function<void()>()>> covers[] = {
            {"dialog",
             [&panel]() -> std::function<void()> {
                 OverlayDialog* dialog = OverlayDialog::open(&panel, new QLabel(QStringLiteral("over the page")), 300);
                 return [dialog] {
                     dialog->dismiss();
                 };
             }},
            {"toast",
             [&panel]() -> std::function<void()> {
                 Toast* toast = AppTool::showTopToast(&panel, QStringLiteral("over the page"), true);
                 return [toast] {
                     toast->dismiss();
                 };
             }},
        };
        for (const auto& [name, open] : covers) {
            const std::function<void()> close = open();
            // While covered, the page view is hidden and no failure notice shows; it comes back
            // once the cover closes.
            QTRY_VERIFY2(!panel.view()->isVisible(), name);
            QVERIFY2(panel.noticeText().isEmpty(), name);
            close();
            QTRY_VERIFY2(panel.view()->isVisible(), name);
        }
        // The page still answers scripts after both covers, so it lived through them.
        const std::optional<QJsonValue> title = runScript(panel, QStringLiteral("document.title"));
        QVERIFY(title && !title->toString().isEmpty());
    }

    // Killing the host shows a notice and a reload button; reloading starts a new host.
    void aHostThatEndsShowsTheFailureNoticeAndReloads() {
#ifdef Q_OS_UNIX
        LocalService service(app());
        WebPanel panel(app().networks());
        panel.resize(420, 600);
        panel.show();
        openAndLoad(panel, service.baseUrl() + QStringLiteral("/pages/hot.html"));
        const qint64 host = panel.hostProcessId();
        QVERIFY(host > 0);
        QVERIFY(panel.noticeText().isEmpty());

        // SIGKILL gives the host no chance to end cleanly; kill returns 0 when the signal was
        // sent.
        QCOMPARE(::kill(pid_t(host), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!panel.noticeText().isEmpty(), 10000);
        QVERIFY(panel.reloadButton()->isVisible());
        // After the host ends, the panel keeps no process id and no view.
        QCOMPARE(panel.hostProcessId(), 0);
        QVERIFY(panel.view() == nullptr);

        QSignalSpy loaded(&panel, &WebPanel::loadSettled);
        QTest::mouseClick(panel.reloadButton(), Qt::LeftButton);
        QVERIFY(settled(loaded));
        QCOMPARE(loaded.first().first().toBool(), true);
        QVERIFY(panel.noticeText().isEmpty());
        QVERIFY(panel.hostProcessId() > 0);
        // The reload runs in a new host process.
        QVERIFY(panel.hostProcessId() != host);
#else
        QSKIP("ends the host with a signal");
#endif
    }

    // An empty address, a file address and an https address without a host.
    void aWebPanelWithoutAWebAddressLoadsNothing_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << QString();
        QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
        QTest::newRow("no host") << QStringLiteral("https:///path");
    }

    void aWebPanelWithoutAWebAddressLoadsNothing() {
        QFETCH(QString, address);
        WebPanel panel(app().networks());
        // The second argument is the notice shown in place of a page; no host is started and
        // nothing loads.
        panel.open(address, QStringLiteral("没有页面"));
        QCOMPARE(panel.noticeText(), QStringLiteral("没有页面"));
        QVERIFY(panel.view() == nullptr);
        QCOMPARE(panel.hostProcessId(), 0);
        QVERIFY(!panel.isLoading());
    }

    // A load that fails reports false and shows a notice with a reload button.
    void aFailedLoadOffersAReload() {
        // A port nobody listens on.
        QTcpServer closed;
        // With no port given, a free port is chosen; closing it leaves one that refuses the load.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        WebPanel panel(app().networks());
        panel.resize(420, 600);
        panel.show();
        QSignalSpy loaded(&panel, &WebPanel::loadSettled);
        panel.open(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        QVERIFY(settled(loaded));
        // loadSettled carries false for the failed load.
        QCOMPARE(loaded.first().first().toBool(), false);
        QVERIFY(!panel.noticeText().isEmpty());
        QVERIFY(panel.reloadButton()->isVisible());
    }
};

QUORINE_TEST_MAIN(HomePanelsTest)
#include "home_panels_test.moc"
