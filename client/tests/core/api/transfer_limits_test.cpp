// Downloads from outside the service against a loopback server that streams without end or stalls: a picture, the
// what-is-my-IP answer (and so the location lists, which come the same way) and the installer each end with an
// error at their size limit while the bytes arrive, or at their time limit, and leave nothing behind.
#include <QThread>
#include <QtTest>

#include "core/api/http_util.h"
#include "core/api/picture_loader.h"
#include "core/connection/my_ip_model.h"
#include "core/base/errors.h"
#include "support/api_test_support.h"

namespace {

enum class Transfer { picture, whatIsMyIp, installer };

constexpr qint64 pictureLimit = 1024 * 1024;
// MyIpModel's own limit on what it downloads.
constexpr qint64 listLimit = 16 * 1024 * 1024;
constexpr qint64 installerLimit = 4 * 1024 * 1024;
// What a stream may pass a limit by before the client stops it: the buffers between the server and the check.
constexpr qint64 slack = 16 * 1024 * 1024;
// A server stops by itself after this much, so that a client without a limit ends too (and is seen to fail).
constexpr qint64 streamCap = 96 * 1024 * 1024;
constexpr int installerStallMs = 1000;
// What a download may have received past what it has written: its read buffer (a mebibyte) and the piece the network
// thread was handing over when it filled.
constexpr qint64 heldSlack = 2 * 1024 * 1024;
// What the server may have sent past what the client has written: the read buffer, and the sockets' buffers on
// either side of loopback.
constexpr qint64 inFlightSlack = 24 * 1024 * 1024;

// The loopback server on a thread of its own: it sends as fast as the client's network thread takes the bytes, however
// busy the test's thread (the client's UI thread) is.
class ServerThread {
public:
    ServerThread(const TestCertificates& certificates, TestHttpsServer::Handler handler) {
        _anchor.moveToThread(&_thread);
        _thread.start();
        QMetaObject::invokeMethod(
            &_anchor,
            [&] {
                _server = new TestHttpsServer(certificates);
                _server->setHandler(std::move(handler));
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread() {
        QMetaObject::invokeMethod(
            &_anchor, [this] { delete _server; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    QString baseUrl() const { return _server->baseUrl(); }
    // The bytes the server has handed to its socket so far.
    qint64 streamed() {
        qint64 bytes = 0;
        QMetaObject::invokeMethod(
            &_anchor, [&] { bytes = _server->streamedBytes; }, Qt::BlockingQueuedConnection);
        return bytes;
    }

private:
    QThread _thread;
    QObject _anchor;
    TestHttpsServer* _server = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(Transfer)

class TransferLimitsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void endlessStreamStopsAtTheLimit_data();
    void endlessStreamStopsAtTheLimit();
    void stalledServerIsLeft_data();
    void stalledServerIsLeft();
    void installerDownloadHasLimits();
    void aDownloadHoldsLittleBesidesItsFile_data();
    void aDownloadHoldsLittleBesidesItsFile();

private:
    // Runs `transfer` against the server; throws what it throws.
    void run(Transfer transfer);
    QString installerPath() const { return _env->folder.filePath(QStringLiteral("setup.exe")); }

    std::unique_ptr<ApiTestEnvironment> _env;
};

void TransferLimitsTest::init() {
    _env = std::make_unique<ApiTestEnvironment>();
}

void TransferLimitsTest::cleanup() {
    _env.reset();
}

void TransferLimitsTest::run(Transfer transfer) {
    const QString base = _env->server.baseUrl();
    switch (transfer) {
    case Transfer::picture:
        await(_env->http.pictures().picture(QUrl(base + QStringLiteral("/icon.png")), pictureLimit));
        return;
    case Transfer::whatIsMyIp: {
        DeploymentSettings settings = _env->settings;
        settings.myIpServiceUrl1 = base + QStringLiteral("/myip/1");
        settings.myIpServiceUrl2 = base + QStringLiteral("/myip/2");
        MyIpModel model(_env->preferences, settings, _env->http.pictures());
        await(model.getMyIP(settings.myIpServiceUrl1));
        return;
    }
    case Transfer::installer: {
        const DownloadLimits limits{installerLimit, installerStallMs, installerStallMs};
        await(_env->http.download(base + QStringLiteral("/setup.exe"), installerPath(), nullptr, nullptr, limits));
        return;
    }
    }
}

void TransferLimitsTest::endlessStreamStopsAtTheLimit_data() {
    QTest::addColumn<Transfer>("transfer");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("picture") << Transfer::picture << pictureLimit;
    QTest::newRow("what-is-my-IP answer") << Transfer::whatIsMyIp << listLimit;
    QTest::newRow("installer") << Transfer::installer << installerLimit;
}

// The server hands over only what the client reads, so what it sent bounds what the client held.
void TransferLimitsTest::endlessStreamStopsAtTheLimit() {
    QFETCH(Transfer, transfer);
    QFETCH(qint64, limit);
    _env->server.setHandler([](const RecordedRequest&) {
        TestResponse endless{200, "application/octet-stream", {}, {}};
        endless.streamBytes = streamCap;
        return endless;
    });
    QVERIFY_THROWS_EXCEPTION(NetworkError, run(transfer));
    QVERIFY2(_env->server.streamedBytes <= limit + slack, qPrintable(QString::number(_env->server.streamedBytes)));
    QVERIFY(!QFile::exists(installerPath()));
    QVERIFY(!QFile::exists(installerPath() + QStringLiteral(".part")));
}

void TransferLimitsTest::stalledServerIsLeft_data() {
    QTest::addColumn<Transfer>("transfer");
    QTest::addColumn<bool>("afterTheHead");
    // The picture's and the location's limits are the program's own: ten and six seconds.
    QTest::newRow("picture, stalled mid-answer") << Transfer::picture << true;
    QTest::newRow("what-is-my-IP answer, no answer") << Transfer::whatIsMyIp << false;
    QTest::newRow("installer, no answer") << Transfer::installer << false;
    QTest::newRow("installer, stalled mid-answer") << Transfer::installer << true;
}

void TransferLimitsTest::stalledServerIsLeft() {
    QFETCH(Transfer, transfer);
    QFETCH(bool, afterTheHead);
    _env->server.setHandler([afterTheHead](const RecordedRequest&) {
        TestResponse stalled{200, "application/octet-stream", {}, "first bytes"};
        stalled.stallAfterHead = afterTheHead;
        stalled.hang = !afterTheHead;
        return stalled;
    });
    QVERIFY_THROWS_EXCEPTION(NetworkError, run(transfer));
    QVERIFY(!QFile::exists(installerPath()));
    QVERIFY(!QFile::exists(installerPath() + QStringLiteral(".part")));
}

// The upgrade's download: limits on size and time by default, not only in the tests above.
void TransferLimitsTest::installerDownloadHasLimits() {
    const DownloadLimits defaults;
    QVERIFY(defaults.maxBytes > 0 && defaults.maxBytes <= qint64(4) << 30);
    QVERIFY(defaults.answerLimitMs > 0);
    QVERIFY(defaults.stallLimitMs > 0);
    // An announced length beyond the limit ends the download before its bytes come.
    _env->server.setHandler([](const RecordedRequest&) {
        return TestResponse{200, "application/octet-stream", {}, QByteArray(installerLimit + 1, 'x')};
    });
    QVERIFY_THROWS_EXCEPTION(NetworkError, run(Transfer::installer));
    QVERIFY(!QFile::exists(installerPath()));
    QVERIFY(!QFile::exists(installerPath() + QStringLiteral(".part")));
}

void TransferLimitsTest::aDownloadHoldsLittleBesidesItsFile_data() {
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("completes");
    QTest::newRow("past its limit") << installerLimit << false;
    QTest::newRow("within its limit") << streamCap << true;
}

// The UI thread stops for a moment as the bytes begin (a busy window) while the server streams on a thread of its
// own: the network thread waits for the file to take the bytes instead of piling them up, so what has left the server
// but is not in the part file stays at the read buffer and the sockets' own; a download that passes its limit has
// received little more than the limit when it ends.
void TransferLimitsTest::aDownloadHoldsLittleBesidesItsFile() {
    QFETCH(qint64, limit);
    QFETCH(bool, completes);
    ServerThread server(_env->certificates, [](const RecordedRequest&) {
        TestResponse stream{200, "application/octet-stream", {}, {}};
        stream.streamBytes = streamCap;
        return stream;
    });
    const QString part = installerPath() + QStringLiteral(".part");
    qint64 mostReceived = 0;
    qint64 mostInFlight = 0;
    bool busy = true;
    const auto progress = [&](qint64 received, qint64) {
        if (busy) {
            busy = false;
            QThread::sleep(1);
        }
        mostReceived = std::max(mostReceived, received);
        mostInFlight = std::max(mostInFlight, server.streamed() - QFileInfo(part).size());
    };
    const DownloadLimits limits{limit, 60'000, 60'000};
    const auto download = [&] {
        await(_env->http.download(server.baseUrl() + QStringLiteral("/setup.exe"), installerPath(), nullptr, progress,
                                  limits));
    };
    if (completes) {
        download();
        QCOMPARE(QFileInfo(installerPath()).size(), streamCap);
    } else {
        QVERIFY_THROWS_EXCEPTION(NetworkError, download());
        QVERIFY2(mostReceived <= limit + heldSlack, qPrintable(QString::number(mostReceived)));
        QVERIFY(!QFile::exists(installerPath()));
    }
    QVERIFY2(mostInFlight <= inFlightSlack, qPrintable(QString::number(mostInFlight)));
    QVERIFY(!QFile::exists(part));
}

QTEST_GUILESS_MAIN(TransferLimitsTest)
#include "transfer_limits_test.moc"
