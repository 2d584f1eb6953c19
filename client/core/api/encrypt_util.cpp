/*
 * Implements the node-connect decryption on OpenSSL. decryptRsa parses the PEM key and decrypts
 * one base64 RSA block. decryptAesV2 derives the AES key and IV from the key text and decrypts the
 * base64 payload through aesCbcDecrypt. Each OpenSSL object is held by a unique_ptr with
 * OpenSslFree, so a throw on any path releases it. Inputs are checked strictly before use: the
 * base64 text, the key type, the block size, the key length and the block alignment.
 */
#include "encrypt_util.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QStringDecoder>

#include "core/base/deployment_settings.h"
#include "core/base/errors.h"

namespace {

constexpr int aesBlockSize = 16;

// One deleter for the four OpenSSL types; overload resolution picks the matching free function.
struct OpenSslFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

template <typename T> using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// Any character outside base64 aborts decoding, including characters that toLatin1 turns into '?'.
// Non-empty text that decodes to no bytes is rejected too.
QByteArray strictBase64(const QString& text, const char* what) {
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || text.isEmpty() != result.decoded.isEmpty()) {
        throw CryptoError(std::string(what) + " is not base64");
    }
    return result.decoded;
}

OpenSslPtr<EVP_PKEY> readPrivateKey(const QByteArray& pem) {
    // The memory BIO reads the PEM bytes in place, and `pem` outlives it within this function; the
    // key is read only if the BIO was created.
    OpenSslPtr<BIO> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    OpenSslPtr<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Keys of any other type are rejected, so rsaDecrypt always receives an RSA key.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        throw CryptoError("the RSA private key does not parse");
    }
    return key;
}

QByteArray rsaDecrypt(EVP_PKEY* key, const QByteArray& block) {
    // Exactly one block is expected: the modulus size in bytes, for example 256 for a 2048-bit
    // key.
    if (block.size() != EVP_PKEY_get_size(key)) {
        throw CryptoError("the RSA block has the wrong size");
    }
    OpenSslPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
        throw CryptoError("RSA decryption cannot be set up");
    }
    // Newer OpenSSL answers bad padding with random bytes instead of an error; we want the error. Older
    // versions do not know the parameter, which is fine.
    EVP_PKEY_CTX_ctrl_str(context.get(), "rsa_pkcs1_implicit_rejection", "0");
    const auto* in = reinterpret_cast<const unsigned char*>(block.constData());
    size_t length = 0;
    // With a null output, this call only reports an upper bound of the plaintext length, used to
    // size the buffer.
    if (EVP_PKEY_decrypt(context.get(), nullptr, &length, in, block.size()) <= 0) {
        throw CryptoError("RSA decryption failed");
    }
    QByteArray plain(static_cast<qsizetype>(length), '\0');
    if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, in, block.size()) <=
        0) {
        throw CryptoError("the RSA block has bad padding");
    }
    // The second call set `length` to the real plaintext length, which is shorter than the bound
    // by the padding.
    plain.truncate(static_cast<qsizetype>(length));
    return plain;
}

// The key length chooses the AES variant; any other length throws.
const EVP_CIPHER* aesCbcFor(qsizetype keyLength) {
    switch (keyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        throw CryptoError("the AES key must be 16, 24 or 32 bytes");
    }
}

// Keeps only the low byte of each UTF-16 code unit: U+00E9 gives 0xE9, and U+4E2D gives 0x2D.
QByteArray lowBytes(QStringView text) {
    QByteArray bytes(text.size(), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        bytes[i] = static_cast<char>(text[i].unicode() & 0xFF);
    }
    return bytes;
}

} // namespace

QString EncryptUtils::decryptRsa(const QString& headerValue, const QByteArray& privateKeyPem) {
    OpenSslPtr<EVP_PKEY> key = readPrivateKey(privateKeyPem);
    const QByteArray block = strictBase64(headerValue, "the key header");
    return QString::fromUtf8(rsaDecrypt(key.get(), block));
}

QString EncryptUtils::decryptAesV2(const QString& payload, const QString& keyText) {
    // Sixteen characters are needed for the IV. The key length is checked later in aesCbcFor, so
    // only 16, 24 or 32 characters succeed; 20, for example, throws there.
    if (keyText.size() < aesBlockSize) {
        throw CryptoError("the AES key text is shorter than 16 characters");
    }
    const QByteArray key = lowBytes(keyText);
    // The IV is the key's first 16 bytes, so a 16-character key text serves as both key and IV.
    const QByteArray iv = lowBytes(QStringView(keyText).first(aesBlockSize));
    const QByteArray plain = aesCbcDecrypt(key, iv, strictBase64(payload, "the payload"));
    // Stateless decoding treats the buffer as complete: a sequence cut off at the end is not held
    // for a later call, and hasError reports it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(plain);
    if (utf8.hasError()) {
        throw CryptoError("the decrypted payload is not UTF-8");
    }
    return text;
}

QByteArray EncryptUtils::aesCbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipherText) {
    const EVP_CIPHER* cipher = aesCbcFor(key.size());
    if (iv.size() != aesBlockSize) {
        throw CryptoError("the AES initialisation vector must be 16 bytes");
    }
    // No padding is removed, so the input must already be whole blocks: 48 bytes decrypt to 48
    // bytes, and 50 bytes throw.
    if (cipherText.size() % aesBlockSize != 0) {
        throw CryptoError("the cipher text is not a whole number of AES blocks");
    }
    QByteArray plain(cipherText.size(), '\0');
    // Empty input returns an empty result without creating a context.
    if (cipherText.isEmpty()) {
        return plain;
    }
    OpenSslPtr<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
    int written = 0;
    // With padding off, DecryptUpdate writes every block at once and no final call is needed; a
    // written count short of the input length is treated as failure.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          reinterpret_cast<const unsigned char*>(cipherText.constData()),
                          static_cast<int>(cipherText.size())) != 1 ||
        written != cipherText.size()) {
        throw CryptoError("AES decryption failed");
    }
    return plain;
}
