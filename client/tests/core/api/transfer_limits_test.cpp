// Downloads from outside the service against a loopback server that streams without end or stalls: a picture, the
// what-is-my-IP answer (and so the location lists, which come the same way) and the installer each end with an
// error at their size limit while the bytes arrive, or at their time limit, and leave nothing behind.
#include <QtTest>

#include "core/api/http_util.h"
#include "core/api/picture_loader.h"
#include "core/connection/my_ip_model.h"
#include "core/errors.h"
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
        MyIpModel model(_env->preferences, settings, _env->http);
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

QTEST_GUILESS_MAIN(TransferLimitsTest)
#include "transfer_limits_test.moc"
