/*
 * Splits a VMess body into length-prefixed chunks and reverses that framing, and reads the sealed
 * response header that comes before the response body. ChunkCipher holds the state for one
 * direction: an optional AEAD cipher, a nonce counter and an optional mask stream that yields each
 * chunk's padding size and length mask. ChunkSealer and ChunkReader each own one and must draw
 * from it in the same order as the peer, or both sides fall out of step. ResponseReader buffers
 * incoming bytes, opens the header length, then the header, and afterwards passes the remaining
 * bytes to its ChunkReader.
 */
#include "proto/vmess_chunks.h"

#include <algorithm>
#include <cstring>

#include <openssl/rand.h>

namespace veskel::vmess {

namespace {

// Size of the response header's sealed length field: two bytes plus an AEAD tag.
constexpr std::size_t sealedLengthSize = 2 + aeadTagSize;

Key16 firstHalf(const Digest32& digest) {
    Key16 out{};
    std::memcpy(out.data(), digest.data(), out.size());
    return out;
}

// Splits off the first `count` bytes and advances `input` past them; `count` must not exceed
// input.size().
ByteView take(ByteView& input, std::size_t count) {
    ByteView head = input.first(count);
    input = input.subspan(count);
    return head;
}

} // namespace

ChunkCipher::ChunkCipher(Security security, const Key16& key, const Key16& iv, uint8_t option)
    : _security(security), _iv(iv), _padding((option & optionGlobalPadding) != 0 && security != Security::None) {
    if (security == Security::Aes128Gcm) {
        _cipher = std::make_unique<AeadCipher>(security, key);
    } else if (security == Security::Chacha20Poly1305) {
        // ChaCha20-Poly1305 gets its key through chachaBodyKey; Security::None leaves _cipher
        // null, so chunks pass through as plain bytes.
        _cipher = std::make_unique<AeadCipher>(security, chachaBodyKey(key));
    }
    // The mask stream is seeded from the IV and exists whenever masking or padding needs to draw
    // from it.
    if ((option & optionChunkMasking) != 0 || _padding) {
        _mask.emplace(iv);
    }
}

std::size_t ChunkCipher::nextPadding() {
    // Each call takes one value from the mask stream, giving 0 to 63 bytes of padding.
    return _padding ? _mask->nextUint16() % 64 : 0;
}

// Without masking the XOR is with zero, so the length goes out unchanged.
uint16_t ChunkCipher::nextLengthMask() {
    return _mask ? _mask->nextUint16() : 0;
}

std::array<uint8_t, 12> ChunkCipher::_nextNonce() {
    std::array<uint8_t, 12> nonce{};
    // The nonce is the low 16 bits of the chunk count, big-endian, followed by IV bytes 2..11. The
    // count advances on every seal or open, so both sides must handle chunks in the same order.
    nonce[0] = static_cast<uint8_t>(_count >> 8);
    nonce[1] = static_cast<uint8_t>(_count);
    std::memcpy(nonce.data() + 2, _iv.data() + 2, 10);
    ++_count;
    return nonce;
}

void ChunkCipher::seal(ByteView data, Bytes& out) {
    if (!_cipher) {
        out.insert(out.end(), data.begin(), data.end());
        return;
    }
    auto nonce = _nextNonce();
    _cipher->seal(nonce, {}, data, out);
}

bool ChunkCipher::open(ByteView sealed, uint8_t* out) {
    if (!_cipher) {
        if (!sealed.empty()) {
            std::memcpy(out, sealed.data(), sealed.size());
        }
        return true;
    }
    auto nonce = _nextNonce();
    return _cipher->open(nonce, {}, sealed, out);
}

ChunkSealer::ChunkSealer(Security security, const Key16& key, const Key16& iv, uint8_t option)
    : _cipher(security, key, iv, option) {}

void ChunkSealer::seal(ByteView data, Bytes& out) {
    while (!data.empty()) {
        // Cuts the input into chunks of at most maxChunkData bytes; empty input writes nothing,
        // because an empty chunk is the end marker.
        _sealOne(take(data, std::min(data.size(), maxChunkData)), out);
    }
}

void ChunkSealer::sealEnd(Bytes& out) {
    // A chunk with no data tells the reader the body is over.
    _sealOne({}, out);
}

void ChunkSealer::_sealOne(ByteView data, Bytes& out) {
    // Padding is drawn before the length mask; ChunkReader::next draws them in the same order.
    std::size_t padding = _cipher.nextPadding();
    // E.g. 100 data bytes, an overhead of 16 and padding of 5 give 121, which is then XORed with
    // the mask.
    uint16_t length = static_cast<uint16_t>(data.size() + _cipher.overhead() + padding);
    length ^= _cipher.nextLengthMask();
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    _cipher.seal(data, out);
    std::size_t paddingStart = out.size();
    // Random padding follows the sealed data; it counts toward the length but lies outside the
    // AEAD.
    out.resize(paddingStart + padding);
    if (padding > 0) {
        RAND_bytes(out.data() + paddingStart, static_cast<int>(padding));
    }
}

ChunkReader::ChunkReader(Security security, const Key16& key, const Key16& iv, uint8_t option)
    : _cipher(security, key, iv, option) {}

ChunkReader::Status ChunkReader::next(ByteView& input, Bytes& data) {
    if (!_length) {
        // With fewer than two length bytes in total, keep them for the next call.
        if (_partial.size() + input.size() < 2) {
            _partial.insert(_partial.end(), input.begin(), input.end());
            input = {};
            return Status::NeedMore;
        }
        while (_partial.size() < 2) {
            _partial.push_back(take(input, 1)[0]);
        }
        _padding = _cipher.nextPadding();
        // Padding is taken before the mask, matching _sealOne; _padding is kept because the chunk
        // body may arrive over later calls.
        uint16_t length = static_cast<uint16_t>(_partial[0] << 8 | _partial[1]) ^ _cipher.nextLengthMask();
        _partial.clear();
        // This prevents the subtractions below from underflowing; e.g. a length of 10 with an
        // overhead of 16 is rejected.
        if (length < _cipher.overhead() + _padding) {
            return Status::Error;
        }
        _length = length;
    }
    ByteView chunk;
    // A whole chunk already in `input` is used in place; otherwise the chunk is gathered across
    // calls in _partial.
    if (_partial.empty() && input.size() >= *_length) {
        chunk = take(input, *_length);
    } else {
        std::size_t wanted = std::min(*_length - _partial.size(), input.size());
        ByteView piece = take(input, wanted);
        _partial.insert(_partial.end(), piece.begin(), piece.end());
        if (_partial.size() < *_length) {
            return Status::NeedMore;
        }
        chunk = _partial;
    }
    // The trailing padding is cut off before opening.
    ByteView sealed = chunk.first(chunk.size() - _padding);
    data.resize(sealed.size() - _cipher.overhead());
    bool opened = _cipher.open(sealed, data.data());
    _length.reset();
    _partial.clear();
    if (!opened) {
        return Status::Error;
    }
    // An empty opened chunk is the end marker written by sealEnd.
    return data.empty() ? Status::End : Status::Data;
}

void ChunkReader::releaseIfEmpty() {
    if (_partial.empty()) {
        // Assigning a fresh vector releases the capacity, not just the contents.
        _partial = Bytes();
    }
}

ResponseReader::ResponseReader(const RequestHeader& request)
    : _key(firstHalf(sha256(request.bodyKey))), _iv(firstHalf(sha256(request.bodyIv))),
      _responseAuth(request.responseAuth), _chunks(request.security, _key, _iv, request.option) {}

void ResponseReader::append(ByteView bytes) {
    // When everything has been consumed the buffer is reset cheaply.
    if (_offset > 0 && _offset == _buffer.size()) {
        _buffer.clear();
        _offset = 0;
    } else if (_offset > 64 * 1024 && _offset * 2 > _buffer.size()) {
        _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(_offset));
        _offset = 0;
    }
    _buffer.insert(_buffer.end(), bytes.begin(), bytes.end());
}

void ResponseReader::releaseIfDrained() {
    if (_offset == _buffer.size()) {
        // When all bytes are consumed the storage is freed, not just cleared.
        _buffer = Bytes();
        _offset = 0;
    }
    _chunks.releaseIfEmpty();
}

ResponseReader::Status ResponseReader::next(Bytes& data) {
    ByteView input = ByteView(_buffer).subspan(_offset);
    Status status = Status::NeedMore;
    if (_state == State::Failed) {
        return Status::Error;
    }
    if (_state == State::Ended) {
        return Status::End;
    }
    // The header stages run first; after them the state is Chunks and later calls go straight to
    // chunk reading.
    if (_state == State::Length || _state == State::Header) {
        if (!_readHeader(input)) {
            return _state == State::Failed ? Status::Error : Status::NeedMore;
        }
    }
    status = _chunks.next(input, data);
    // Records how far the chunk reader got, so consumed bytes are not seen again.
    _offset = _buffer.size() - input.size();
    if (status == Status::Error) {
        return _fail();
    }
    if (status == Status::End) {
        _state = State::Ended;
    }
    return status;
}

// Opens the length block and then the header as they become complete; true once the header was accepted.
bool ResponseReader::_readHeader(ByteView& input) {
    if (_state == State::Length) {
        if (input.size() < sealedLengthSize) {
            return false;
        }
        // Key and nonce come from the body key and IV under fixed labels; AES-128-GCM uses the
        // first 16 bytes of the key digest and the first 12 of the nonce digest.
        Digest32 key = kdf(_key, {asBytes("AEAD Resp Header Len Key")});
        Digest32 nonce = kdf(_iv, {asBytes("AEAD Resp Header Len IV")});
        std::array<uint8_t, 2> length{};
        if (!AeadCipher(Security::Aes128Gcm, ByteView(key).first(16))
                 .open(ByteView(nonce).first(12), {}, take(input, sealedLengthSize), length.data())) {
            _fail();
            return false;
        }
        _headerLength = static_cast<std::size_t>(length[0] << 8 | length[1]);
        _state = State::Header;
        // The offset is saved here so that, if the header is still incomplete, a later call
        // resumes at Header without opening the length again.
        _offset = _buffer.size() - input.size();
    }
    if (input.size() < _headerLength + aeadTagSize) {
        return false;
    }
    Digest32 key = kdf(_key, {asBytes("AEAD Resp Header Key")});
    Digest32 nonce = kdf(_iv, {asBytes("AEAD Resp Header IV")});
    Bytes header(_headerLength);
    if (!AeadCipher(Security::Aes128Gcm, ByteView(key).first(16))
             .open(ByteView(nonce).first(12), {}, take(input, _headerLength + aeadTagSize), header.data()) ||
        header.size() < 4 || header[0] != _responseAuth) {
        _fail();
        return false;
    }
    _state = State::Chunks;
    _offset = _buffer.size() - input.size();
    return true;
}

ResponseReader::Status ResponseReader::_fail() {
    _state = State::Failed;
    return Status::Error;
}

} // namespace veskel::vmess
