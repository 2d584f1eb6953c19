// VMess body chunks: the sealer that turns outgoing bytes into length-masked chunks and the reader of the
// server's response (sealed header, then chunks). Plain state machines over byte buffers; one per direction.
#pragma once

#include <memory>
#include <optional>

#include "proto/vmess_crypto.h"

namespace veskel::vmess {

// Data bytes per sealed chunk; keeps every chunk well under the protocol's 16 KiB.
inline constexpr std::size_t maxChunkData = 16 * 1024 - aeadTagSize - 64;

// Per-direction chunk cipher state: key, nonce counter, length-mask stream.
class ChunkCipher {
public:
    ChunkCipher(Security security, const Key16& key, const Key16& iv, uint8_t option);

    Security security() const { return _security; }
    std::size_t overhead() const { return _cipher ? aeadTagSize : 0; }
    // Padding length of the next chunk (0 without global padding); must be drawn before the length mask.
    std::size_t nextPadding();
    uint16_t nextLengthMask();
    void seal(ByteView data, Bytes& out);
    bool open(ByteView sealed, uint8_t* out);

private:
    std::array<uint8_t, 12> _nextNonce();

    Security _security;
    std::unique_ptr<AeadCipher> _cipher;
    Key16 _iv;
    uint16_t _count = 0;
    std::optional<Shake128Stream> _mask;
    bool _padding;
};

// Seals the request body.
class ChunkSealer {
public:
    ChunkSealer(Security security, const Key16& key, const Key16& iv, uint8_t option);
    // Appends data to out as one or more chunks; data must not be empty (an empty chunk ends the stream).
    void seal(ByteView data, Bytes& out);
    void sealEnd(Bytes& out);

private:
    void _sealOne(ByteView data, Bytes& out);

    ChunkCipher _cipher;
};

// Reads one direction's chunks from a byte stream.
class ChunkReader {
public:
    enum class Status { NeedMore, Data, End, Error };

    ChunkReader(Security security, const Key16& key, const Key16& iv, uint8_t option);
    // Decodes the next chunk from input (advancing it) into data, which is replaced.
    Status next(ByteView& input, Bytes& data);
    // Gives the storage back while no part of a chunk waits in it.
    void releaseIfEmpty();

private:
    ChunkCipher _cipher;
    std::optional<std::size_t> _length;
    std::size_t _padding = 0;
    Bytes _partial;
};

// Reads the server's answer: the sealed response header, whose auth byte must match the request's, then chunks.
class ResponseReader {
public:
    using Status = ChunkReader::Status;

    explicit ResponseReader(const RequestHeader& request);
    // Appends received bytes.
    void append(ByteView bytes);
    // Decodes the next piece of body data into data (replaced); End after the empty chunk; Error stays Error.
    Status next(Bytes& data);
    bool headerReceived() const { return _state == State::Chunks || _state == State::Ended; }
    // Received bytes that next() has not decoded yet.
    bool hasUndecoded() const { return _offset < _buffer.size(); }
    // Gives the storage back while every received byte is decoded (an idle connection holds none).
    void releaseIfDrained();

private:
    enum class State { Length, Header, Chunks, Ended, Failed };

    bool _readHeader(ByteView& input);
    Status _fail();

    Key16 _key;
    Key16 _iv;
    uint8_t _responseAuth;
    ChunkReader _chunks;
    State _state = State::Length;
    std::size_t _headerLength = 0;
    Bytes _buffer;
    std::size_t _offset = 0;
};

} // namespace veskel::vmess
