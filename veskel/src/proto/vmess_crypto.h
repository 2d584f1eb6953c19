// VMess building blocks: user id and command key, the nested-HMAC KDF, the sealed AEAD request header, the
// authentication id, checksums, the AEAD ciphers of the body and the SHAKE128 length-mask stream.
// Pure functions and small value types over byte buffers; usable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility> // boost 1.74 awaitable.hpp uses std::exchange without including it
#include <vector>

#include "stream.h"

struct evp_cipher_ctx_st;
struct evp_md_ctx_st;

namespace veskel::vmess {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Uuid = std::array<uint8_t, 16>;
using Key16 = std::array<uint8_t, 16>;
using Digest32 = std::array<uint8_t, 32>;

enum class Security : uint8_t { Aes128Gcm = 0x03, Chacha20Poly1305 = 0x04, None = 0x05 };
enum class Command : uint8_t { Tcp = 0x01, Udp = 0x02 };

inline constexpr uint8_t optionChunkStream = 0x01;
inline constexpr uint8_t optionChunkMasking = 0x04;
inline constexpr uint8_t optionGlobalPadding = 0x08;
inline constexpr std::size_t aeadTagSize = 16;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Parses the canonical 8-4-4-4-12 hexadecimal form; anything else gives nullopt.
std::optional<Uuid> parseUuid(std::string_view text);
Key16 commandKey(const Uuid& userId);

// VMess AEAD KDF: HMAC-SHA256 keyed "VMess AEAD KDF", each path element nesting one more HMAC around it.
Digest32 kdf(ByteView key, std::initializer_list<ByteView> path);

uint32_t fnv1a32(ByteView data);
uint32_t crc32(ByteView data);
Key16 md5(ByteView data);
Digest32 sha256(ByteView data);

// The encrypted authentication id: time, 4 random bytes and their CRC32 in one AES-128 block.
Key16 authId(const Key16& cmdKey, uint64_t unixSeconds, std::array<uint8_t, 4> random);

struct RequestHeader {
    Key16 bodyIv{};
    Key16 bodyKey{};
    uint8_t responseAuth = 0;
    uint8_t option = optionChunkStream | optionChunkMasking;
    Security security = Security::Aes128Gcm;
    Command command = Command::Tcp;
    Target target;
    Bytes padding; // 0..15 bytes
};

// The plaintext header with its FNV-1a checksum; empty when the target cannot be encoded.
Bytes encodeRequestHeader(const RequestHeader& header);
// A ‖ sealed length ‖ nonce ‖ sealed header, as written before the first body chunk.
Bytes sealRequestHeader(const Key16& cmdKey, const Key16& authId, std::array<uint8_t, 8> nonce, ByteView header);

// One AEAD cipher with its key, reused for every chunk of one direction.
class AeadCipher {
public:
    // Security::None is not an AEAD and must not be passed here.
    AeadCipher(Security security, ByteView key);
    ~AeadCipher();
    AeadCipher(const AeadCipher&) = delete;
    AeadCipher& operator=(const AeadCipher&) = delete;

    // Appends ciphertext and tag to out.
    void seal(ByteView nonce, ByteView aad, ByteView plaintext, Bytes& out);
    // Writes plaintext (ciphertext size minus the tag) to out; false when authentication fails.
    bool open(ByteView nonce, ByteView aad, ByteView sealed, uint8_t* out);

private:
    evp_cipher_ctx_st* _encrypt = nullptr;
    evp_cipher_ctx_st* _decrypt = nullptr;
};

// The SHAKE128 output of a seed, read as one endless stream of 16-bit big-endian values.
class Shake128Stream {
public:
    explicit Shake128Stream(ByteView seed);
    ~Shake128Stream();
    Shake128Stream(const Shake128Stream&) = delete;
    Shake128Stream& operator=(const Shake128Stream&) = delete;

    uint16_t nextUint16();

private:
    void _refill();

    evp_md_ctx_st* _seeded = nullptr;
    Bytes _output;
    std::size_t _produced = 0; // bytes of the XOF output before _output[0]
    std::size_t _position = 0;
};

// Body key of the chacha20-poly1305 security: MD5(key) ‖ MD5(MD5(key)).
Digest32 chachaBodyKey(const Key16& bodyKey);

} // namespace veskel::vmess
