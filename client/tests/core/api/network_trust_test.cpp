// The deployment's own certificate authority on every kind of network manager the program makes, against real TLS
// servers on loopback: a server certificate it signed is accepted only when it is fit for a TLS server as a client
// checks it (purpose, key usage, key size, signature, names), and the web panels' question.
#include <QtTest>

#include "core/api/http_util.h"
#include "core/api/network_factory.h"
#include "core/api/picture_loader.h"
#include "core/base/errors.h"
#include "support/api_test_support.h"

using testpki::LeafKind;

// These declarations let the two types travel in QTest data columns and through QFETCH.
Q_DECLARE_METATYPE(LeafKind)
Q_DECLARE_METATYPE(QSslError::SslError)

namespace {

// The four routes by which fetch reaches a server; each data row picks one.
enum class Manager { apiClient, download, pictureLoader, factoryMade };

} // namespace

Q_DECLARE_METATYPE(Manager)

class NetworkTrustTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init before each data row and cleanup after it. Every row therefore gets its
    // own empty folder for certificates, preferences and downloads, deleted afterwards.
    void init();
    void cleanup();

    void serverCertificatesAreCheckedAsTlsClientsDo_data();
    void serverCertificatesAreCheckedAsTlsClientsDo();
    void onlyAnUnknownIssuerIsExplained_data();
    void onlyAnUnknownIssuerIsExplained();
    void webPanelsAcceptOnlyTheDeploymentsChains_data();
    void webPanelsAcceptOnlyTheDeploymentsChains();

private:
    // Fetches `url` through `manager`; false when it fails.
    bool fetch(HttpUtil& http, Manager manager, const QString& url);

    // The current row's temporary folder; it is null outside init and cleanup.
    std::unique_ptr<QTemporaryDir> _folder;
};

void NetworkTrustTest::init() {
    _folder = std::make_unique<QTemporaryDir>();
}

void NetworkTrustTest::cleanup() {
    _folder.reset();
}

// Only AppError is caught and turned into false; any other exception leaves the test. The API,
// download and picture routes report failure by throwing, the factory route through the reply's
// error code.
bool NetworkTrustTest::fetch(HttpUtil& http, Manager manager, const QString& url) {
    try {
        switch (manager) {
        case Manager::apiClient:
            await(http.get(url + QStringLiteral("/config/list")));
            return true;
        case Manager::download: {
            // The counter lives for the whole process, so each download writes a new file name. A
            // file left by an earlier row cannot make QFile::exists pass.
            static int downloads = 0;
            const QString path = _folder->filePath(QStringLiteral("setup-%1.exe").arg(++downloads));
            await(http.download(url + QStringLiteral("/setup.exe"), path, nullptr, nullptr));
            // A download that returns without throwing still counts as accepted only if the file
            // was written.
            return QFile::exists(path);
        }
        case Manager::pictureLoader:
            await(http.pictures().picture(QUrl(url + QStringLiteral("/icon.png")), 1024));
            return true;
        case Manager::factoryMade: {
            // The reply is declared after the manager, so it is destroyed first, before the
            // manager that made it.
            const std::unique_ptr<QNetworkAccessManager> network = http.networks().create();
            std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(QUrl(url + QStringLiteral("/x")))));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            // isFinished is checked first because the reply may have finished before the spy was
            // connected. Otherwise the wait gives up after ten seconds, and the fetch counts as
            // failed.
            return (reply->isFinished() || finished.wait(10'000)) && reply->error() == QNetworkReply::NoError;
        }
        }
    } catch (const AppError& error) {
        qInfo("refused: %s", error.what());
    }
    // Reached only after a caught AppError.
    return false;
}

void NetworkTrustTest::serverCertificatesAreCheckedAsTlsClientsDo_data() {
    QTest::addColumn<LeafKind>("kind");
    QTest::addColumn<Manager>("manager");
    QTest::addColumn<bool>("accepted");
    const std::pair<const char*, Manager> managers[] = {{"API client", Manager::apiClient},
                                                        {"download", Manager::download},
                                                        {"picture loader", Manager::pictureLoader},
                                                        {"factory's manager", Manager::factoryMade}};
    // Seven certificate kinds times four managers make 28 rows. Only the plain server certificate
    // is expected to be accepted, and by every manager alike.
    const std::tuple<const char*, LeafKind, bool> kinds[] = {
        {"server certificate", LeafKind::serverAuth, true},
        {"client-auth-only leaf", LeafKind::clientAuthOnly, false},
        {"code-signing-only leaf", LeafKind::codeSigningOnly, false},
        {"key usage without digital signature", LeafKind::noDigitalSignature, false},
        {"RSA-1024", LeafKind::rsa1024, false},
        {"SHA-1 signature", LeafKind::sha1Signature, false},
        {"name only in the common name", LeafKind::nameOnlyInCommonName, false}};
    for (const auto& [kindName, kind, accepted] : kinds) {
        for (const auto& [managerName, manager] : managers) {
            QTest::addRow("%s, %s", kindName, managerName) << kind << manager << accepted;
        }
    }
}

void NetworkTrustTest::serverCertificatesAreCheckedAsTlsClientsDo() {
    QFETCH(LeafKind, kind);
    QFETCH(Manager, manager);
    QFETCH(bool, accepted);
    const TestCertificates certificates = testpki::makeLeafCertificates(_folder->path(), QStringLiteral("leaf"), kind);
    TestHttpsServer server(certificates);
    // Every path gets a 200 answer, so a failed fetch can only come from the TLS check, not from
    // HTTP.
    server.setHandler([](const RecordedRequest&) { return TestResponse{200, "image/png", {}, "picture"}; });
    SharedPreferencesUtil preferences(_folder->filePath(QStringLiteral("prefs")));
    // The settings name the row's own authority as the deployment's, together with the shared test
    // RSA key.
    HttpUtil http(preferences, ApiTestEnvironment::settingsFor(certificates.caFile,
                                                               ApiTestEnvironment::sharedRsaKeys().privateKeyPem));
    // The name the certificate holds: only the common name, for that kind.
    const QString host =
        kind == LeafKind::nameOnlyInCommonName ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
    const QString url = QStringLiteral("https://%1:%2").arg(host).arg(server.port());
    QCOMPARE(fetch(http, manager, url), accepted);
    // The server records nothing when the handshake is refused. An empty request list shows the
    // refusal came before any request was sent, and a non-empty one shows that an accepted fetch
    // really reached the server.
    QCOMPARE(server.requests.isEmpty(), !accepted);
}

void NetworkTrustTest::onlyAnUnknownIssuerIsExplained_data() {
    QTest::addColumn<QList<QSslError::SslError>>("errors");
    QTest::addColumn<bool>("explained");
    using E = QSslError;
    // A chain that ends at an authority the system does not know is reported as these two errors
    // together.
    QTest::newRow("unknown issuer") << QList<E::SslError>{E::UnableToGetLocalIssuerCertificate,
                                                          E::UnableToVerifyFirstCertificate}
                                    << true;
    QTest::newRow("authority sent along") << QList<E::SslError>{E::SelfSignedCertificateInChain} << true;
    QTest::newRow("and the wrong name") << QList<E::SslError>{E::UnableToGetLocalIssuerCertificate, E::HostNameMismatch}
                                        << false;
    QTest::newRow("and the wrong purpose")
        << QList<E::SslError>{E::UnableToGetLocalIssuerCertificate, E::InvalidPurpose} << false;
    QTest::newRow("and expired") << QList<E::SslError>{E::UnableToGetLocalIssuerCertificate, E::CertificateExpired}
                                 << false;
    QTest::newRow("and something Qt cannot name")
        << QList<E::SslError>{E::UnableToGetLocalIssuerCertificate, E::UnspecifiedError} << false;
    QTest::newRow("self-signed leaf") << QList<E::SslError>{E::SelfSignedCertificate} << false;
    QTest::newRow("no error") << QList<E::SslError>{} << false;
}

// Errors Qt reported for a chain that the deployment's authority signed for the host.
void NetworkTrustTest::onlyAnUnknownIssuerIsExplained() {
    QFETCH(QList<QSslError::SslError>, errors);
    QFETCH(bool, explained);
    const TestCertificates certificates =
        testpki::makeLeafCertificates(_folder->path(), QStringLiteral("leaf"), LeafKind::serverAuth);
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificates.certificateFile);
    QList<QSslError> reported;
    // Each error is tied to the leaf certificate, the first one in the file.
    for (const QSslError::SslError error : errors) {
        reported.append(QSslError(error, chain.first()));
    }
    const NetworkFactory development(
        ApiTestEnvironment::settingsFor(certificates.caFile, ApiTestEnvironment::sharedRsaKeys().privateKeyPem));
    // With the deployment's authority configured, only lists made solely of unknown-issuer errors
    // are explained. Adding any other kind of error, a self-signed leaf, or an empty list is not
    // explained.
    QCOMPARE(development.deploymentExplains(reported, chain, QStringLiteral("127.0.0.1")), explained);
    // With no authority configured, the factory explains nothing, not even the rows that the
    // development factory explains.
    const NetworkFactory production(ApiTestEnvironment::settingsFor({}, {}));
    QVERIFY(!production.deploymentExplains(reported, chain, QStringLiteral("127.0.0.1")));
}

void NetworkTrustTest::webPanelsAcceptOnlyTheDeploymentsChains_data() {
    QTest::addColumn<bool>("deploymentAuthority");
    QTest::addColumn<bool>("unknownAuthorityOnly");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    // The compiled-in settings name the loopback addresses as the service's.
    QTest::newRow("development, the service's host") << true << true << "127.0.0.1" << true;
    QTest::newRow("development, the service's other name") << true << true << "localhost" << true;
    // A refusal for any reason besides an unknown authority is not overruled, even on the
    // service's host.
    QTest::newRow("development, another reason") << true << false << "127.0.0.1" << false;
    QTest::newRow("development, a host not the service's") << true << true << "127.0.0.2" << false;
    // Without a deployment authority, no chain is accepted.
    QTest::newRow("production") << false << true << "127.0.0.1" << false;
    QTest::newRow("production, another reason") << false << false << "127.0.0.1" << false;
}

void NetworkTrustTest::webPanelsAcceptOnlyTheDeploymentsChains() {
    QFETCH(bool, deploymentAuthority);
    QFETCH(bool, unknownAuthorityOnly);
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    const TestCertificates certificates = testpki::makeServerCertificates(_folder->path(), QStringLiteral("web"));
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificates.certificateFile);
    // A chain of the system's own authorities: what the web engine refused, the panel never overrules.
    QTemporaryDir systemFolder;
    // The authority is placed in a folder that SSL_CERT_DIR points to, so the system store trusts
    // it during this row. The guard then restores the previous value, even when a QCOMPARE returns
    // early. It unsets the variable instead when qgetenv returned a null array because the
    // variable was unset.
    testpki::addToCertificateFolder(certificates.caFile, systemFolder.path());
    const QByteArray previous = qgetenv("SSL_CERT_DIR");
    qputenv("SSL_CERT_DIR", QFile::encodeName(systemFolder.path()));
    const auto restore =
        qScopeGuard([&previous] { previous.isNull() ? qunsetenv("SSL_CERT_DIR") : qputenv("SSL_CERT_DIR", previous); });
    // An empty path configures no deployment authority, for the production rows.
    const NetworkFactory networks(ApiTestEnvironment::settingsFor(deploymentAuthority ? certificates.caFile : QString(),
                                                                  ApiTestEnvironment::sharedRsaKeys().privateKeyPem));
    QCOMPARE(networks.acceptsRefusedWebChain(chain, host, unknownAuthorityOnly), accepted);
    if (deploymentAuthority) {
        // A chain from another authority is still refused, even for the same host and with the
        // unknown-authority reason. Acceptance therefore depends on the deployment's own
        // authority, not on the reason alone.
        const TestCertificates other = testpki::makeServerCertificates(_folder->path(), QStringLiteral("other"));
        QVERIFY(!networks.acceptsRefusedWebChain(QSslCertificate::fromPath(other.certificateFile), host, true));
    }
}

QTEST_GUILESS_MAIN(NetworkTrustTest)
#include "network_trust_test.moc"
