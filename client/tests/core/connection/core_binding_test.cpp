/*
 * Tests CoreBinding against real and stub engine libraries named by path macros. Each engine run
 * starts the engine on a worker thread through std::async, waits until its SOCKS5 listener accepts
 * connections, then stops it from another thread and checks start's return code. The tests cover a
 * second start while one runs, traffic counters before, during and after a run, optional repair,
 * and a missing library or entry point raising EngineLoadError.
 */
#include "core/connection/core_binding.h"

#include <chrono>
#include <future>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The smallest configuration the engine runs: a SOCKS5 listener on loopback that sends everything direct.
QByteArray directConfig(quint16 port) {
    // The port fills socks-port, and the single rule FINAL, Direct sends every connection to the
    // direct proxy.
    return QStringLiteral("[General]\nloglevel = info\nrouting-domain-resolve = false\n"
                          "socks-interface = 127.0.0.1\nsocks-port = %1\n\n"
                          "[Proxy]\nDirect = direct\n\n[Rule]\nFINAL, Direct\n\n")
        .arg(port)
        .toUtf8();
}

// Listening on port 0 lets the OS pick a free port; the probe closes when it goes out of scope, so
// the engine can bind that number.
quint16 freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The engine is up once its listener accepts connections.
bool listenerAccepts(quint16 port) {
    // qWaitFor retries a connect, each attempt waiting up to 100 ms, until one succeeds or 5000 ms
    // pass, and then returns false.
    return QTest::qWaitFor(
        [port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(100);
        },
        5000);
}

} // namespace

class CoreBindingTest : public QObject {
    Q_OBJECT

private slots:
    void engineRunsOnAWorkerAndStopsFromAnotherThread() {
        CoreBinding binding(QStringLiteral(VESKEL_PATH));
        binding.load();
        const quint16 port = freeLoopbackPort();
        // start blocks for as long as the engine runs, so it gets its own thread; the lambda holds
        // binding by reference, so binding must outlive the future.
        auto worker = std::async(std::launch::async, [&] { return binding.start(directConfig(port)); });
        QVERIFY(listenerAccepts(port));
        // A still-pending worker shows that start has not returned while the engine serves.
        QCOMPARE(worker.wait_for(0ms), std::future_status::timeout);
        // A second engine with the same runtime id is refused at once.
        QVERIFY(binding.start(directConfig(freeLoopbackPort())) < 0);

        // Calling stop from a third thread checks that stopping works from a thread other than the
        // one blocked in start.
        auto stopper = std::async(std::launch::async, [&] { return binding.stop(); });
        QVERIFY(stopper.get());
        // Once stop reports true, start must return 0 within a second.
        QCOMPARE(worker.wait_for(1s), std::future_status::ready);
        QCOMPARE(worker.get(), 0);
    }

#if defined(Q_OS_LINUX)
    // The desktop's proxy settings are opt-in here: an engine that repairs, runs and stops without them never loads
    // GIO and what it needs (a megabyte mapped and milliseconds of every start).
    void engineWithoutTheSystemProxyLeavesGioUnloaded() {
        // The check only holds with VESKEL_SYSTEM_PROXY unset.
        QVERIFY(qEnvironmentVariableIsEmpty("VESKEL_SYSTEM_PROXY"));
        CoreBinding binding(QStringLiteral(VESKEL_PATH));
        binding.load();
        binding.repair();
        const quint16 port = freeLoopbackPort();
        auto worker = std::async(std::launch::async, [&] { return binding.start(directConfig(port)); });
        QVERIFY(listenerAccepts(port));
        QVERIFY(binding.stop());
        QCOMPARE(worker.get(), 0);
        // /proc/self/maps lists each file mapped into this process: the engine library must appear
        // and libgio-2.0 must not.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("veskel"));
        QVERIFY(!mapped.contains("libgio-2.0"));
    }
#endif

    // The counters of the running engine through proxy_traffic: bytes relayed through its SOCKS5 listener to a
    // loopback server, each way; nothing before the engine serves and after it stopped.
    void trafficCountsWhatTheEngineRelayed() {
        CoreBinding binding(QStringLiteral(VESKEL_PATH));
        // Before any engine runs, traffic gives an empty optional.
        QVERIFY(!binding.traffic());
        QTcpServer target;
        QVERIFY(target.listen(QHostAddress::LocalHost, 0));
        const quint16 port = freeLoopbackPort();
        auto worker = std::async(std::launch::async, [&] { return binding.start(directConfig(port)); });
        QVERIFY(listenerAccepts(port));
        // The counters can become readable a little after the listener accepts, hence the retry.
        QTRY_VERIFY(binding.traffic().has_value());

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        // SOCKS5 greeting: version 5, one method, method 0 (no authentication); the reply must be
        // 05 00.
        client.write(QByteArray("\x05\x01\x00", 3));
        QTRY_COMPARE(client.bytesAvailable(), 2);
        QCOMPARE(client.readAll(), QByteArray("\x05\x00", 2));
        QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
        request.append(char(target.serverPort() >> 8)).append(char(target.serverPort() & 0xff));
        client.write(request);
        QTRY_VERIFY(target.hasPendingConnections());
        QTcpSocket* far = target.nextPendingConnection();
        // An IPv4 reply is 10 bytes (4 header, 4 address, 2 port); only version and status are
        // checked.
        QTRY_COMPARE(client.bytesAvailable(), 10);
        QCOMPARE(client.readAll().left(2), QByteArray("\x05\x00", 2));

        client.write(QByteArray(300, 'u'));
        QTRY_COMPARE(far->bytesAvailable(), 300);
        far->write(QByteArray(7000, 'd'));
        QTRY_COMPARE(client.bytesAvailable(), 7000);
        // Waiting for at-least values first, then comparing exactly, asserts that the handshake
        // bytes are not counted, only the 300 and 7000 relayed bytes.
        QTRY_VERIFY(binding.traffic() && binding.traffic()->received >= 7000 && binding.traffic()->sent >= 300);
        const TrafficCounters counted = *binding.traffic();
        QCOMPARE(counted.received, quint64(7000));
        QCOMPARE(counted.sent, quint64(300));

        QVERIFY(binding.stop());
        QCOMPARE(worker.get(), 0);
        // After stop, traffic is empty again.
        QVERIFY(!binding.traffic());
    }

    void trafficIsNothingWithoutTheEntryPoint() {
        // The recording engine loads but has no proxy_traffic, so traffic is empty; a nonexistent
        // path also yields empty instead of throwing.
        CoreBinding binding(QStringLiteral(RECORDING_ENGINE_PATH));
        QVERIFY(binding.isLoaded());
        QVERIFY(!binding.traffic());
        CoreBinding missing(QStringLiteral("/nonexistent/libveskel.so"));
        QVERIFY(!missing.traffic());
    }

    void stopWithoutARunningEngineDoesNothing() {
        CoreBinding binding(QStringLiteral(VESKEL_PATH));
        QVERIFY(!binding.stop());
    }

    // proxy_repair is optional: an engine without it still loads, and repair() then does nothing.
    void repairIsCalledWhereTheEngineHasIt_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("loads");
        // expected is repair's result: empty when the library lacks proxy_repair or does not load.
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("engine with proxy_repair") << QStringLiteral(VESKEL_PATH) << true << std::optional<int>(0);
        QTest::newRow("engine without it") << QStringLiteral(RECORDING_ENGINE_PATH) << true << std::optional<int>();
        QTest::newRow("no library") << QStringLiteral("/nonexistent/libveskel.so") << false << std::optional<int>();
    }

    void repairIsCalledWhereTheEngineHasIt() {
        QFETCH(QString, path);
        QFETCH(bool, loads);
        QFETCH(std::optional<int>, expected);
        CoreBinding binding(path);
        QCOMPARE(binding.repair(), expected);
        // isLoaded is read after repair, so calling repair on a missing library returns empty
        // rather than throwing.
        QCOMPARE(binding.isLoaded(), loads);
    }

    void missingLibraryOrEntryPointIsAnError_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no library") << QStringLiteral("/nonexistent/libveskel.so") << QStringLiteral("not loaded");
        // The partial engine's library opens but lacks proxy_stop, so isLoaded is false and the
        // error text names the missing symbol.
        QTest::newRow("no proxy_stop") << QStringLiteral(PARTIAL_ENGINE_PATH) << QStringLiteral("proxy_stop");
    }

    void missingLibraryOrEntryPointIsAnError() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        CoreBinding binding(path);
        QVERIFY(!binding.isLoaded());
        // On an unloaded binding stop throws EngineLoadError, unlike on a loaded idle engine,
        // where it returns false.
        try {
            binding.stop();
            QFAIL("stop() went ahead without an engine");
        } catch (const EngineLoadError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(expected), error.what());
        }
        QVERIFY_THROWS_EXCEPTION(EngineLoadError, binding.start("[General]\n"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which sockets and the retry macros'
// event loop need.
QTEST_GUILESS_MAIN(CoreBindingTest)
#include "core_binding_test.moc"
