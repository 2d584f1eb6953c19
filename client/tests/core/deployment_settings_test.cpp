#include "core/base/deployment_settings.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QtTest>

using Json = nlohmann::ordered_json;

class DeploymentSettingsTest : public QObject {
    Q_OBJECT

    // The development settings as the build compiled them in.
    Json devSettings() {
        QFile file(QStringLiteral(":/deployment/settings.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            qFatal("no settings compiled in");
        }
        const QByteArray bytes = file.readAll();
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    }

private slots:
    void compiledInSettingsAreTheDevelopmentOnes() {
        const DeploymentSettings settings = DeploymentSettings::compiledIn();
        QCOMPARE(settings.apiDefaultUrl, QString::fromStdString(devSettings()["apiDefaultUrl"]));
        QVERIFY(settings.rsaPrivateKeyPem.startsWith("-----BEGIN PRIVATE KEY-----"));
        QVERIFY(settings.extraCaCertificatePem.startsWith("-----BEGIN CERTIFICATE-----"));
        QVERIFY(settings.installerPublicKeyPem.startsWith("-----BEGIN PUBLIC KEY-----"));
        QVERIFY(settings.webSocketPath.startsWith(u'/'));
        QCOMPARE(settings.feedbackUploadMaxBytes, 5 * 1024 * 1024);
        QVERIFY(settings.development);
    }

    void aBuildIsForDevelopmentOnlyWhenItsSettingsSaySo() {
        Json settings = devSettings();
        settings.erase("development");
        QVERIFY(!DeploymentSettings::fromJson(QByteArray::fromStdString(settings.dump())).development);
        settings["development"] = false;
        QVERIFY(!DeploymentSettings::fromJson(QByteArray::fromStdString(settings.dump())).development);
    }

    void brokenSettingNamesItsKey_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("replacement"); // JSON text, or empty to remove the key
        QTest::newRow("default address missing") << QStringLiteral("apiDefaultUrl") << QString();
        QTest::newRow("private key missing") << QStringLiteral("rsaPrivateKeyPem") << QString();
        QTest::newRow("publisher empty") << QStringLiteral("installerPublisher") << QStringLiteral("\"\"");
        QTest::newRow("installer key missing") << QStringLiteral("installerPublicKeyPem") << QString();
        QTest::newRow("resolver not a text") << QStringLiteral("dnsPrimary") << QStringLiteral("8");
        QTest::newRow("upload limit missing") << QStringLiteral("feedbackUploadMaxBytes") << QString();
        QTest::newRow("upload limit zero") << QStringLiteral("feedbackUploadMaxBytes") << QStringLiteral("0");
        QTest::newRow("upload limit a text") << QStringLiteral("feedbackUploadMaxBytes") << QStringLiteral("\"5MB\"");
        QTest::newRow("ca not a text") << QStringLiteral("extraCaCertificatePem") << QStringLiteral("[]");
        QTest::newRow("development not a flag") << QStringLiteral("development") << QStringLiteral("\"yes\"");
        QTest::newRow("ca not a certificate") << QStringLiteral("extraCaCertificatePem") << QStringLiteral("\"x\"");
        QTest::newRow("installer key not a key")
            << QStringLiteral("installerPublicKeyPem") << QStringLiteral("\"-----BEGIN CERTIFICATE-----\"");
        // Trust material named by a path would be read where the program runs, from a file anyone may have made.
        QTest::newRow("ca named by a file")
            << QStringLiteral("extraCaCertificateFile") << QStringLiteral("\"/tmp/ca.pem\"");
        QTest::newRow("installer key named by a file")
            << QStringLiteral("installerPublicKeyFile") << QStringLiteral("\"/tmp/key.pem\"");
    }

    // The compiled-in text is the file's: nothing is read when the program runs.
    void trustMaterialIsTheFilesText() {
        QFile ca(QStringLiteral(DEV_CA_PATH));
        QVERIFY(ca.open(QIODevice::ReadOnly));
        QCOMPARE(DeploymentSettings::compiledIn().extraCaCertificatePem, ca.readAll());
    }

    void brokenSettingNamesItsKey() {
        QFETCH(QString, key);
        QFETCH(QString, replacement);
        Json settings = devSettings();
        if (replacement.isEmpty()) {
            settings.erase(key.toStdString());
        } else {
            settings[key.toStdString()] = Json::parse(replacement.toStdString());
        }
        try {
            DeploymentSettings::fromJson(QByteArray::fromStdString(settings.dump()));
            QFAIL("a broken setting was accepted");
        } catch (const DeploymentSettingsError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(u'"' + key + u'"'), error.what());
        }
    }

    void textThatIsNotAnObjectIsRefused() {
        QVERIFY_THROWS_EXCEPTION(DeploymentSettingsError, DeploymentSettings::fromJson("[1, 2]"));
        QVERIFY_THROWS_EXCEPTION(DeploymentSettingsError, DeploymentSettings::fromJson("{\"apiDefaultUrl\": "));
    }
};

QTEST_GUILESS_MAIN(DeploymentSettingsTest)
#include "deployment_settings_test.moc"
