// Feeds arbitrary bytes to the VMess response reader. Random bytes almost never pass the sealed header, so half of
// the inputs get a valid header in front and the fuzzer explores the chunk parser of each security and option.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "proto/vmess_chunks.h"

using namespace veskel::vmess;

namespace {

RequestHeader requestFor(uint8_t choice) {
    RequestHeader request;
    for (std::size_t i = 0; i < 16; ++i) {
        request.bodyIv[i] = static_cast<uint8_t>(i);
        request.bodyKey[i] = static_cast<uint8_t>(0x10 + i);
    }
    request.responseAuth = 0x5a;
    const Security securities[] = {Security::Aes128Gcm, Security::Chacha20Poly1305, Security::None};
    request.security = securities[choice % 3];
    request.option = static_cast<uint8_t>(optionChunkStream | (choice & 0x04 ? optionChunkMasking : 0) |
                                          (choice & 0x08 ? optionGlobalPadding : 0));
    return request;
}

// The sealed response header a server sends for `request`.
Bytes validHeader(const RequestHeader& request) {
    Key16 key{};
    Key16 iv{};
    std::memcpy(key.data(), sha256(request.bodyKey).data(), 16);
    std::memcpy(iv.data(), sha256(request.bodyIv).data(), 16);
    Bytes header{request.responseAuth, 0, 0, 0};
    std::array<uint8_t, 2> length{0, 4};
    Bytes out;
    auto seal = [&](const char* keySalt, const char* ivSalt, ByteView plain) {
        Digest32 sealKey = kdf(key, {asBytes(keySalt)});
        Digest32 nonce = kdf(iv, {asBytes(ivSalt)});
        AeadCipher(Security::Aes128Gcm, ByteView(sealKey).first(16)).seal(ByteView(nonce).first(12), {}, plain, out);
    };
    seal("AEAD Resp Header Len Key", "AEAD Resp Header Len IV", length);
    seal("AEAD Resp Header Key", "AEAD Resp Header IV", header);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    RequestHeader request = requestFor(data[0]);
    std::size_t step = data[1] % 128 + 1;
    Bytes wire = data[0] & 0x10 ? validHeader(request) : Bytes();
    wire.insert(wire.end(), data + 2, data + size);

    ResponseReader reader(request);
    Bytes chunk;
    ResponseReader::Status status = ResponseReader::Status::NeedMore;
    for (std::size_t offset = 0; offset < wire.size(); offset += step) {
        reader.append(ByteView(wire).subspan(offset, std::min(step, wire.size() - offset)));
        while ((status = reader.next(chunk)) == ResponseReader::Status::Data) {
            if (chunk.empty() || chunk.size() > 0xFFFF) {
                __builtin_trap();
            }
        }
        if (status != ResponseReader::Status::NeedMore) {
            break;
        }
    }
    if (status == ResponseReader::Status::Error && reader.next(chunk) != ResponseReader::Status::Error) {
        __builtin_trap(); // errors are final
    }
    return 0;
}
