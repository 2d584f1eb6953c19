/*
 * Checks a detached SHA-256 signature with OpenSSL's EVP digest-verify calls. It parses the PEM
 * key from memory, streams the file through the digest in 64 KiB pieces, then checks the signature
 * bytes at the end. Each OpenSSL object sits in a unique_ptr with its own deleter, so every early
 * return frees what was made. Each failure returns refused() with a reason for the log, and only a
 * complete pass returns valid.
 */
#include "code_signature.h"

#include <fstream>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace platform {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

SignatureCheck refused(std::string reason) {
    return {false, std::move(reason)};
}

} // namespace

SignatureCheck verifyDetachedSignature(const std::string& filePath, const std::string& signature,
                                       const std::string& publicKeyPem) {
    std::unique_ptr<BIO, BioDeleter> keyText(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    // A failed memory BIO gives a null key, which is refused with the same reason as text that is
    // not a PEM key.
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(keyText ? PEM_read_bio_PUBKEY(keyText.get(), nullptr, nullptr, nullptr)
                                                      : nullptr);
    if (!key) {
        return refused("the publisher's key is not a PEM public key");
    }
    if (signature.empty()) {
        return refused("the signature is empty");
    }
    std::ifstream file(filePath, std::ios::binary);
    if (!file) {
        return refused("cannot read the file");
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    // With no digest given to the key itself, the key's own type selects RSA or ECDSA, while
    // EVP_sha256 fixes the hash.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return refused("cannot start the verification");
    }
    // Installers are large: read them in pieces.
    std::vector<char> buffer(64 * 1024);
    // A short last read sets failbit and ends the loop, but its gcount is still above zero, so
    // that final piece is hashed first.
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize count = file.gcount();
        if (count > 0 && EVP_DigestVerifyUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) {
            return refused("cannot hash the file");
        }
    }
    // The loop stops on any read failure. Only reaching end of file sets eof, so this tells a
    // complete read from an I/O error.
    if (!file.eof()) {
        return refused("cannot read the file");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
    // Any result other than 1 is refused, whether it is 0 for a mismatch or negative for an error.
    if (EVP_DigestVerifyFinal(context.get(), bytes, signature.size()) != 1) {
        return refused("the signature does not match the publisher's key");
    }
    return {true, {}};
}

} // namespace platform
