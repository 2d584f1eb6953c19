/*
 * Checks the VMess primitives against fixed vectors: UUID parsing, the command key and the KDF
 * built on it, checksums, the auth ID, the plain and sealed request header, the SHAKE128 stream
 * and both AEAD ciphers. Some tests share values. The auth ID produced from a fixed time and fixed
 * random bytes is the same value fed to the KDF vectors and to the sealed-header test. The sealed
 * header is opened by deriving each key and nonce by hand, the way a server would, so the layout
 * is proven.
 */
#include "proto/vmess_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "hex.h"

namespace veskel::vmess {
namespace {

using testing::fromHex;
using testing::toHex;

// Fixed user ID in canonical form; testCommandKey derives every command key in these tests from
// it.
constexpr std::string_view userIdText = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Copies the decoded bytes into a zeroed 16-byte key; callers pass 32 hex digits, filling all 16
// bytes.
Key16 key16(std::string_view hex) {
    Key16 out{};
    auto bytes = fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

Key16 testCommandKey() {
    return commandKey(*parseUuid(userIdText));
}

TEST(VmessUuid, ParsesOnlyTheCanonicalForm) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // Only the hyphenated 8-4-4-4-12 form parses, in either letter case. The rejects are an empty
    // string, a host name, the hyphenless form, one digit short, one digit long, a wrong
    // separator, a non-hex digit and a hyphen moved one place.
    const Case cases[] = {
        {"7c9e6679-7425-40de-944b-e07fc1f90ae7", true},
        {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", true},
        {"", false},
        {"edge.example.net", false},
        {"7c9e6679742540de944be07fc1f90ae7", false},
        {"7c9e6679-7425-40de-944b-e07fc1f90ae", false},
        {"7c9e6679-7425-40de-944b-e07fc1f90ae7a", false},
        {"7c9e6679x7425-40de-944b-e07fc1f90ae7", false},
        {"7c9e6679-7425-40de-944b-e07fc1f90aeg", false},
        {"-7c9e667-7425-40de-944b-e07fc1f90ae7", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseUuid(c.text).has_value(), c.valid) << c.text;
    }
    // The parsed value is the 16 bytes of the hex digits in order, with the hyphens dropped.
    EXPECT_EQ(toHex(*parseUuid(userIdText)), "7c9e6679742540de944be07fc1f90ae7");
}

TEST(VmessKeys, MatchTheReferenceVectors) {
    Key16 cmdKey = testCommandKey();
    EXPECT_EQ(toHex(cmdKey), "fe044e7fa011cf8b235b86f502c5f518");
    // kdf takes the command key and a list of byte views, and returns a 32-byte digest.
    EXPECT_EQ(toHex(kdf(cmdKey, {asBytes("AES Auth ID Encryption")})),
              "1bc7201c921d158de20dd193e6442cec581b76b78ce985370d3022f19c06adaa");
    EXPECT_EQ(toHex(kdf({}, {})), "515f37c9eaa2812ab48bfb4d3d6799a480e3d0a5872db4775328cf3a1b839b10");

    // This is the value authId produces for time 1700000000 and random bytes 1, 2, 3, 4 in the
    // auth ID test, so these vectors chain with it.
    Key16 authIdValue = key16("ece00a5bff391a55387a5752b9dc3377");
    std::array<uint8_t, 8> nonce{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};
    struct Case {
        std::string_view salt;
        std::size_t size;
        std::string_view expected;
    };
    const Case cases[] = {
        {"VMess Header AEAD Key_Length", 16, "d1dfa9d065aa303ce48f8aa2b3559284"},
        {"VMess Header AEAD Nonce_Length", 12, "be1e5dfb6ea80e760a475979"},
        {"VMess Header AEAD Key", 16, "0c2509f869d4957d41ada5780550c4f2"},
        {"VMess Header AEAD Nonce", 12, "2d8cc0d14aee452f14c66104"},
    };
    for (const Case& c : cases) {
        Digest32 derived = kdf(cmdKey, {asBytes(c.salt), authIdValue, nonce});
        // Each salt yields a full 32-byte digest. Only the first 16 bytes serve as an AES-128 key
        // and the first 12 as a GCM nonce, so only that prefix is compared.
        EXPECT_EQ(toHex(ByteView(derived).first(c.size)), c.expected) << c.salt;
    }
}

TEST(VmessKeys, ResponseAndChachaKeysFollowTheBodyKeys) {
    Key16 bodyIv = key16("000102030405060708090a0b0c0d0e0f");
    Key16 bodyKey = key16("101112131415161718191a1b1c1d1e1f");
    // SHA-256 of the body key and of the body IV, each cut to its first 16 bytes.
    EXPECT_EQ(toHex(ByteView(sha256(bodyKey)).first(16)), "fc2e2c73072bfa2bda03ff9307472deb");
    EXPECT_EQ(toHex(ByteView(sha256(bodyIv)).first(16)), "be45cb2605bf36bebde684841a28f0fd");
    // The ChaCha20 body key is 32 bytes, derived from the 16-byte body key alone.
    EXPECT_EQ(toHex(chachaBodyKey(bodyKey)), "1bf42e241816ba29ff5f307bb1bc1d168b39e04ece3e33ab822442d7e6cefd5f");
}

TEST(VmessChecksums, MatchKnownValues) {
    EXPECT_EQ(fnv1a32(asBytes("a")), 0xe40c292cu);
    // FNV-1a of no input is its offset basis, because no byte is mixed in.
    EXPECT_EQ(fnv1a32({}), 0x811c9dc5u);
    // The standard CRC-32 check value for the nine digits "123456789".
    EXPECT_EQ(crc32(asBytes("123456789")), 0xcbf43926u);
    EXPECT_EQ(crc32(fromHex("000000006553f10001020304")), 0xb85575f7u);
}

TEST(VmessAuthId, EncryptsTimeRandomAndChecksum) {
    EXPECT_EQ(toHex(authId(testCommandKey(), 1700000000, {1, 2, 3, 4})), "ece00a5bff391a55387a5752b9dc3377");
}

TEST(VmessHeader, EncodesTheReferenceHeader) {
    RequestHeader header;
    header.bodyIv = key16("000102030405060708090a0b0c0d0e0f");
    header.bodyKey = key16("101112131415161718191a1b1c1d1e1f");
    header.responseAuth = 0x5a;
    header.option = 0x05;
    header.security = Security::Aes128Gcm;
    header.target = {"example.com", 443};
    // Whole-header reference vector; the next test shows how its trailing checksum is formed.
    EXPECT_EQ(toHex(encodeRequestHeader(header)), "01000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                                                  "5a0503000101bb020b6578616d706c652e636f6d332bd5cf");
}

TEST(VmessHeader, EncodesEveryAddressKindAndPadding) {
    struct Case {
        Target target;
        std::string_view addressHex;
    };
    const Case cases[] = {
        {{"127.0.0.1", 18080}, "46a0017f000001"},
        {{"::1", 80}, "00500300000000000000000000000000000001"},
        {{"a.example", 1}, "0001020961 2e6578616d706c65"},
    };
    for (const Case& c : cases) {
        RequestHeader header;
        header.target = c.target;
        header.padding = {0xee, 0xee, 0xee};
        // The header keeps its defaults; only the target and three padding bytes are set.
        Bytes encoded = encodeRequestHeader(header);
        Bytes address = fromHex(c.addressHex);
        ASSERT_EQ(encoded.size(), 38 + address.size() + 3 + 4) << c.target.host;
        // Byte 35 combines 0x30 with the security value. Aes128Gcm is what a header gets when the
        // field is left unset.
        EXPECT_EQ(encoded[35], 0x30 | static_cast<uint8_t>(Security::Aes128Gcm));
        EXPECT_EQ(Bytes(encoded.begin() + 38, encoded.begin() + 38 + static_cast<long>(address.size())), address);
        // The checksum is FNV-1a over every byte before it, written most significant byte first.
        uint32_t checksum = fnv1a32(ByteView(encoded).first(encoded.size() - 4));
        EXPECT_EQ(
            toHex(ByteView(encoded).last(4)),
            toHex(std::array<uint8_t, 4>{static_cast<uint8_t>(checksum >> 24), static_cast<uint8_t>(checksum >> 16),
                                         static_cast<uint8_t>(checksum >> 8), static_cast<uint8_t>(checksum)}));
    }
    RequestHeader tooLong;
    tooLong.target = {std::string(256, 'a'), 80};
    // A 256-character host is refused, and the refusal shows as an empty result.
    EXPECT_TRUE(encodeRequestHeader(tooLong).empty());
}

// Opens a sealed header the way the server does, proving the layout and keys of each part.
TEST(VmessHeader, SealedHeaderOpensWithTheServersKeys) {
    Key16 cmdKey = testCommandKey();
    // The auth ID is also the associated data for both sealed parts, as the open lambda below
    // passes it to AeadCipher::open.
    Key16 authIdValue = authId(cmdKey, 1700000000, {1, 2, 3, 4});
    std::array<uint8_t, 8> nonce{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};
    Bytes header = fromHex("01 0102 0304");
    Bytes sealed = sealRequestHeader(cmdKey, authIdValue, nonce, header);
    // 16-byte auth ID, then the 18-byte sealed length (2 bytes plus a 16-byte tag), the 8-byte
    // nonce, and the header plus its tag: 16 + 18 + 8 + 5 + 16 = 63.
    ASSERT_EQ(sealed.size(), 16 + 18 + 8 + header.size() + 16);
    EXPECT_EQ(toHex(ByteView(sealed).first(16)), toHex(authIdValue));
    EXPECT_EQ(toHex(ByteView(sealed).subspan(34, 8)), toHex(nonce));

    // Derives a key and a nonce from the command key with the given salts, the auth ID and the
    // nonce, keeping 16 and 12 bytes. It then decrypts part into out, which is sized to the part
    // minus the tag.
    auto open = [&](std::string_view keySalt, std::string_view nonceSalt, ByteView part, Bytes& out) {
        Digest32 key = kdf(cmdKey, {asBytes(keySalt), authIdValue, nonce});
        Digest32 iv = kdf(cmdKey, {asBytes(nonceSalt), authIdValue, nonce});
        out.resize(part.size() - aeadTagSize);
        return AeadCipher(Security::Aes128Gcm, ByteView(key).first(16))
            .open(ByteView(iv).first(12), authIdValue, part, out.data());
    };
    Bytes length;
    ASSERT_TRUE(open("VMess Header AEAD Key_Length", "VMess Header AEAD Nonce_Length", ByteView(sealed).subspan(16, 18),
                     length));
    // The length part carries the plain header size, 5, as two big-endian bytes.
    EXPECT_EQ(toHex(length), "0005");
    Bytes opened;
    ASSERT_TRUE(open("VMess Header AEAD Key", "VMess Header AEAD Nonce", ByteView(sealed).subspan(42), opened));
    EXPECT_EQ(opened, header);

    // Flipping one bit of the final tag byte must make authentication fail.
    sealed.back() ^= 1;
    EXPECT_FALSE(open("VMess Header AEAD Key", "VMess Header AEAD Nonce", ByteView(sealed).subspan(42), opened));
}

TEST(VmessShake, StreamMatchesTheReferenceAcrossRefills) {
    Key16 iv = key16("000102030405060708090a0b0c0d0e0f");
    Shake128Stream stream(iv);
    // The first four values are the stream's first eight bytes, taken two at a time with the high
    // byte first.
    EXPECT_EQ(stream.nextUint16(), 0x9848);
    EXPECT_EQ(stream.nextUint16(), 0x1946);
    EXPECT_EQ(stream.nextUint16(), 0xde85);
    EXPECT_EQ(stream.nextUint16(), 0xc670);

    // A long run must equal one long squeeze of the same XOF.
    constexpr std::size_t values = 5000;
    Shake128Stream again(iv);
    Bytes produced;
    // 5000 values take 10000 bytes, many times the 168-byte SHAKE128 block, so the stream refills
    // repeatedly and any seam between blocks would show.
    for (std::size_t i = 0; i < values; ++i) {
        uint16_t value = again.nextUint16();
        produced.push_back(static_cast<uint8_t>(value >> 8));
        produced.push_back(static_cast<uint8_t>(value));
    }
    Bytes expected(values * 2);
    // Reference output: one OpenSSL SHAKE128 squeeze of the same 16-byte IV, over the full length.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_shake128(), nullptr);
    EVP_DigestUpdate(ctx.get(), iv.data(), iv.size());
    EVP_DigestFinalXOF(ctx.get(), expected.data(), expected.size());
    EXPECT_EQ(produced, expected);
}

TEST(VmessAead, BothCiphersRoundTripAndRejectTampering) {
    for (Security security : {Security::Aes128Gcm, Security::Chacha20Poly1305}) {
        // AES-128-GCM takes a 16-byte key and ChaCha20-Poly1305 a 32-byte one.
        Bytes key(security == Security::Aes128Gcm ? 16 : 32, 0x42);
        AeadCipher cipher(security, key);
        Bytes nonce(12, 0x07);
        Bytes plain = fromHex("00112233445566778899");
        Bytes sealed;
        cipher.seal(nonce, {}, plain, sealed);
        // seal puts the 16-byte tag after the ciphertext, so the output is the input plus
        // aeadTagSize.
        ASSERT_EQ(sealed.size(), plain.size() + aeadTagSize);
        Bytes opened(plain.size());
        EXPECT_TRUE(cipher.open(nonce, {}, sealed, opened.data()));
        EXPECT_EQ(opened, plain);
        sealed[3] ^= 0x80;
        EXPECT_FALSE(cipher.open(nonce, {}, sealed, opened.data()));
        // Five bytes are shorter than the tag itself, so open must reject them.
        EXPECT_FALSE(cipher.open(nonce, {}, ByteView(sealed).first(5), opened.data()));
    }
}

} // namespace
} // namespace veskel::vmess
