/*
 * Implements the VMess primitives declared in the header on top of OpenSSL's EVP interface:
 * digests, the nested-HMAC KDF, header encoding and sealing, the body AEAD and the SHAKE128
 * stream. The KDF is a chain of closures, each wrapping the previous hash in an HMAC keyed by one
 * path element, with plain SHA-256 innermost. A request header goes through encodeRequestHeader,
 * which appends its FNV-1a checksum, and then sealRequestHeader, which seals a length and the
 * header under keys kdf derives from the command key, auth id and nonce. AeadCipher keeps its key
 * in two contexts and sets only the nonce per call; Shake128Stream squeezes copies of its seeded
 * state.
 */
#include "proto/vmess_crypto.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <openssl/evp.h>

namespace veskel::vmess {

namespace {

// The SHA-256 block size; it holds at every nesting level, because each level hashes with the
// level inside it, and every level ends in SHA-256.
constexpr std::size_t hmacBlockSize = 64;
constexpr std::string_view kdfRootSalt = "VMess AEAD KDF";
constexpr std::string_view commandKeySalt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";

using HashFunction = std::function<Digest32(ByteView)>;

// The written length is discarded, so md must produce exactly 32 bytes, as SHA-256 does.
Digest32 digestOf(const EVP_MD* md, ByteView data) {
    Digest32 out{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    return out;
}

// HMAC over an arbitrary 32-byte hash with a 64-byte block, as the nested KDF needs.
Digest32 hmacWith(const HashFunction& hash, ByteView key, ByteView message) {
    // A key longer than a block is hashed first; a shorter one is zero-padded by the
    // value-initialised block, so a 14-byte key leaves 50 zero bytes.
    std::array<uint8_t, hmacBlockSize> block{};
    if (key.size() > hmacBlockSize) {
        Digest32 hashed = hash(key);
        std::memcpy(block.data(), hashed.data(), hashed.size());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    // inner = (block XOR 0x36) ‖ message and outer = (block XOR 0x5c) ‖ hash(inner), the usual
    // HMAC construction with the passed hash instead of a fixed digest.
    Bytes inner(hmacBlockSize + message.size());
    for (std::size_t i = 0; i < hmacBlockSize; ++i) {
        inner[i] = block[i] ^ 0x36;
    }
    std::copy(message.begin(), message.end(), inner.begin() + hmacBlockSize);
    Digest32 innerHash = hash(inner);
    Bytes outer(hmacBlockSize + innerHash.size());
    for (std::size_t i = 0; i < hmacBlockSize; ++i) {
        outer[i] = block[i] ^ 0x5c;
    }
    std::memcpy(outer.data() + hmacBlockSize, innerHash.data(), innerHash.size());
    return hash(outer);
}

// For keys {a, b} the result is HMAC keyed b over an HMAC keyed a over SHA-256: the first key is
// innermost. Each closure owns the previous function by move but holds only a view of its key, so
// the key bytes must outlive the returned function; kdf calls it at once.
HashFunction nestedHash(std::vector<ByteView> keys) {
    HashFunction hash = [](ByteView data) {
        return digestOf(EVP_sha256(), data);
    };
    for (ByteView key : keys) {
        hash = [inner = std::move(hash), key](ByteView data) {
            return hmacWith(inner, key, data);
        };
    }
    return hash;
}

// Big-endian: 0x01020304 appends 01 02 03 04.
void putUint32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Returns -1 for any character that is not a hexadecimal digit, which parseUuid treats as a
// rejection.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Layout is the port big-endian, then a type byte and the address: 0x01 with 4 bytes, 0x03 with 16
// bytes, or 0x02 with a length byte and the name; port 443 gives 01 BB. A host that does not parse
// as an IP is sent as a name. On false the port bytes already appended stay, and the caller
// discards out.
bool appendVmessAddress(const Target& target, Bytes& out) {
    out.push_back(static_cast<uint8_t>(target.port >> 8));
    out.push_back(static_cast<uint8_t>(target.port));
    error_code ec;
    auto address = asio::ip::make_address(target.host, ec);
    if (!ec && address.is_v4()) {
        out.push_back(0x01);
        auto bytes = address.to_v4().to_bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else if (!ec && address.is_v6()) {
        out.push_back(0x03);
        auto bytes = address.to_v6().to_bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
        // The name's length must fit in one byte, and an empty name is refused.
        if (target.host.empty() || target.host.size() > 255) {
            return false;
        }
        out.push_back(0x02);
        out.push_back(static_cast<uint8_t>(target.host.size()));
        out.insert(out.end(), target.host.begin(), target.host.end());
    }
    return true;
}

} // namespace

// Walks the text against the shape: dashes only where the shape has them, hex digits everywhere
// else, 32 digits filling 16 bytes.
std::optional<Uuid> parseUuid(std::string_view text) {
    constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != shape.size()) {
        return std::nullopt;
    }
    Uuid out{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (shape[i] == '-') {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        int value = hexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // Two digits per byte: the first lands in the still-zero byte, the second shifts it up, so
        // "0a" gives 0x0a.
        out[nibble / 2] = static_cast<uint8_t>(out[nibble / 2] << 4 | value);
        ++nibble;
    }
    return out;
}

// MD5 over the 16 raw id bytes followed by the salt text, not over the id's text form.
Key16 commandKey(const Uuid& userId) {
    Bytes input(userId.begin(), userId.end());
    input.insert(input.end(), commandKeySalt.begin(), commandKeySalt.end());
    return md5(input);
}

// The root salt goes first, so it is the innermost HMAC key and the last path element the
// outermost.
Digest32 kdf(ByteView key, std::initializer_list<ByteView> path) {
    std::vector<ByteView> keys{asBytes(kdfRootSalt)};
    keys.insert(keys.end(), path.begin(), path.end());
    return nestedHash(std::move(keys))(key);
}

// FNV-1a with the 32-bit offset basis and prime; empty input returns the basis unchanged.
uint32_t fnv1a32(ByteView data) {
    uint32_t hash = 0x811c9dc5;
    for (uint8_t byte : data) {
        hash ^= byte;
        hash *= 0x01000193;
    }
    return hash;
}

// Bitwise reflected CRC-32 with polynomial 0xedb88320; 0u - (crc & 1) is all ones only when the
// low bit is set, so the polynomial is XORed in just then. Empty input gives 0.
uint32_t crc32(ByteView data) {
    uint32_t crc = 0xffffffff;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

Key16 md5(ByteView data) {
    Key16 out{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
}

Digest32 sha256(ByteView data) {
    return digestOf(EVP_sha256(), data);
}

// The plaintext is 8 bytes of big-endian time, the 4 random bytes and the CRC32 of those 12: 16
// bytes, one AES block, so ECB without padding encrypts it in one update and no final call is
// needed. AES-128 reads only the first 16 of the 32 KDF bytes.
Key16 authId(const Key16& cmdKey, uint64_t unixSeconds, std::array<uint8_t, 4> random) {
    Bytes plain;
    putUint32(plain, static_cast<uint32_t>(unixSeconds >> 32));
    putUint32(plain, static_cast<uint32_t>(unixSeconds));
    plain.insert(plain.end(), random.begin(), random.end());
    putUint32(plain, crc32(plain));

    Digest32 key = kdf(cmdKey, {asBytes("AES Auth ID Encryption")});
    Key16 out{};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size()));
    return out;
}

// Bytes in order: version 1, 16 IV, 16 key, response auth, option, padding length in the high
// nibble with security in the low one, a zero byte, command, address, padding, then FNV-1a of
// everything before it. Five padding bytes with AES-128-GCM give 0x53.
Bytes encodeRequestHeader(const RequestHeader& header) {
    Bytes out{0x01};
    out.insert(out.end(), header.bodyIv.begin(), header.bodyIv.end());
    out.insert(out.end(), header.bodyKey.begin(), header.bodyKey.end());
    out.push_back(header.responseAuth);
    out.push_back(header.option);
    out.push_back(static_cast<uint8_t>(header.padding.size() << 4 | static_cast<uint8_t>(header.security)));
    out.push_back(0x00);
    out.push_back(static_cast<uint8_t>(header.command));
    // More than 15 padding bytes cannot fit the nibble; the check may follow its use because the
    // whole result is dropped on failure.
    if (header.padding.size() > 15 || !appendVmessAddress(header.target, out)) {
        return {};
    }
    out.insert(out.end(), header.padding.begin(), header.padding.end());
    putUint32(out, fnv1a32(out));
    return out;
}

// Both parts use the auth id as additional data and their own KDF-derived key (first 16 bytes) and
// nonce (first 12 bytes), hence a fresh AeadCipher each. Output size is 16 + 18 + 8 + header size
// + 16.
Bytes sealRequestHeader(const Key16& cmdKey, const Key16& authId, std::array<uint8_t, 8> nonce, ByteView header) {
    auto sealWith = [&](std::string_view keySalt, std::string_view nonceSalt, ByteView plain, Bytes& out) {
        Digest32 key = kdf(cmdKey, {asBytes(keySalt), authId, nonce});
        Digest32 iv = kdf(cmdKey, {asBytes(nonceSalt), authId, nonce});
        AeadCipher cipher(Security::Aes128Gcm, ByteView(key).first(16));
        cipher.seal(ByteView(iv).first(12), authId, plain, out);
    };
    Bytes out(authId.begin(), authId.end());
    // Two-byte big-endian length, so the header must stay under 64 KiB.
    std::array<uint8_t, 2> length{static_cast<uint8_t>(header.size() >> 8), static_cast<uint8_t>(header.size())};
    sealWith("VMess Header AEAD Key_Length", "VMess Header AEAD Nonce_Length", length, out);
    out.insert(out.end(), nonce.begin(), nonce.end());
    sealWith("VMess Header AEAD Key", "VMess Header AEAD Nonce", header, out);
    return out;
}

// Any security other than ChaCha20-Poly1305 selects AES-128-GCM; the key must be 32 or 16 bytes
// accordingly. The key is set once here, and each call only sets the nonce. On failure both
// contexts are freed before throwing, since the destructor will not run.
AeadCipher::AeadCipher(Security security, ByteView key) {
    const EVP_CIPHER* cipher = security == Security::Chacha20Poly1305 ? EVP_chacha20_poly1305() : EVP_aes_128_gcm();
    _encrypt = EVP_CIPHER_CTX_new();
    _decrypt = EVP_CIPHER_CTX_new();
    if (_encrypt == nullptr || _decrypt == nullptr ||
        EVP_EncryptInit_ex(_encrypt, cipher, nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(_decrypt, cipher, nullptr, key.data(), nullptr) != 1) {
        EVP_CIPHER_CTX_free(_encrypt);
        EVP_CIPHER_CTX_free(_decrypt);
        throw std::runtime_error("cannot create AEAD cipher");
    }
}

AeadCipher::~AeadCipher() {
    EVP_CIPHER_CTX_free(_encrypt);
    EVP_CIPHER_CTX_free(_decrypt);
}

// Out grows first so ciphertext and tag are written in place; AAD goes in through an update with
// no output. For these ciphers the ciphertext is as long as the plaintext, and the final call
// writes nothing but completes the tag, which then fills the 16 bytes after the ciphertext.
void AeadCipher::seal(ByteView nonce, ByteView aad, ByteView plaintext, Bytes& out) {
    std::size_t start = out.size();
    out.resize(start + plaintext.size() + aeadTagSize);
    int length = 0;
    EVP_EncryptInit_ex(_encrypt, nullptr, nullptr, nullptr, nonce.data());
    if (!aad.empty()) {
        EVP_EncryptUpdate(_encrypt, nullptr, &length, aad.data(), static_cast<int>(aad.size()));
    }
    EVP_EncryptUpdate(_encrypt, out.data() + start, &length, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(_encrypt, out.data() + start + plaintext.size(), &length);
    EVP_CIPHER_CTX_ctrl(_encrypt, EVP_CTRL_AEAD_GET_TAG, aeadTagSize, out.data() + start + plaintext.size());
}

// Out needs room for sealed size minus 16 bytes; a shorter input returns false without touching
// it. The tag must be set before the final call, which verifies it; plaintext is written even when
// verification then fails, so out means nothing on false.
bool AeadCipher::open(ByteView nonce, ByteView aad, ByteView sealed, uint8_t* out) {
    if (sealed.size() < aeadTagSize) {
        return false;
    }
    std::size_t plainSize = sealed.size() - aeadTagSize;
    int length = 0;
    std::array<uint8_t, aeadTagSize> tag{};
    std::memcpy(tag.data(), sealed.data() + plainSize, aeadTagSize);
    EVP_DecryptInit_ex(_decrypt, nullptr, nullptr, nullptr, nonce.data());
    if (!aad.empty()) {
        EVP_DecryptUpdate(_decrypt, nullptr, &length, aad.data(), static_cast<int>(aad.size()));
    }
    if (EVP_DecryptUpdate(_decrypt, out, &length, sealed.data(), static_cast<int>(plainSize)) != 1) {
        return false;
    }
    EVP_CIPHER_CTX_ctrl(_decrypt, EVP_CTRL_AEAD_SET_TAG, aeadTagSize, tag.data());
    return EVP_DecryptFinal_ex(_decrypt, out + plainSize, &length) == 1;
}

// The seed is absorbed once and the context never finalised, so _refill can squeeze copies of it.
Shake128Stream::Shake128Stream(ByteView seed) : _seeded(EVP_MD_CTX_new()) {
    if (_seeded == nullptr || EVP_DigestInit_ex(_seeded, EVP_shake128(), nullptr) != 1 ||
        EVP_DigestUpdate(_seeded, seed.data(), seed.size()) != 1) {
        EVP_MD_CTX_free(_seeded);
        throw std::runtime_error("cannot create SHAKE128");
    }
}

Shake128Stream::~Shake128Stream() {
    EVP_MD_CTX_free(_seeded);
}

// Two output bytes 0x12 0x34 give 0x1234. Every step and refill size is even, so a refill happens
// only when the buffer is exactly used up.
uint16_t Shake128Stream::nextUint16() {
    if (_position + 2 > _output.size()) {
        _refill();
    }
    uint16_t value = static_cast<uint16_t>(_output[_position] << 8 | _output[_position + 1]);
    _position += 2;
    return value;
}

// OpenSSL 3.0 can squeeze an XOF only once, so each refill squeezes a longer output from a copy of the seeded
// state and keeps the part not yet read; doubling keeps the total work linear.
void Shake128Stream::_refill() {
    // Consumed counts the bytes read from the start of the XOF output. First call: 0 consumed, 512
    // squeezed, all kept; after 256 reads, 512 consumed, 1024 squeezed, bytes 512 to 1023 kept.
    std::size_t consumed = _produced + _position;
    std::size_t total = std::max<std::size_t>(512, consumed * 2);
    Bytes full(total);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_MD_CTX_copy_ex(copy.get(), _seeded);
    EVP_DigestFinalXOF(copy.get(), full.data(), full.size());
    _output.assign(full.begin() + static_cast<std::ptrdiff_t>(consumed), full.end());
    _produced = consumed;
    _position = 0;
}

// Two chained MD5s give the 32 bytes ChaCha20-Poly1305 needs from a 16-byte key.
Digest32 chachaBodyKey(const Key16& bodyKey) {
    Key16 first = md5(bodyKey);
    Key16 second = md5(first);
    Digest32 out{};
    std::memcpy(out.data(), first.data(), first.size());
    std::memcpy(out.data() + first.size(), second.data(), second.size());
    return out;
}

} // namespace veskel::vmess
