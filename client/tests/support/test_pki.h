// Keys and certificates made fresh for each test run: a certificate authority with a server certificate for
// 127.0.0.1 and localhost, an RSA key pair for the node-connect key header, and the encryptions the service does.
#pragma once

#include <QByteArray>
#include <QString>

struct TestCertificates {
    QString caFile;
    QString certificateFile;
    QString keyFile;
};

namespace testpki {

// Writes a CA and a server certificate signed by it into `folder`. The certificate names 127.0.0.1 and
// localhost, or, without `withLoopbackNames`, only a host name that is not ours.
TestCertificates makeServerCertificates(const QString& folder, const QString& prefix, bool withLoopbackNames = true);

// Server certificates that a TLS client must refuse although a trusted CA signed them, and one it accepts.
enum class LeafKind {
    serverAuth,           // good: EC P-256, SHA-256, names in the subject alternative names, TLS server use
    clientAuthOnly,       // extended key usage for TLS clients only
    codeSigningOnly,      // extended key usage for code signing only
    noDigitalSignature,   // key usage without digitalSignature (nor keyEncipherment or keyAgreement)
    rsa1024,              // an RSA key of 1024 bits
    sha1Signature,        // signed with SHA-1
    nameOnlyInCommonName, // "localhost" as the common name and no subject alternative names
};

// Writes a CA and a server certificate of `kind` signed by it into `folder`; the names are 127.0.0.1 and
// localhost (only localhost, as common name, for nameOnlyInCommonName).
TestCertificates makeLeafCertificates(const QString& folder, const QString& prefix, LeafKind kind);

// Copies the CA certificate of `caFile` into `folder` under its subject hash ("1a2b3c4d.0"), as a system
// certificate folder holds its authorities.
void addToCertificateFolder(const QString& caFile, const QString& folder);

// A fresh RSA key pair: the private key as PKCS#8 PEM, the public key as SubjectPublicKeyInfo PEM.
struct RsaKeyPair {
    QByteArray privateKeyPem;
    QByteArray publicKeyPem;
};
RsaKeyPair makeRsaKeyPair(int bits = 1024);

// The public key (SubjectPublicKeyInfo PEM) of a private key PEM.
QByteArray publicKeyOf(const QByteArray& privateKeyPem);

// Base64 of RSAES-PKCS1-v1_5 encryption of `plain` with the public key; with `raw`, `plain` is a whole
// block encrypted without padding.
QByteArray rsaEncryptBase64(const QByteArray& publicKeyPem, const QByteArray& plain, bool raw = false);

// AES-CBC with PKCS#7 padding; the key's length picks AES-128, -192 or -256.
QByteArray aesCbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain, bool pad = true);

} // namespace testpki
