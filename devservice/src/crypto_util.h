#pragma once

#include <memory>
#include <string>
#include <string_view>

// Small wrappers over OpenSSL 3 EVP for the service: random secrets, hashing, base64 and the node-record envelope.
namespace CryptoUtil {

std::string randomHex(std::size_t byteCount);
std::string randomDigits(std::size_t count);
std::string randomAlphanumeric(std::size_t count);

std::string sha256Hex(std::string_view data);
// Lower-case hexadecimal MD5, the form in which clients send passwords.
std::string md5Hex(std::string_view data);
// Slow salted hash of a password digest, so that a copy of the database does not reveal reusable digests.
std::string passwordHash(std::string_view passwordDigest, std::string_view salt);
bool constantTimeEquals(std::string_view left, std::string_view right);

std::string base64Encode(std::string_view data);

// Detached signature of `data`: SHA-256 with the PEM private key (PKCS#1 v1.5 for RSA), as `openssl dgst -sha256
// -sign` makes it. Throws when the text is not a private key.
std::string signSha256(const std::string& privateKeyPem, std::string_view data);
// A fresh RSA private key in PEM, for signatures that no client trusts.
std::string newRsaPrivateKeyPem();

} // namespace CryptoUtil

// Encrypts node records the way the client decrypts them: a fresh AES key text per answer, RSA-encrypted (PKCS#1
// v1.5) with the public half of the deployment's key pair, and the record AES-CBC-encrypted with PKCS#7 padding,
// the first 16 characters of the key text serving as the initialisation vector. Thread-safe after construction.
class NodeRecordCipher {
public:
    struct Sealed {
        std::string header;  // base64 RSA block holding the key text
        std::string payload; // base64 AES-CBC ciphertext
    };

    // Derives the public key from the PEM private key; throws when the text is not an RSA key.
    explicit NodeRecordCipher(const std::string& privateKeyPem);
    ~NodeRecordCipher();
    NodeRecordCipher(const NodeRecordCipher&) = delete;
    NodeRecordCipher& operator=(const NodeRecordCipher&) = delete;

    Sealed seal(std::string_view plaintext) const;

private:
    struct KeyDeleter {
        void operator()(void* key) const;
    };
    std::unique_ptr<void, KeyDeleter> _publicKey;
};
