// The live speed: the rate between two samples of the engine's counters, and its text.
#include <QtTest>

#include "core/connection/traffic_rate.h"
#include "support/test_main.h"

class TrafficRateTest : public QObject {
    Q_OBJECT

private slots:
    // Below 1024, whole bytes are shown, with fractions and negatives as 0. Up to a megabyte,
    // whole kilobytes are rounded: 35×1024+600 is about 35.59 KB, shown as 36. Megabytes get one
    // decimal.
    void speedTexts_data() {
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << 0.0 << QStringLiteral("0 B/s");
        QTest::newRow("below one byte") << 0.4 << QStringLiteral("0 B/s");
        QTest::newRow("bytes") << 512.0 << QStringLiteral("512 B/s");
        QTest::newRow("just below a kilobyte") << 1023.0 << QStringLiteral("1023 B/s");
        QTest::newRow("one kilobyte") << 1024.0 << QStringLiteral("1 KB/s");
        QTest::newRow("kilobytes, rounded") << 35.0 * 1024 + 600 << QStringLiteral("36 KB/s");
        QTest::newRow("kilobytes") << 35.0 * 1024 << QStringLiteral("35 KB/s");
        // 1023.6 KB rounds to 1024 KB, which is shown as 1.0 MB rather than as 1024 KB.
        QTest::newRow("rounds up to a megabyte") << 1023.6 * 1024 << QStringLiteral("1.0 MB/s");
        QTest::newRow("megabytes, one decimal") << 1.2 * 1024 * 1024 << QStringLiteral("1.2 MB/s");
        QTest::newRow("many megabytes") << 118.25 * 1024 * 1024 << QStringLiteral("118.3 MB/s");
        QTest::newRow("negative is nothing") << -5.0 << QStringLiteral("0 B/s");
    }

    void speedTexts() {
        QFETCH(double, bytesPerSecond);
        QFETCH(QString, expected);
        QCOMPARE(speedText(bytesPerSecond), expected);
    }

    void theLineHasBothDirections() {
        // Down comes first, then up, separated by two spaces.
        QCOMPARE(speedLine(TrafficSpeed{1.2 * 1024 * 1024, 35.0 * 1024}), QStringLiteral("↓ 1.2 MB/s  ↑ 35 KB/s"));
    }

    void rates_data() {
        QTest::addColumn<QList<qint64>>("received");
        QTest::addColumn<QList<qint64>>("sent");
        QTest::addColumn<QList<qint64>>("atMs");
        // -1: no speed for that sample.
        QTest::addColumn<QList<double>>("down");
        QTest::addColumn<QList<double>>("up");
        // Each list gives one value per sample. At 1000 ms, received rose 2000 and sent rose 500
        // in one second. At 2000 ms, received stayed flat (0) and sent rose 1000.
        QTest::newRow("first sample gives nothing, then the difference per second")
            << QList<qint64>{1000, 3000, 3000} << QList<qint64>{0, 500, 1500} << QList<qint64>{0, 1000, 2000}
            << QList<double>{-1, 2000, 0} << QList<double>{-1, 500, 1000};
        // 3000 bytes over the 1500 ms between the samples give 2000 per second; the interval comes
        // from the timestamps, not an assumed second.
        QTest::newRow("over the time that really passed")
            << QList<qint64>{0, 3000} << QList<qint64>{0, 0} << QList<qint64>{10'000, 11'500} << QList<double>{-1, 2000}
            << QList<double>{-1, 0};
        // Counters falling from 5000 to 100 give no speed, and that sample becomes the new base,
        // so the next sample gives 1000 and 0.
        QTest::newRow("counters that went back start over")
            << QList<qint64>{5000, 100, 1100} << QList<qint64>{5000, 100, 100} << QList<qint64>{0, 1000, 2000}
            << QList<double>{-1, -1, 1000} << QList<double>{-1, -1, 0};
        // Two samples with the same timestamp give no speed, since no time passed between them.
        QTest::newRow("no time passed") << QList<qint64>{0, 100} << QList<qint64>{0, 100} << QList<qint64>{500, 500}
                                        << QList<double>{-1, -1} << QList<double>{-1, -1};
    }

    void rates() {
        QFETCH(QList<qint64>, received);
        QFETCH(QList<qint64>, sent);
        QFETCH(QList<qint64>, atMs);
        QFETCH(QList<double>, down);
        QFETCH(QList<double>, up);
        TrafficRate rate;
        for (qsizetype i = 0; i < atMs.size(); ++i) {
            const auto speed = rate.add(TrafficCounters{quint64(received[i]), quint64(sent[i])}, atMs[i]);
            QCOMPARE(speed.has_value(), down[i] >= 0);
            if (speed) {
                QCOMPARE(speed->down, down[i]);
                QCOMPARE(speed->up, up[i]);
            }
        }
    }

    // After reset the next sample has nothing to compare with, so only the third add yields a
    // speed.
    void resetForgetsThePreviousSample() {
        TrafficRate rate;
        QVERIFY(!rate.add(TrafficCounters{0, 0}, 0));
        rate.reset();
        QVERIFY(!rate.add(TrafficCounters{100, 100}, 1000));
        QVERIFY(rate.add(TrafficCounters{200, 100}, 2000));
    }
};

QUORINE_TEST_MAIN(TrafficRateTest)
#include "traffic_rate_test.moc"
