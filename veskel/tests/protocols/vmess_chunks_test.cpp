/*
 * Tests the VMess body framing. ChunkSealer turns data into length-prefixed sealed chunks,
 * ChunkReader reopens them from whatever pieces arrive, and ResponseReader first checks the sealed
 * response header and then reads chunks keyed from the request. Most tests run over the variants
 * table, build a stream with a sealer or with serverResponse, and feed it back in pieces of
 * several sizes to show that cuts do not change the result. Flipped bits, foreign keys or a wrong
 * auth byte must never yield Data.
 */
#include "proto/vmess_chunks.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace veskel::vmess {
namespace {

using testing::fromHex;
using testing::toHex;

// Fills the key with consecutive byte values from start, wrapping past 0xff. For example,
// filled(0x10) is 0x10, 0x11, ... 0x1f, so keys and IVs in these tests differ only by their start.
Key16 filled(uint8_t start) {
    Key16 out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(start + i);
    }
    return out;
}

// Byte i is i*7+3 modulo 256 (3, 10, 17, ...). Because 7 is odd, the values repeat only every 256
// bytes, so a dropped or shifted byte changes the comparison.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return out;
}

struct Variant {
    Security security;
    uint8_t option;
};

// Covers both AEAD ciphers and None, each with more than one option byte. The same table drives
// the round-trip, tamper and response tests, and the tamper test skips None.
const Variant variants[] = {
    {Security::Aes128Gcm, 0x01},
    {Security::Aes128Gcm, 0x05},
    {Security::Aes128Gcm, 0x0D},
    {Security::Chacha20Poly1305, 0x05},
    {Security::Chacha20Poly1305, 0x0D},
    {Security::None, 0x01},
    {Security::None, 0x05},
};

// Prints the security enum as its integer value, so failure messages tell the variants apart.
std::string describe(const Variant& variant) {
    return "security " + std::to_string(static_cast<int>(variant.security)) + " option " +
           std::to_string(variant.option);
}

// Reads every chunk, feeding the stream in pieces of `step` bytes.
Bytes readAll(ChunkReader& reader, ByteView stream, std::size_t step, bool& ended) {
    Bytes all;
    Bytes data;
    ended = false;
    // Feeding stops once End is seen, so bytes after the end marker never reach the reader.
    while (!stream.empty() && !ended) {
        ByteView piece = stream.first(std::min(step, stream.size()));
        stream = stream.subspan(piece.size());
        for (;;) {
            // Calls next on the same piece until it returns something other than Data. Data is
            // appended and End stops the read. Any other status moves on to the next piece, with
            // Error recorded as a failure.
            ChunkReader::Status status = reader.next(piece, data);
            if (status == ChunkReader::Status::Data) {
                all.insert(all.end(), data.begin(), data.end());
            } else if (status == ChunkReader::Status::End) {
                ended = true;
                break;
            } else {
                EXPECT_NE(status, ChunkReader::Status::Error);
                break;
            }
        }
    }
    return all;
}

TEST(VmessChunks, FirstChunkUsesTheReferenceNonceAndLengthMask) {
    Key16 iv = filled(0x00);
    Key16 key = filled(0x10);
    ChunkSealer sealer(Security::Aes128Gcm, key, iv, optionChunkStream | optionChunkMasking);
    Bytes data = fromHex("68656c6c6f");
    Bytes wire;
    sealer.seal(data, wire);
    // Two length bytes, five data bytes and one tag: with these options the sealer adds no
    // padding.
    ASSERT_EQ(wire.size(), 2 + data.size() + aeadTagSize);
    // The length is big-endian. Undoing the reference mask must leave the sealed size, which is 5
    // + aeadTagSize.
    uint16_t length = static_cast<uint16_t>(wire[0] << 8 | wire[1]) ^ 0x9848;
    EXPECT_EQ(length, data.size() + aeadTagSize);
    Bytes opened(data.size());
    AeadCipher cipher(Security::Aes128Gcm, key);
    // Opening the chunk with a bare cipher and the reference nonce checks the sealer's key and
    // first nonce without going through ChunkReader.
    EXPECT_TRUE(cipher.open(fromHex("0000 02030405060708090a0b"), {}, ByteView(wire).subspan(2), opened.data()));
    EXPECT_EQ(opened, data);
}

TEST(VmessChunks, EveryVariantRoundTripsWhateverTheCuts) {
    Key16 iv = filled(0x20);
    Key16 key = filled(0x30);
    for (const Variant& variant : variants) {
        ChunkSealer sealer(variant.security, key, iv, variant.option);
        // Three full chunks plus 123 bytes force the big write to be split. It follows a one-byte
        // chunk that starts the stream.
        Bytes big = pattern(3 * maxChunkData + 123);
        Bytes wire;
        sealer.seal(fromHex("01"), wire);
        sealer.seal(big, wire);
        sealer.sealEnd(wire);
        // A 1-byte step cuts through every length field and tag; the whole-wire step delivers
        // everything at once.
        for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, wire.size()}) {
            ChunkReader reader(variant.security, key, iv, variant.option);
            bool ended = false;
            Bytes all = readAll(reader, wire, step, ended);
            Bytes expected = fromHex("01");
            expected.insert(expected.end(), big.begin(), big.end());
            EXPECT_TRUE(ended) << describe(variant) << " step " << step;
            EXPECT_EQ(all, expected) << describe(variant) << " step " << step;
        }
    }
}

TEST(VmessChunks, SealedChunksStayWithinTheProtocolLimit) {
    Key16 iv = filled(0x20);
    ChunkSealer sealer(Security::Aes128Gcm, filled(0x30), iv,
                       optionChunkStream | optionChunkMasking | optionGlobalPadding);
    Bytes wire;
    // With global padding, each chunk takes two values in turn from the mask stream seeded by the
    // IV: first the padding length, then the length mask.
    sealer.seal(pattern(200000), wire);
    Shake128Stream mask(iv);
    std::size_t offset = 0;
    std::size_t chunks = 0;
    while (offset < wire.size()) {
        mask.nextUint16(); // padding length comes first
        // The unmasked length covers ciphertext, tag and padding, since stepping by 2 + length
        // must land exactly on the end of the wire.
        std::size_t length = static_cast<uint16_t>(wire[offset] << 8 | wire[offset + 1]) ^ mask.nextUint16();
        EXPECT_LE(length, 16384u);
        offset += 2 + length;
        ++chunks;
    }
    EXPECT_EQ(offset, wire.size());
    // The count must equal the ceiling of 200000 / maxChunkData, so the sealer uses no more chunks
    // than the limit requires.
    EXPECT_EQ(chunks, (200000 + maxChunkData - 1) / maxChunkData);
}

TEST(VmessChunks, TamperedOrMisframedChunksAreErrors) {
    Key16 iv = filled(0x40);
    Key16 key = filled(0x50);
    for (const Variant& variant : variants) {
        // Only the AEAD variants are expected to catch flipped bits, so None is skipped.
        if (variant.security == Security::None) {
            continue;
        }
        ChunkSealer sealer(variant.security, key, iv, variant.option);
        Bytes wire;
        sealer.seal(pattern(100), wire);
        // Length bytes, ciphertext and the last tag byte; padding after the tag is not authenticated.
        for (std::size_t flip : {std::size_t{0}, std::size_t{1}, std::size_t{5}, 2 + 100 + aeadTagSize - 1}) {
            Bytes broken = wire;
            // Each copy has one bit flipped, so every case starts from the same valid chunk.
            broken[flip] ^= 0x01;
            ChunkReader reader(variant.security, key, iv, variant.option);
            ByteView input = broken;
            Bytes data;
            ChunkReader::Status status = reader.next(input, data);
            // A flipped length bit either breaks authentication now or leaves the reader waiting for bytes that
            // never authenticate; it never yields data.
            EXPECT_NE(status, ChunkReader::Status::Data) << describe(variant) << " flip " << flip;
            EXPECT_NE(status, ChunkReader::Status::End) << describe(variant) << " flip " << flip;
        }
    }
}

// Builds what a server sends: sealed response header, then response chunks.
Bytes serverResponse(const RequestHeader& request, uint8_t responseAuth, ByteView body, bool end) {
    Key16 respKey{};
    Key16 respIv{};
    // The response key and IV are the first 16 bytes of SHA-256 over the request's body key and
    // IV. A request with other keys therefore gets a response its reader cannot open.
    Digest32 keyDigest = sha256(request.bodyKey);
    Digest32 ivDigest = sha256(request.bodyIv);
    std::copy_n(keyDigest.begin(), 16, respKey.begin());
    std::copy_n(ivDigest.begin(), 16, respIv.begin());
    // Four header bytes; the first is the auth byte, which the reader compares with the request's
    // responseAuth.
    Bytes header{responseAuth, 0x00, 0x00, 0x00};
    // The header length, here 4, is written big-endian in two bytes and sealed on its own ahead of
    // the header.
    std::array<uint8_t, 2> length{0, static_cast<uint8_t>(header.size())};
    Bytes out;
    // Each part gets its own key and nonce from kdf with a salt string, cut to 16 and 12 bytes,
    // and is sealed with AES-128-GCM onto out.
    auto seal = [&](std::string_view keySalt, std::string_view ivSalt, ByteView plain) {
        Digest32 key = kdf(respKey, {asBytes(keySalt)});
        Digest32 iv = kdf(respIv, {asBytes(ivSalt)});
        AeadCipher(Security::Aes128Gcm, ByteView(key).first(16)).seal(ByteView(iv).first(12), {}, plain, out);
    };
    seal("AEAD Resp Header Len Key", "AEAD Resp Header Len IV", length);
    seal("AEAD Resp Header Key", "AEAD Resp Header IV", header);
    ChunkSealer sealer(request.security, respKey, respIv, request.option);
    // An empty body writes no chunk, and end = false leaves out the end marker, so a response can
    // stop right after its header.
    if (!body.empty()) {
        sealer.seal(body, out);
    }
    if (end) {
        sealer.sealEnd(out);
    }
    return out;
}

RequestHeader requestFor(Security security, uint8_t option) {
    RequestHeader request;
    request.bodyIv = filled(0x60);
    request.bodyKey = filled(0x70);
    // 0x5a is the auth byte that a well-formed response carries back.
    request.responseAuth = 0x5a;
    request.option = option;
    request.security = security;
    return request;
}

TEST(VmessResponse, ReadsHeaderAndBodyFedInPieces) {
    for (const Variant& variant : variants) {
        RequestHeader request = requestFor(variant.security, variant.option);
        Bytes body = pattern(40000);
        Bytes wire = serverResponse(request, 0x5a, body, true);
        for (std::size_t step : {std::size_t{1}, std::size_t{17}, wire.size()}) {
            ResponseReader reader(request);
            Bytes all;
            Bytes data;
            ResponseReader::Status status = ResponseReader::Status::NeedMore;
            // Feeding stops once End arrives; each append is drained of Data before the next piece
            // goes in.
            for (std::size_t offset = 0; offset < wire.size() && status != ResponseReader::Status::End;) {
                std::size_t size = std::min(step, wire.size() - offset);
                reader.append(ByteView(wire).subspan(offset, size));
                offset += size;
                while ((status = reader.next(data)) == ResponseReader::Status::Data) {
                    all.insert(all.end(), data.begin(), data.end());
                }
                ASSERT_NE(status, ResponseReader::Status::Error) << describe(variant) << " step " << step;
            }
            EXPECT_EQ(status, ResponseReader::Status::End) << describe(variant);
            EXPECT_TRUE(reader.headerReceived());
            EXPECT_EQ(all, body) << describe(variant) << " step " << step;
        }
    }
}

TEST(VmessResponse, RejectsAWrongAuthByteOrForeignKeys) {
    RequestHeader request = requestFor(Security::Aes128Gcm, 0x05);
    // Only the body key differs, so the response key derived from it changes while everything else
    // matches.
    RequestHeader other = request;
    other.bodyKey = filled(0x01);
    const std::pair<const char*, Bytes> cases[] = {
        {"wrong auth byte", serverResponse(request, 0x5b, fromHex("01"), true)},
        {"other connection's keys", serverResponse(other, 0x5a, fromHex("01"), true)},
    };
    for (const auto& [name, wire] : cases) {
        ResponseReader reader(request);
        reader.append(wire);
        Bytes data;
        EXPECT_EQ(reader.next(data), ResponseReader::Status::Error) << name;
        EXPECT_FALSE(reader.headerReceived()) << name;
        // A second call after Error must still give Error: the reader neither recovers nor skips
        // ahead.
        EXPECT_EQ(reader.next(data), ResponseReader::Status::Error) << name << ": errors are final";
    }
}

TEST(VmessResponse, WaitsForAnAnswerThatHasNotComeYet) {
    RequestHeader request = requestFor(Security::Aes128Gcm, 0x05);
    Bytes wire = serverResponse(request, 0x5a, {}, false);
    ResponseReader reader(request);
    Bytes data;
    // Before any bytes arrive, the reader waits instead of failing.
    EXPECT_EQ(reader.next(data), ResponseReader::Status::NeedMore);
    reader.append(wire);
    // With the header alone, and no chunks or end marker, the header counts as received while the
    // body still needs more.
    EXPECT_EQ(reader.next(data), ResponseReader::Status::NeedMore);
    EXPECT_TRUE(reader.headerReceived());
}

} // namespace
} // namespace veskel::vmess
