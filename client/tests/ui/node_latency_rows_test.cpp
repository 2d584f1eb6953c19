// The node sheet's rows with their connect times (offscreen widgets): "42 ms" in grey after the load label, "超时"
// for a failed probe, a small spinner while measuring, nothing before; the rows keep the list's order.
#include <QLabel>
#include <QtTest>

#include "core/api/network_factory.h"
#include "core/api/picture_loader.h"
#include "core/api/server_entity.h"
#include "core/base/deployment_settings.h"
#include "support/test_main.h"
#include "ui/home/flag_view.h"
#include "ui/home/home_node.h"
#include "ui/kit/look.h"
#include "ui/kit/spinner.h"

using State = NodeLatency::State;

Q_DECLARE_METATYPE(NodeLatency::State)

namespace {

ServerEntity node(std::int64_t id, const char* name) {
    ServerEntity entity;
    entity.id = id;
    entity.name = name;
    entity.congestionStateLabel = "流畅";
    return entity;
}

} // namespace

class NodeLatencyRowsTest : public QObject {
    Q_OBJECT

    // The rows' flags have no address here: nothing is fetched.
    NetworkFactory _networks{DeploymentSettings::compiledIn()};
    PictureLoader _pictures{_networks};

private slots:
    void texts_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("measured") << State::measured << 42 << QStringLiteral("42 ms");
        QTest::newRow("measured at once") << State::measured << 0 << QStringLiteral("0 ms");
        QTest::newRow("failed") << State::failed << 0 << QStringLiteral("超时");
        QTest::newRow("measuring") << State::measuring << 0 << QString();
        QTest::newRow("not measured") << State::unknown << 0 << QString();
    }

    void texts() {
        QFETCH(State, state);
        QFETCH(int, milliseconds);
        QFETCH(QString, expected);
        QCOMPARE(latencyText(NodeLatency::Result{state, milliseconds}), expected);
    }

    void rowsShowTheirTimesInOrder() {
        const std::vector<ServerEntity> nodes{node(3, "东京"), node(1, "香港"), node(2, "新加坡"), node(9, "洛杉矶")};
        NodeSheet sheet(_pictures, nodes);
        sheet.resize(420, 600);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        for (int i = 0; i < sheet.rowCount(); ++i) {
            // Before any probe: neither a time nor a spinner.
            QVERIFY(!sheet.latencyLabel(i)->isVisible());
            QVERIFY(!sheet.latencySpinner(i)->isVisible());
        }
        sheet.showLatency(0, latencyText({State::measured, 42}), false);
        sheet.showLatency(1, latencyText({State::failed, 0}), false);
        sheet.showLatency(2, latencyText({State::measuring, 0}), true);

        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(sheet.latencyLabel(0)->text(), QStringLiteral("42 ms"));
        QVERIFY(sheet.latencyLabel(0)->isVisible());
        QVERIFY(!sheet.latencySpinner(0)->isVisible());
        QVERIFY(sheet.latencyLabel(0)->styleSheet().contains(Look::textMuted.name()));
        // After the load label, on the same line.
        QVERIFY(sheet.latencyLabel(0)->geometry().left() >= sheet.loadLabel(0)->geometry().right());
        QVERIFY(std::abs(sheet.latencyLabel(0)->geometry().center().y() -
                         sheet.loadLabel(0)->geometry().center().y()) <= 2);

        QCOMPARE(sheet.latencyLabel(1)->text(), QStringLiteral("超时"));
        QVERIFY(sheet.latencyLabel(1)->isVisible());

        QVERIFY(!sheet.latencyLabel(2)->isVisible());
        QVERIFY(sheet.latencySpinner(2)->isVisible());
        QVERIFY(sheet.latencySpinner(2)->width() < sheet.flag(2)->width());

        QVERIFY(!sheet.latencyLabel(3)->isVisible());
        QVERIFY(!sheet.latencySpinner(3)->isVisible());

        // A probe that ends replaces the spinner by its time; the order of the rows never changes.
        sheet.showLatency(2, latencyText({State::measured, 7}), false);
        QVERIFY(!sheet.latencySpinner(2)->isVisible());
        QCOMPARE(sheet.latencyLabel(2)->text(), QStringLiteral("7 ms"));
        for (int i = 1; i < sheet.rowCount(); ++i) {
            QVERIFY(sheet.row(i)->geometry().top() > sheet.row(i - 1)->geometry().top());
        }
    }
};

QUORINE_TEST_MAIN(NodeLatencyRowsTest)
#include "node_latency_rows_test.moc"
