// The upgrade's state machine without any screen, against a loopback HTTPS service: what a check finds and asks
// for, the download's ends, a declined prompt, and an installer without a signature that is never opened.
#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include "core/base/errors.h"
#include "core/upgrade/upgrade_model.h"
#include "support/api_test_support.h"

// Registers these types with the meta-type system so that `QFETCH` columns and `QSignalSpy`
// arguments can carry them.
Q_DECLARE_METATYPE(std::optional<UpgradeModel::Prompt>)
Q_DECLARE_METATYPE(UpgradeModel::Check)

namespace {

// The installer body is 4,096 filler bytes with no signature, which is what makes `install()`
// reject it.
const QByteArray installer(4096, 'i');
const QString installerName = QStringLiteral("Quorine-Setup-9.0.exe");

// Builds a successful upgrade reply whose `mandatoryUpgrade` is `mandatory`, with `link` as the
// download address and `releaseDate` as the release time.
QByteArray offer(int mandatory, const QString& link, const char* releaseDate = "2026-12-01 10:00:00") {
    return QStringLiteral(R"({"success":true,"data":{"mandatoryUpgrade":%1,"data":{"downloadLink":"%2",
        "appName":"Quorine","releaseDate":"%3","versionNumber":"9.0"}}})")
        .arg(mandatory)
        .arg(link, QString::fromUtf8(releaseDate))
        .toUtf8();
}

} // namespace

class UpgradeModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestEnvironment> _env;
    // Rebuilt in `init()` for each test from the fresh environment's upgrades.
    std::unique_ptr<UpgradeModel> _model;
    // The body that the loopback server returns for the next `/version/upgrade` request.
    QByteArray _offer;
    // When set, the installer response is sent without a content length.
    bool _withoutLength = false;
    // Paths passed to the opener, recorded instead of launching anything.
    QStringList _opened;

    QString link() const { return _env->url(QLatin1StringView("/downloads/")) + installerName; }
    // Hidden files are listed too, so a leftover partial download would also show up.
    QStringList downloaded() const { return QDir(_model->downloadFolder()).entryList(QDir::Files | QDir::Hidden); }

    // Checks the optional offer and downloads its installer.
    void offerAndDownload() {
        _offer = offer(UpgradeModel::available, link());
        QCOMPARE(await(_model->check()), UpgradeModel::Check::offered);
        await(_model->download());
    }

private slots:
    // Each test gets a new service and model: there is no hand-over wait, and the opener records
    // the path and reports success.
    void init() {
        _env = std::make_unique<ApiTestEnvironment>();
        _model = std::make_unique<UpgradeModel>(_env->upgrades);
        QVERIFY(QDir(_env->folder.path()).mkpath(QStringLiteral("downloads")));
        _model->setDownloadFolder(_env->folder.filePath(QStringLiteral("downloads")));
        _model->setHandOverWaitMs(0);
        _opened.clear();
        _model->setOpener([this](const QString& path) {
            _opened << path;
            return true;
        });
        _withoutLength = false;
        // The handler answers only the upgrade check and the installer path; every other request
        // gets a 404.
        _env->server.setHandler([this](const RecordedRequest& request) {
            if (request.path() == "/version/upgrade") {
                return TestResponse::json(_offer);
            }
            if (request.path() == "/downloads/" + installerName.toUtf8()) {
                TestResponse file{200, "application/octet-stream", {}, installer};
                file.withoutLength = _withoutLength;
                return file;
            }
            return TestResponse{404, "text/plain", {}, "none"};
        });
    }

    // The model is destroyed before the environment whose upgrades it was built from.
    void cleanup() {
        _model.reset();
        _env.reset();
    }

    // Each row pairs a server reply with the check result and prompt expected from it; a link that
    // is not HTTP, or a release date with no time part, makes the offer unusable.
    void aCheckFindsWhatToAsk_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<UpgradeModel::Check>("found");
        QTest::addColumn<std::optional<UpgradeModel::Prompt>>("prompt");
        const QString good = QStringLiteral("https://h/d/") + installerName;
        QTest::newRow("up to date") << QByteArray(R"({"success":true,"data":{"mandatoryUpgrade":2}})")
                                    << UpgradeModel::Check::upToDate << std::optional<UpgradeModel::Prompt>();
        QTest::newRow("required") << offer(UpgradeModel::required, good) << UpgradeModel::Check::offered
                                  << std::optional(UpgradeModel::Prompt::requiredOffer);
        QTest::newRow("optional") << offer(UpgradeModel::available, good) << UpgradeModel::Check::offered
                                  << std::optional(UpgradeModel::Prompt::optionalOffer);
        QTest::newRow("address not http") << offer(UpgradeModel::available, QStringLiteral("ftp://h/d/setup.exe"))
                                          << UpgradeModel::Check::unusable << std::optional<UpgradeModel::Prompt>();
        QTest::newRow("release date without time")
            << offer(UpgradeModel::required, good, "2026-12-01") << UpgradeModel::Check::unusable
            << std::optional<UpgradeModel::Prompt>();
    }

    // Any completed check emits `checked` once and bumps `checks()`, and only an offer emits
    // `prompted`.
    void aCheckFindsWhatToAsk() {
        QFETCH(QByteArray, answer);
        QFETCH(UpgradeModel::Check, found);
        QFETCH(std::optional<UpgradeModel::Prompt>, prompt);
        _offer = answer;
        QSignalSpy prompted(_model.get(), &UpgradeModel::prompted);
        QSignalSpy checked(_model.get(), &UpgradeModel::checked);
        QCOMPARE(await(_model->check()), found);
        QCOMPARE(checked.count(), 1);
        QCOMPARE(_model->checks(), 1);
        QCOMPARE(prompted.count(), prompt ? 1 : 0);
        if (prompt) {
            QCOMPARE(prompted.first().first().value<UpgradeModel::Prompt>(), *prompt);
            // The offer text shows the release date without its clock time, so the default release
            // time appears here only as its date part.
            QCOMPARE(_model->offerText(), QStringLiteral("程序：Quorine\n版本号：9.0\n安装包：") + installerName +
                                              QStringLiteral("\n发布日期：2026-12-01"));
        }
        QCOMPARE(_model->downloadState(), int(UpgradeModel::idle));
    }

    // A reply that is not JSON throws `AppError`, yet still emits `checked` and counts as a check.
    void aFailedCheckIsCountedAndRises() {
        _offer = "not json";
        QSignalSpy checked(_model.get(), &UpgradeModel::checked);
        QVERIFY_THROWS_EXCEPTION(AppError, await(_model->check()));
        QCOMPARE(checked.count(), 1);
        // The next check runs again.
        _offer = R"({"success":true,"data":{"mandatoryUpgrade":2}})";
        QCOMPARE(await(_model->check()), UpgradeModel::Check::upToDate);
        QCOMPARE(_model->checks(), 2);
    }

    void decliningARequiredOfferEndsTheProgram_data() {
        QTest::addColumn<UpgradeModel::Prompt>("prompt");
        QTest::addColumn<int>("exits");
        QTest::newRow("required") << UpgradeModel::Prompt::requiredOffer << 1;
        QTest::newRow("optional") << UpgradeModel::Prompt::optionalOffer << 0;
        QTest::newRow("download retry") << UpgradeModel::Prompt::downloadRetry << 0;
        QTest::newRow("signature retry") << UpgradeModel::Prompt::signatureRetry << 0;
    }

    // Of the four prompts, only declining the required offer asks the program to exit; no decline
    // starts a download.
    void decliningARequiredOfferEndsTheProgram() {
        QFETCH(UpgradeModel::Prompt, prompt);
        QFETCH(int, exits);
        QSignalSpy exitRequested(_model.get(), &UpgradeModel::exitRequested);
        _model->decline(prompt);
        QCOMPARE(exitRequested.count(), exits);
        QCOMPARE(_model->downloadState(), int(UpgradeModel::idle));
    }

    // A finished download ends in the `downloaded` state with fraction 1.0, after exactly one
    // notice, the start notice.
    void aDownloadEndsReadyToInstall() {
        QSignalSpy noticed(_model.get(), &UpgradeModel::noticed);
        QSignalSpy ended(_model.get(), &UpgradeModel::downloadEnded);
        offerAndDownload();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), int(UpgradeModel::downloaded));
        QCOMPARE(noticed.count(), 1);
        QCOMPARE(noticed.first().first().value<UpgradeModel::Notice>(), UpgradeModel::Notice::downloadStarting);
        QCOMPARE(_model->downloadFraction(), 1.0);
        // Both reported paths use native separators, and the installer is saved under its name
        // from the link.
        QCOMPARE(_model->savePath(), QDir::toNativeSeparators(QDir(_model->downloadFolder()).filePath(installerName)));
        QCOMPARE(_model->saveFolder(), QDir::toNativeSeparators(_model->downloadFolder()));
        QCOMPARE(downloaded(), QStringList{installerName});
        // Another check asks nothing while the installer waits.
        QSignalSpy prompted(_model.get(), &UpgradeModel::prompted);
        // With an installer waiting, a check reports `downloaded`, asks nothing, but still counts.
        QCOMPARE(await(_model->check()), UpgradeModel::Check::downloaded);
        QCOMPARE(prompted.count(), 0);
        QCOMPARE(_model->checks(), 2);
    }

    // A response without a content length fails the download and removes whatever was saved.
    void aDownloadWithoutLengthAsksForTheRetry() {
        _withoutLength = true;
        QSignalSpy prompted(_model.get(), &UpgradeModel::prompted);
        QSignalSpy noticed(_model.get(), &UpgradeModel::noticed);
        offerAndDownload();
        QCOMPARE(_model->downloadState(), int(UpgradeModel::failed));
        // Two prompts: the optional offer from the check, then the download retry.
        QCOMPARE(prompted.count(), 2);
        QCOMPARE(prompted.last().first().value<UpgradeModel::Prompt>(), UpgradeModel::Prompt::downloadRetry);
        QCOMPARE(noticed.count(), 1); // the start only: no failure notice beside the retry
        QVERIFY(downloaded().isEmpty());
    }

    // The unsigned installer is deleted and neither handed to the opener nor signalled as opened;
    // setup ends once, asks for the signature retry and asks for no exit.
    void anInstallerWithoutSignatureIsDeletedNeverOpened() {
        offerAndDownload();
        QSignalSpy prompted(_model.get(), &UpgradeModel::prompted);
        QSignalSpy setupEnded(_model.get(), &UpgradeModel::setupEnded);
        QSignalSpy exitRequested(_model.get(), &UpgradeModel::exitRequested);
        QSignalSpy opened(_model.get(), &UpgradeModel::installerOpened);
        await(_model->install());
        QCOMPARE(setupEnded.count(), 1);
        QCOMPARE(exitRequested.count(), 0);
        QCOMPARE(opened.count(), 0);
        QVERIFY(_opened.isEmpty());
        QCOMPARE(prompted.count(), 1);
        QCOMPARE(prompted.first().first().value<UpgradeModel::Prompt>(), UpgradeModel::Prompt::signatureRetry);
        QCOMPARE(_model->downloadState(), int(UpgradeModel::failed));
        QVERIFY(downloaded().isEmpty());
        // Only a downloaded installer is installed.
        await(_model->install());
        QCOMPARE(setupEnded.count(), 1);
    }
};

// The test needs no widgets, so it runs without a GUI application.
QTEST_GUILESS_MAIN(UpgradeModelTest)
#include "upgrade_model_test.moc"
