/*
 * Generates throwaway PKI material for tests with OpenSSL. makeLeafCertificates and
 * makeServerCertificates each create a fresh self-signed P-256 CA and a leaf signed by it. They
 * write the CA, the leaf and the leaf key as PEM files named from a prefix, and return the three
 * paths. Other helpers make RSA key pairs, place a CA in a hashed certificate folder, derive a
 * public key, and encrypt with RSA or AES-CBC so tests can produce ciphertext. Each OpenSSL object
 * is held in a unique_ptr with OpenSslFree, and any failure checked through check throws
 * std::runtime_error.
 */
#include "test_pki.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>

namespace {

// There is one overload per OpenSSL type, so Ptr<T> calls the matching free function chosen by
// type.
struct OpenSslFree {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
};
template <typename T> using Ptr = std::unique_ptr<T, OpenSslFree>;

// Throws instead of returning, so a failed step aborts the whole fixture with a message naming
// that step.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

Ptr<EVP_PKEY> makeEcKey() {
    Ptr<EVP_PKEY> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

QByteArray readBio(BIO* bio) {
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own memory. Building the QByteArray copies the bytes,
    // so the result outlives the BIO that the caller's Ptr frees.
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

QByteArray privateKeyPem(EVP_PKEY* key) {
    Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    // No cipher and no password are given, so the key is written as unencrypted PEM.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
    return readBio(bio.get());
}

QByteArray certificatePem(X509* certificate) {
    Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "write certificate");
    return readBio(bio.get());
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // The issuer certificate is given so that extensions referring to the issuer can be built. For
    // a self-signed certificate, the caller passes the certificate itself as the issuer.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Version 2 is zero-based and means X.509 v3. The validity window runs from one hour before now to
// one day after. The certificate is left unsigned; callers sign it.
Ptr<X509> makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, long serial) {
    Ptr<X509> certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // With no issuer, the certificate names itself as issuer. Only then does it get the critical
    // CA basic constraint and the key usage for signing certificates and CRLs.
    X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    if (issuer == nullptr) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    return certificate;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Fails if the file cannot be opened or if fewer bytes are written than given.
    check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "write file");
}

} // namespace

namespace testpki {

// Each LeafKind changes one property of the default leaf, which has an EC key, SAN names,
// serverAuth and SHA-256. rsa1024 uses a 1024-bit RSA key. nameOnlyInCommonName puts "localhost"
// only in the CN, with no SAN. clientAuthOnly and codeSigningOnly replace serverAuth.
// noDigitalSignature adds a critical key usage of dataEncipherment only. sha1Signature signs with
// SHA-1.
TestCertificates makeLeafCertificates(const QString& folder, const QString& prefix, LeafKind kind) {
    Ptr<EVP_PKEY> caKey = makeEcKey();
    const QByteArray caName = "Quorine Test CA " + prefix.toUtf8();
    // The CA gets serial 1 and the leaf gets serial 2. The CA name carries the prefix, so CAs from
    // different calls have different subjects.
    Ptr<X509> ca = makeCertificate(caKey.get(), caName.constData(), nullptr, 1);
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

    Ptr<EVP_PKEY> serverKey(kind == LeafKind::rsa1024 ? EVP_RSA_gen(1024) : EVP_EC_gen("P-256"));
    check(serverKey != nullptr, "server key");
    Ptr<X509> server = makeCertificate(
        serverKey.get(), kind == LeafKind::nameOnlyInCommonName ? "localhost" : "test server", ca.get(), 2);
    if (kind != LeafKind::nameOnlyInCommonName) {
        addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    const char* extendedUse = kind == LeafKind::clientAuthOnly    ? "clientAuth"
                              : kind == LeafKind::codeSigningOnly ? "codeSigning"
                                                                  : "serverAuth";
    addExtension(server.get(), ca.get(), NID_ext_key_usage, extendedUse);
    if (kind == LeafKind::noDigitalSignature) {
        addExtension(server.get(), ca.get(), NID_key_usage, "critical,dataEncipherment");
    }
    // The leaf is signed with the CA's key. The CA certificate passed into makeCertificate
    // supplies only the issuer name and the extension context.
    check(X509_sign(server.get(), caKey.get(), kind == LeafKind::sha1Signature ? EVP_sha1() : EVP_sha256()) > 0,
          "sign server");

    // Files are named from the prefix, so "a" gives "a-ca.pem", "a-server.pem" and "a-server.key"
    // in the folder. Reusing a prefix in the same folder overwrites them.
    const QDir dir(folder);
    TestCertificates files{dir.filePath(prefix + QStringLiteral("-ca.pem")),
                           dir.filePath(prefix + QStringLiteral("-server.pem")),
                           dir.filePath(prefix + QStringLiteral("-server.key"))};
    writeFile(files.caFile, certificatePem(ca.get()));
    writeFile(files.certificateFile, certificatePem(server.get()));
    writeFile(files.keyFile, privateKeyPem(serverKey.get()));
    return files;
}

TestCertificates makeServerCertificates(const QString& folder, const QString& prefix, bool withLoopbackNames) {
    Ptr<EVP_PKEY> caKey = makeEcKey();
    // Named apart, as distinct authorities are: a lookup by subject must not find another test CA.
    const QByteArray caName = "Quorine Test CA " + prefix.toUtf8();
    Ptr<X509> ca = makeCertificate(caKey.get(), caName.constData(), nullptr, 1);
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

    Ptr<EVP_PKEY> serverKey = makeEcKey();
    Ptr<X509> server = makeCertificate(serverKey.get(), "test server", ca.get(), 2);
    addExtension(server.get(), ca.get(), NID_subject_alt_name,
                 withLoopbackNames ? "IP:127.0.0.1,DNS:localhost" : "DNS:elsewhere.invalid");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "sign server");

    const QDir dir(folder);
    TestCertificates files{dir.filePath(prefix + QStringLiteral("-ca.pem")),
                           dir.filePath(prefix + QStringLiteral("-server.pem")),
                           dir.filePath(prefix + QStringLiteral("-server.key"))};
    writeFile(files.caFile, certificatePem(ca.get()));
    writeFile(files.certificateFile, certificatePem(server.get()));
    writeFile(files.keyFile, privateKeyPem(serverKey.get()));
    return files;
}

RsaKeyPair makeRsaKeyPair(int bits) {
    // Returns the private key PEM first, then the public key as a PUBKEY PEM.
    Ptr<EVP_PKEY> key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    check(key != nullptr, "RSA key");
    Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1, "write public key");
    return {privateKeyPem(key.get()), readBio(bio.get())};
}

void addToCertificateFolder(const QString& caFile, const QString& folder) {
    QFile file(caFile);
    check(file.open(QIODevice::ReadOnly), "read CA file");
    const QByteArray pem = file.readAll();
    Ptr<BIO> in(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Ptr<X509> authority(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    check(authority != nullptr, "read CA certificate");
    // The file name is the subject-name hash as 8 zero-padded lowercase hex digits plus ".0", the
    // naming OpenSSL's hashed certificate folders use. For example, hash 0x1a2b3c gives
    // "001a2b3c.0". QFile::copy does not overwrite, so a second CA with the same hash makes check
    // throw.
    const QString name = QStringLiteral("%1.0").arg(X509_subject_name_hash(authority.get()), 8, 16, QLatin1Char('0'));
    check(QFile::copy(caFile, QDir(folder).filePath(name)), "copy CA certificate");
}

// Reads an unencrypted PEM private key and writes its public half as PUBKEY PEM.
QByteArray publicKeyOf(const QByteArray& privateKeyPem) {
    Ptr<BIO> in(BIO_new_mem_buf(privateKeyPem.constData(), static_cast<int>(privateKeyPem.size())));
    Ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read private key");
    Ptr<BIO> out(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PUBKEY(out.get(), key.get()) == 1, "write public key");
    return readBio(out.get());
}

QByteArray rsaEncryptBase64(const QByteArray& publicKeyPem, const QByteArray& plain, bool raw) {
    Ptr<BIO> bio(BIO_new_mem_buf(publicKeyPem.constData(), static_cast<int>(publicKeyPem.size())));
    Ptr<EVP_PKEY> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read public key");
    Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    check(EVP_PKEY_encrypt_init(context.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context.get(), raw ? RSA_NO_PADDING : RSA_PKCS1_PADDING) == 1,
          "RSA setup");
    // The output is sized to the key, 256 bytes for 2048-bit RSA, then truncated to what was
    // written. Base64 turns 256 bytes into 344 characters.
    size_t length = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    QByteArray out(static_cast<qsizetype>(length), '\0');
    check(EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                           reinterpret_cast<const unsigned char*>(plain.constData()),
                           static_cast<size_t>(plain.size())) == 1,
          "RSA encrypt");
    out.truncate(static_cast<qsizetype>(length));
    return out.toBase64();
}

QByteArray aesCbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain, bool pad) {
    // The key length picks the cipher: 16 bytes gives AES-128, 24 gives AES-192, and any other
    // length gives AES-256.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    Ptr<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
    // The extra 16 bytes hold the padding block. For example, 20 bytes with padding become 32.
    // Without padding, a length that is not a multiple of 16 makes EVP_EncryptFinal_ex fail, and
    // check throws.
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    check(EVP_EncryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                             reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
              EVP_CIPHER_CTX_set_padding(context.get(), pad ? 1 : 0) == 1 &&
              EVP_EncryptUpdate(context.get(), outBytes, &written,
                                reinterpret_cast<const unsigned char*>(plain.constData()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(context.get(), outBytes + written, &last) == 1,
          "AES encrypt");
    // Keeps only the bytes produced by the update and final steps.
    out.truncate(written + last);
    return out;
}

} // namespace testpki
