// The wait between automatic repairs: none before the first, doubling after each failure up to its ceiling, back to
// the start after a success; and only the first failure of a run is the user's to hear of.
#include <QtTest>

#include "core/connection/retry_backoff.h"
#include "support/test_main.h"

using namespace std::chrono_literals;
using Clock = RetryBackoff::Clock;

class RetryBackoffTest : public QObject {
    Q_OBJECT

private slots:
    void theWaitDoublesToItsCeiling() {
        RetryBackoff backoff(10s, 60s);
        Clock::time_point now{};
        QVERIFY(backoff.mayTry(now));
        // Each failure at the moment its wait ends: 10, 20, 40, then 60 for ever.
        const std::chrono::milliseconds waits[] = {10s, 20s, 40s, 60s, 60s, 60s};
        bool first = true;
        for (const std::chrono::milliseconds wait : waits) {
            QCOMPARE(backoff.failed(now), first);
            first = false;
            QCOMPARE(backoff.wait(), wait);
            QVERIFY(!backoff.mayTry(now));
            QVERIFY(!backoff.mayTry(now + wait - 1ms));
            now += wait;
            QVERIFY(backoff.mayTry(now));
        }
        QCOMPARE(backoff.failures(), 6);
    }

    void aSuccessStartsOver() {
        RetryBackoff backoff(10s, 60s);
        Clock::time_point now{};
        QVERIFY(backoff.failed(now));
        now += 10s;
        QVERIFY(!backoff.failed(now));
        QCOMPARE(backoff.wait(), 20s);
        QVERIFY(!backoff.mayTry(now + 10s));
        backoff.succeeded();
        QCOMPARE(backoff.failures(), 0);
        QCOMPARE(backoff.wait(), 0ms);
        QVERIFY(backoff.mayTry(now));
        // The next run of failures starts at the first wait and is told of again.
        QVERIFY(backoff.failed(now));
        QCOMPARE(backoff.wait(), 10s);
    }

    void aCeilingBelowTheFirstWaitIsTheFirstWait() {
        RetryBackoff backoff(30s, 5s);
        QVERIFY(backoff.failed(Clock::time_point{}));
        QVERIFY(!backoff.failed(Clock::time_point{} + 30s));
        QCOMPARE(backoff.wait(), 30s);
    }
};

QUORINE_TEST_MAIN(RetryBackoffTest)
#include "retry_backoff_test.moc"
