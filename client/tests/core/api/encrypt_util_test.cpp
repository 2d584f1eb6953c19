// Decryption of the node-connect envelope with keys made by the test, and each way it can fail.
#include <QtTest>

#include "core/api/encrypt_util.h"
#include "core/base/deployment_settings.h"
#include "core/base/errors.h"
#include "support/test_pki.h"

namespace {

const QByteArray nodeJson = R"({"id":9,"serverRegion":"东京","nodeIp":"10.1.1.1","nodePwd":"pw"})";

QByteArray keyOfLength(int length) {
    return QByteArray("0123456789abcdefghijklmnopqrstuvwxyz").left(length);
}

QString encryptPayload(const QByteArray& key, const QByteArray& plain, bool pad = true) {
    return QString::fromLatin1(testpki::aesCbcEncrypt(key, key.left(16), plain, pad).toBase64());
}

} // namespace

class TestEncryptUtil : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void rsaRecoversKeyText_data();
    void rsaRecoversKeyText();
    void rsaWithDeployedKey();
    void rsaReplacesMalformedUtf8();
    void rsaFailures_data();
    void rsaFailures();

    void aesKeepsPaddingBytes_data();
    void aesKeepsPaddingBytes();
    void aesFailures_data();
    void aesFailures();
    void cbcDecryptsEveryBlockChained();
    void emptyPayloadIsEmptyText();

private:
    testpki::RsaKeyPair _keys;
};

void TestEncryptUtil::initTestCase() {
    _keys = testpki::makeRsaKeyPair(1024);
}

void TestEncryptUtil::rsaRecoversKeyText_data() {
    QTest::addColumn<QByteArray>("keyText");
    QTest::newRow("16") << keyOfLength(16);
    QTest::newRow("24") << keyOfLength(24);
    QTest::newRow("32") << keyOfLength(32);
}

void TestEncryptUtil::rsaRecoversKeyText() {
    QFETCH(QByteArray, keyText);
    const QByteArray header = testpki::rsaEncryptBase64(_keys.publicKeyPem, keyText);
    QCOMPARE(EncryptUtils::decryptRsa(QString::fromLatin1(header), _keys.privateKeyPem), QString::fromLatin1(keyText));
}

void TestEncryptUtil::rsaWithDeployedKey() {
    const QByteArray deployed = DeploymentSettings::compiledIn().rsaPrivateKeyPem;
    const QByteArray header = testpki::rsaEncryptBase64(testpki::publicKeyOf(deployed), keyOfLength(16));
    QCOMPARE(EncryptUtils::decryptRsa(QString::fromLatin1(header), deployed), QString::fromLatin1(keyOfLength(16)));
}

void TestEncryptUtil::rsaReplacesMalformedUtf8() {
    const QByteArray header = testpki::rsaEncryptBase64(_keys.publicKeyPem, QByteArray("ab\xff"
                                                                                       "cd"));
    QCOMPARE(EncryptUtils::decryptRsa(QString::fromLatin1(header), _keys.privateKeyPem), QStringLiteral("ab\uFFFDcd"));
}

void TestEncryptUtil::rsaFailures_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<QByteArray>("privateKey");
    const QByteArray key = testpki::makeRsaKeyPair(1024).privateKeyPem;
    const QByteArray publicKey = testpki::publicKeyOf(key);
    const QString good = QString::fromLatin1(testpki::rsaEncryptBase64(publicKey, keyOfLength(16)));
    // A whole block that is valid RSA but carries block type 1 (signature) padding instead of type 2.
    QByteArray typeOne(128, '\xff');
    typeOne[0] = 0;
    typeOne[1] = 1;
    typeOne[100] = 0;
    QTest::newRow("empty header") << QString() << key;
    QTest::newRow("not base64") << QStringLiteral("%%not base64%%") << key;
    QTest::newRow("short block") << QString::fromLatin1(QByteArray(64, 'k').toBase64()) << key;
    QTest::newRow("long block") << QString::fromLatin1(QByteArray(129, 'k').toBase64()) << key;
    QTest::newRow("bad padding") << QString::fromLatin1(testpki::rsaEncryptBase64(publicKey, typeOne, true)) << key;
    QTest::newRow("key not PEM") << good
                                 << QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    QTest::newRow("no key") << good << QByteArray();
}

void TestEncryptUtil::rsaFailures() {
    QFETCH(QString, header);
    QFETCH(QByteArray, privateKey);
    QVERIFY_THROWS_EXCEPTION(CryptoError, EncryptUtils::decryptRsa(header, privateKey));
}

void TestEncryptUtil::aesKeepsPaddingBytes_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("AES-128") << keyOfLength(16);
    QTest::newRow("AES-192") << keyOfLength(24);
    QTest::newRow("AES-256") << keyOfLength(32);
}

void TestEncryptUtil::aesKeepsPaddingBytes() {
    QFETCH(QByteArray, key);
    const QString plain = EncryptUtils::decryptAesV2(encryptPayload(key, nodeJson), QString::fromLatin1(key));
    const int padding = 16 - nodeJson.size() % 16;
    QCOMPARE(plain.toUtf8(), nodeJson + QByteArray(padding, static_cast<char>(padding)));
}

void TestEncryptUtil::aesFailures_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("keyText");
    const QString key16 = QString::fromLatin1(keyOfLength(16));
    const QString good = encryptPayload(keyOfLength(16), nodeJson);
    QTest::newRow("key of 15") << good << QString::fromLatin1(keyOfLength(15));
    QTest::newRow("key of 20") << good << QString::fromLatin1(keyOfLength(20));
    QTest::newRow("key of 33") << good << QString::fromLatin1(keyOfLength(33));
    QTest::newRow("empty key") << good << QString();
    QTest::newRow("payload not base64") << QStringLiteral("@@@@") << key16;
    QTest::newRow("partial last block") << QString::fromLatin1(QByteArray(20, 'x').toBase64()) << key16;
    QTest::newRow("wrong key gives malformed UTF-8") << good << QString::fromLatin1(keyOfLength(32).right(16));
}

void TestEncryptUtil::aesFailures() {
    QFETCH(QString, payload);
    QFETCH(QString, keyText);
    QVERIFY_THROWS_EXCEPTION(CryptoError, EncryptUtils::decryptAesV2(payload, keyText));
}

void TestEncryptUtil::cbcDecryptsEveryBlockChained() {
    const QByteArray key = keyOfLength(16);
    const QByteArray iv = QByteArray(16, '\x07');
    // No padding at all, and a last byte that would look like padding: nothing may be checked or removed.
    const QByteArray plain = QByteArray("first block 0001") + QByteArray("second block\x01\x02\x03\x05", 16);
    const QByteArray cipher = testpki::aesCbcEncrypt(key, iv, plain, false);
    QCOMPARE(cipher.size(), 32);
    QCOMPARE(EncryptUtils::aesCbcDecrypt(key, iv, cipher), plain);
    // The second block is chained on the first cipher block.
    QCOMPARE(EncryptUtils::aesCbcDecrypt(key, cipher.left(16), cipher.mid(16)), plain.mid(16));
    QVERIFY_THROWS_EXCEPTION(CryptoError, EncryptUtils::aesCbcDecrypt(key, iv.left(8), cipher));
    QVERIFY_THROWS_EXCEPTION(CryptoError, EncryptUtils::aesCbcDecrypt(key.left(10), iv, cipher));
}

void TestEncryptUtil::emptyPayloadIsEmptyText() {
    QCOMPARE(EncryptUtils::decryptAesV2(QString(), QString::fromLatin1(keyOfLength(16))), QString());
}

QTEST_GUILESS_MAIN(TestEncryptUtil)
#include "encrypt_util_test.moc"
