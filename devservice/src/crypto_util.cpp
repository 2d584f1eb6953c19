/*
 * Turns OpenSSL EVP calls into string-in, string-out helpers for random secrets, digests, password
 * hashing, base64, signatures and RSA keys, and implements the node-record envelope. Every OpenSSL
 * failure becomes a std::runtime_error prefixed "crypto: " through fail(). Each OpenSSL object
 * lives in a unique_ptr with a small deleter struct, so an early throw still frees it.
 * NodeRecordCipher keeps only a public key after construction. Its seal() draws a fresh key text,
 * RSA-encrypts it and uses the same text for the AES-CBC pass over the record.
 */
#include "crypto_util.h"

#include <stdexcept>
#include <vector>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// PBKDF2 round count. Hashes made with one count never equal those made with another for the same
// digest and salt.
constexpr int passwordHashIterations = 100000;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("crypto: ") + what);
}

// Two lower-case hex characters per byte, high nibble first, so the byte 0xA5 gives "a5" and the
// output is twice the input length.
std::string toHex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

// A zero count returns an empty vector without calling RAND_bytes.
std::vector<unsigned char> randomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        fail("RAND_bytes");
    }
    return bytes;
}

// Picks characters from the alphabet without modulo bias.
std::string randomFrom(std::string_view alphabet, std::size_t count) {
    std::string text;
    // limit is the largest multiple of the alphabet size not above 256, and bytes at or above it
    // are dropped so each character is equally likely. For the 10 digits, limit = 256 - 6 = 250,
    // so bytes 250..255 are discarded. For the 62-character alphabet, limit = 256 - 8 = 248.
    const unsigned limit = 256 - 256 % alphabet.size();
    // Each pass draws count fresh bytes and keeps the accepted ones until the text is full, so
    // rejected bytes only cost another pass.
    while (text.size() < count) {
        for (unsigned char byte : randomBytes(count)) {
            if (byte < limit && text.size() < count) {
                text.push_back(alphabet[byte % alphabet.size()]);
            }
        }
    }
    return text;
}

// Reinterprets the view's characters as the unsigned byte pointer OpenSSL expects, without
// copying, so the viewed text must outlive the call.
const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Key length picks the AES variant: 32 bytes gives AES-256, 24 gives AES-192 and anything else
// AES-128, which reads 16 key bytes. The IV is read as 16 bytes.
std::string aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plaintext) {
    const EVP_CIPHER* cipher = key.size() == 32   ? EVP_aes_256_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_128_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytesOf(key), bytesOf(iv)) != 1) {
        fail("AES init");
    }
    // EVP's default PKCS#7 padding adds 1 to 16 bytes, so plaintext size plus 16 is always enough
    // room.
    std::string output(plaintext.size() + 16, '\0');
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_EncryptUpdate(context.get(), out, &written, bytesOf(plaintext), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) != 1) {
        fail("AES encrypt");
    }
    // Trims to the bytes actually written, so a 20-byte plaintext ends as 16 + 16 = 32 bytes.
    output.resize(static_cast<std::size_t>(written + finalWritten));
    return output;
}

} // namespace

namespace CryptoUtil {

// Returns 2 * byteCount characters, so randomHex(16) yields 32 hex characters.
std::string randomHex(std::size_t byteCount) {
    const auto bytes = randomBytes(byteCount);
    return toHex(bytes.data(), bytes.size());
}

std::string randomDigits(std::size_t count) {
    return randomFrom("0123456789", count);
}

std::string randomAlphanumeric(std::size_t count) {
    return randomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", count);
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // SHA-256 writes 32 bytes into digest, giving 64 hex characters.
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        fail("SHA-256");
    }
    return toHex(digest, size);
}

std::string md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // MD5 writes 16 bytes, giving 32 hex characters.
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1) {
        fail("MD5");
    }
    return toHex(digest, size);
}

std::string passwordHash(std::string_view passwordDigest, std::string_view salt) {
    unsigned char derived[32];
    // PBKDF2-HMAC-SHA256 over the digest text, using the salt's characters as bytes, with 32
    // derived bytes returned as 64 hex characters.
    if (PKCS5_PBKDF2_HMAC(passwordDigest.data(), static_cast<int>(passwordDigest.size()), bytesOf(salt),
                          static_cast<int>(salt.size()), passwordHashIterations, EVP_sha256(), sizeof derived,
                          derived) != 1) {
        fail("PBKDF2");
    }
    return toHex(derived, sizeof derived);
}

bool constantTimeEquals(std::string_view left, std::string_view right) {
    // CRYPTO_memcmp needs equal lengths. Inputs of different length return false at once, so only
    // the content comparison takes constant time.
    return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string base64Encode(std::string_view data) {
    // Base64 needs 4 characters per 3-byte group, rounded up, and EVP_EncodeBlock adds a NUL,
    // hence the +1. It returns the length without the NUL: 5 bytes reserve 4*((5+2)/3)+1 = 9 and
    // are trimmed to 8.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int size =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytesOf(data), static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string signSha256(const std::string& privateKeyPem, std::string_view data) {
    std::unique_ptr<BIO, BioDeleter> input(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    // A null BIO leaves the key null, so both failures reach the same throw.
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(input ? PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr)
                                                    : nullptr);
    if (!key) {
        fail("the signing key is not a PEM private key");
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    std::size_t size = 0;
    // The first EVP_DigestSign with a null buffer only reports the maximum signature size. The
    // second call writes the signature and sets size to its real length.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, bytesOf(data), data.size()) != 1) {
        fail("sign init");
    }
    std::string signature(size, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytesOf(data),
                       data.size()) != 1) {
        fail("sign");
    }
    signature.resize(size);
    return signature;
}

std::string newRsaPrivateKeyPem() {
    // A 2048-bit key written as unencrypted PEM, with no cipher and no passphrase.
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_RSA_gen(2048));
    std::unique_ptr<BIO, BioDeleter> output(BIO_new(BIO_s_mem()));
    if (!key || !output ||
        PEM_write_bio_PrivateKey(output.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("RSA key generation");
    }
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the string copy is made before output
    // is freed on return.
    const long size = BIO_get_mem_data(output.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace CryptoUtil

// The header stores the key as void* so that it need not name EVP_PKEY; this casts it back before
// freeing.
void NodeRecordCipher::KeyDeleter::operator()(void* key) const {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
}

NodeRecordCipher::NodeRecordCipher(const std::string& privateKeyPem) {
    std::unique_ptr<BIO, BioDeleter> input(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    EVP_PKEY* privateKey = input ? PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr) : nullptr;
    // EVP_PKEY_free accepts null, so one call covers both a missing key and a non-RSA key before
    // the throw.
    if (!privateKey || EVP_PKEY_get_base_id(privateKey) != EVP_PKEY_RSA) {
        EVP_PKEY_free(privateKey);
        fail("the node-record key is not an RSA private key");
    }
    // Keep only the public half: re-read the key from its SubjectPublicKeyInfo encoding.
    unsigned char* encoded = nullptr;
    // i2d_PUBKEY allocates encoded and writes only the public fields. The private key is freed as
    // soon as that encoding exists.
    const int size = i2d_PUBKEY(privateKey, &encoded);
    EVP_PKEY_free(privateKey);
    if (size <= 0) {
        fail("i2d_PUBKEY");
    }
    // d2i_PUBKEY advances the pointer it is given, so a copy is passed and encoded stays intact
    // for OPENSSL_free.
    const unsigned char* cursor = encoded;
    EVP_PKEY* publicKey = d2i_PUBKEY(nullptr, &cursor, size);
    OPENSSL_free(encoded);
    if (!publicKey) {
        fail("d2i_PUBKEY");
    }
    _publicKey.reset(publicKey);
}

NodeRecordCipher::~NodeRecordCipher() = default;

NodeRecordCipher::Sealed NodeRecordCipher::seal(std::string_view plaintext) const {
    // Sixteen characters make aesCbcEncrypt choose AES-128. The same 16 characters also serve as
    // the IV, so key and IV are identical.
    const std::string keyText = CryptoUtil::randomAlphanumeric(16);
    auto* key = static_cast<EVP_PKEY*>(_publicKey.get());
    std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter> context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        fail("RSA init");
    }
    std::size_t size = 0;
    // A null output buffer first asks for the block size, which is the modulus length: 256 bytes
    // for a 2048-bit key.
    if (EVP_PKEY_encrypt(context.get(), nullptr, &size, bytesOf(keyText), keyText.size()) != 1) {
        fail("RSA size");
    }
    std::string block(size, '\0');
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(block.data()), &size, bytesOf(keyText),
                         keyText.size()) != 1) {
        fail("RSA encrypt");
    }
    block.resize(size);
    const std::string ciphertext = aesCbcEncrypt(keyText, std::string_view(keyText).substr(0, 16), plaintext);
    // The header is base64 of the RSA block and the payload is base64 of the AES ciphertext.
    return {CryptoUtil::base64Encode(block), CryptoUtil::base64Encode(ciphertext)};
}
