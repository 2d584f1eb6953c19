/*
 * Speaks the client side of WebSocket over any inner Stream. handshake sends the HTTP upgrade
 * request, checks the 101 answer against the accept value derived from its random key, and passes
 * any bytes after the header to the FrameReader. readSome takes frames from the reader, reads more
 * from the inner stream when a frame is incomplete, answers pings and closes itself, and hands
 * data payloads to the caller through _pending, a view into the reader's buffer. writeAll wraps
 * each buffer in one masked binary frame; every outgoing frame goes through _sendFrame under a
 * WriteLock, so a pong or close sent by the reader never interleaves with the caller's data.
 */
#include "transport/websocket_stream.h"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace veskel {

namespace websocket {

namespace {

// Appended to the client's key before hashing in acceptFor.
constexpr std::string_view acceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Control opcodes have bit 3 set; data opcodes do not.
bool isControl(uint8_t opcode) {
    return (opcode & 0x8) != 0;
}

// Accepts every opcode from zero up to binary and from close up to pong; all others are refused.
bool isKnown(uint8_t opcode) {
    return opcode <= binary || (opcode >= close && opcode <= pong);
}

std::string base64(std::span<const uint8_t> bytes) {
    // Base64 output takes four characters per started group of three bytes: 16 bytes give 24
    // characters, 20 give 28.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

} // namespace

// Moves the unconsumed bytes to the front, then grows the buffer so at least `size` bytes are free
// after them, and returns all the free room. Example: _start 10, _end 30, size 64 KiB leaves 20
// bytes at the front and a buffer of 20 + 65536 bytes. Payload spans returned by next point into
// this buffer, so they are valid only until the next prepare, append or releaseIfEmpty.
std::span<uint8_t> FrameReader::prepare(std::size_t size) {
    if (_start > 0) {
        std::memmove(_buffer.data(), _buffer.data() + _start, _end - _start);
        _end -= _start;
        _start = 0;
    }
    if (_buffer.size() < _end + size) {
        _buffer.resize(_end + size);
    }
    return {_buffer.data() + _end, _buffer.size() - _end};
}

// Frees the storage once every byte is consumed, so an idle connection keeps no receive buffer.
void FrameReader::releaseIfEmpty() {
    if (_start == _end) {
        _buffer = std::vector<uint8_t>();
        _start = 0;
        _end = 0;
    }
}

void FrameReader::commit(std::size_t size) {
    // Clamped to the room that prepare made.
    _end += std::min(size, _buffer.size() - _end);
}

void FrameReader::append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    std::span<uint8_t> room = prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

// Returns NeedMore until the header and the whole payload are buffered. The header is checked
// before the payload arrives, so an oversized length fails at once instead of waiting; any broken
// rule sets _failed and every later call returns Error. Example: a second byte of 0x7E means a
// 2-byte length follows; bytes 0x01 0x00 give 256, and the header is 4 bytes.
FrameReader::Status FrameReader::next(Frame& frame) {
    if (_failed) {
        return Status::Error;
    }
    const uint8_t* data = _buffer.data() + _start;
    std::size_t available = _end - _start;
    if (available < 2) {
        return Status::NeedMore;
    }
    bool fin = (data[0] & 0x80) != 0;
    uint8_t opcode = data[0] & 0x0F;
    bool masked = (data[1] & 0x80) != 0;
    uint64_t length = data[1] & 0x7F;
    std::size_t headerSize = 2;
    if (length == 126 || length == 127) {
        std::size_t lengthSize = length == 126 ? 2 : 8;
        if (available < headerSize + lengthSize) {
            return Status::NeedMore;
        }
        length = 0;
        for (std::size_t i = 0; i < lengthSize; ++i) {
            length = length << 8 | data[headerSize + i];
        }
        headerSize += lengthSize;
    }
    // Control frames must be final with at most 125 bytes; a continuation is allowed only inside a
    // fragmented message and a new data frame only outside one.
    bool controlBroken = isControl(opcode) && (!fin || length > 125);
    bool orderBroken = !isControl(opcode) && ((opcode == continuation) != _inMessage);
    // Reserved bits must be zero and frames from the server unmasked.
    if ((data[0] & 0x70) != 0 || masked || !isKnown(opcode) || controlBroken || orderBroken ||
        length > maxFramePayload) {
        _failed = true;
        return Status::Error;
    }
    if (available - headerSize < length) {
        return Status::NeedMore;
    }
    // Control frames may arrive between fragments, so only data frames change _inMessage.
    if (!isControl(opcode)) {
        _inMessage = !fin;
    }
    frame.fin = fin;
    frame.opcode = opcode;
    frame.payload = {data + headerSize, static_cast<std::size_t>(length)};
    _start += headerSize + static_cast<std::size_t>(length);
    return Status::Frame;
}

// The mask bit is always set, as client frames require. Length takes 7 bits up to 125, 126 plus 16
// big-endian bits up to 65535, otherwise 127 plus 64 bits. Example: 300 bytes gives 0xFE, 0x01,
// 0x2C. Payload byte i is XORed with key byte i % 4.
void appendFrame(std::vector<uint8_t>& out, uint8_t opcode, std::span<const uint8_t> payload,
                 std::array<uint8_t, 4> maskKey, bool fin) {
    out.push_back(static_cast<uint8_t>((fin ? 0x80 : 0x00) | opcode));
    std::size_t size = payload.size();
    if (size <= 125) {
        out.push_back(static_cast<uint8_t>(0x80 | size));
    } else if (size <= 0xFFFF) {
        out.push_back(0x80 | 126);
        out.push_back(static_cast<uint8_t>(size >> 8));
        out.push_back(static_cast<uint8_t>(size));
    } else {
        out.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(size) >> shift));
        }
    }
    out.insert(out.end(), maskKey.begin(), maskKey.end());
    std::size_t start = out.size();
    out.resize(start + size);
    uint8_t* masked = out.data() + start;
    for (std::size_t i = 0; i < size; ++i) {
        masked[i] = payload[i] ^ maskKey[i % 4];
    }
}

// The server must answer with the base64 of the SHA-1 of key plus suffix: 20 bytes, so 28
// characters.
std::string acceptFor(std::string_view key) {
    std::string input(key);
    input += acceptGuid;
    std::array<uint8_t, 20> digest{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return base64(digest);
}

} // namespace websocket

namespace {

constexpr std::size_t maxResponseHeader = 16 * 1024;
constexpr std::size_t readChunkSize = 64 * 1024;
constexpr uint16_t closeNormal = 1000;
constexpr uint16_t closeProtocolError = 1002;

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // Goes through unsigned char because std::tolower is undefined for negative char values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Checks the server's upgrade answer (status line and header lines, without the final blank line).
bool acceptsUpgrade(std::string_view response, const std::string& expectedAccept) {
    std::size_t lineEnd = response.find("\r\n");
    std::string_view status = response.substr(0, lineEnd);
    if (status.substr(0, 13) != "HTTP/1.1 101 ") {
        return false;
    }
    bool upgrade = false;
    bool connection = false;
    bool accept = false;
    while (lineEnd != std::string_view::npos) {
        std::size_t start = lineEnd + 2;
        lineEnd = response.find("\r\n", start);
        std::string_view line = response.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string name = lowerCase(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        if (name == "upgrade") {
            upgrade = lowerCase(value) == "websocket";
        } else if (name == "connection") {
            connection = lowerCase(value).find("upgrade") != std::string::npos;
        } else if (name == "sec-websocket-accept") {
            accept = value == expectedAccept;
        }
    }
    return upgrade && connection && accept;
}

// A new random key for each frame.
std::array<uint8_t, 4> freshMaskKey() {
    std::array<uint8_t, 4> key{};
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    return key;
}

} // namespace

WebSocketStream::WebSocketStream(std::unique_ptr<Stream> inner) : _inner(std::move(inner)) {}

asio::awaitable<void> WebSocketStream::handshake(const std::string& host, const std::string& path, error_code& ec) {
    std::array<uint8_t, 16> nonce{};
    RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    std::string key = websocket::base64(nonce);
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    co_await _inner->writeAll(asio::buffer(request), ec);
    if (ec) {
        co_return;
    }
    std::string response;
    std::array<char, 4096> chunk{};
    std::size_t headerEnd = std::string::npos;
    // The size check comes before each read, so the response can exceed the limit by up to one
    // 4096-byte chunk before message_size is reported.
    while (headerEnd == std::string::npos) {
        if (response.size() > maxResponseHeader) {
            ec = asio::error::message_size;
            co_return;
        }
        std::size_t count = co_await _inner->readSome(asio::buffer(chunk), ec);
        if (ec) {
            co_return;
        }
        response.append(chunk.data(), count);
        headerEnd = response.find("\r\n\r\n");
    }
    // A refused or malformed upgrade is reported as connection_refused.
    if (!acceptsUpgrade(std::string_view(response).substr(0, headerEnd), websocket::acceptFor(key))) {
        ec = asio::error::connection_refused;
        co_return;
    }
    // Frames the server sent right after its header arrived in the same reads; handing them to the
    // reader keeps them.
    std::string_view rest = std::string_view(response).substr(headerEnd + 4);
    _reader.append({reinterpret_cast<const uint8_t*>(rest.data()), rest.size()});
}

asio::awaitable<std::size_t> WebSocketStream::readSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    // _pending points into the reader's buffer, and prepare is called only once it is empty, so
    // compacting never moves bytes still to be copied. An empty data frame leaves _pending empty
    // and the loop reads on.
    while (_pending.empty()) {
        if (_ended || _closed) {
            ec = _closed ? error_code(asio::error::operation_aborted) : error_code(asio::error::eof);
            co_return 0;
        }
        websocket::Frame frame;
        websocket::FrameReader::Status status = _reader.next(frame);
        // A frame that breaks the protocol is answered with a protocol-error close, and every
        // later read reports eof.
        if (status == websocket::FrameReader::Status::Error) {
            co_await _sendClose(closeProtocolError, ec);
            _ended = true;
            ec = asio::error::invalid_argument;
            co_return 0;
        }
        if (status == websocket::FrameReader::Status::NeedMore) {
            // When hasUnparsed is false, the buffer is freed and the 64 KiB room is taken only
            // after the inner stream turns readable.
            if (!_reader.hasUnparsed()) {
                // Idle: hold no receive buffer until the peer sends again.
                _reader.releaseIfEmpty();
                co_await _inner->waitReadable(ec);
                if (ec) {
                    co_return 0;
                }
            }
            std::span<uint8_t> room = _reader.prepare(readChunkSize);
            std::size_t count = co_await _inner->readSome(asio::buffer(room.data(), room.size()), ec);
            if (ec) {
                co_return 0;
            }
            _reader.commit(count);
            continue;
        }
        // A ping is answered and reading goes on; a close from the peer, or an error while
        // answering, ends the stream.
        if (frame.opcode >= websocket::close) {
            bool ended = co_await _onControl(frame, ec);
            if (ended || ec) {
                _ended = true;
                ec = ec ? ec : error_code(asio::error::eof);
                co_return 0;
            }
            continue;
        }
        _pending = frame.payload;
    }
    std::size_t count = std::min(buffer.size(), _pending.size());
    std::memcpy(buffer.data(), _pending.data(), count);
    _pending = _pending.subspan(count);
    co_return count;
}

asio::awaitable<void> WebSocketStream::waitReadable(error_code& ec) {
    ec = {};
    // Returns at once when readSome can answer without the socket, including with eof or abort.
    if (!_pending.empty() || _reader.hasUnparsed() || _ended || _closed) {
        co_return;
    }
    co_await _inner->waitReadable(ec);
}

asio::awaitable<void> WebSocketStream::writeAll(asio::const_buffer buffer, error_code& ec) {
    ec = {};
    // Once a close frame is sent nothing more may follow it, so writes fail with broken_pipe; an
    // empty buffer still sends an empty binary frame.
    if (_closeSent || _closed) {
        ec = asio::error::broken_pipe;
        co_return;
    }
    co_await _sendFrame(websocket::binary, {static_cast<const uint8_t*>(buffer.data()), buffer.size()}, ec);
}

// Only the write side ends: readSome keeps delivering data until the peer's own close arrives.
asio::awaitable<void> WebSocketStream::shutdownWrite(error_code& ec) {
    ec = {};
    co_await _sendClose(closeNormal, ec);
}

// Repeated calls do nothing; closing the lock makes pending and later frame sends end with
// operation_aborted.
void WebSocketStream::close() noexcept {
    if (_closed) {
        return;
    }
    _closed = true;
    _writeLock.close();
    _inner->close();
}

// The lock is released even after a failed write, so other senders are not left waiting.
asio::awaitable<void> WebSocketStream::_sendFrame(uint8_t opcode, std::span<const uint8_t> payload, error_code& ec) {
    bool locked = co_await _writeLock.lock();
    if (!locked) {
        ec = asio::error::operation_aborted;
        co_return;
    }
    std::vector<uint8_t> frame; // a buffer per frame, so none stays behind while the upload is idle
    websocket::appendFrame(frame, opcode, payload, freshMaskKey());
    co_await _inner->writeAll(asio::buffer(frame), ec);
    _writeLock.unlock();
}

asio::awaitable<void> WebSocketStream::_sendClose(uint16_t status, error_code& ec) {
    if (_closeSent || _closed) {
        co_return;
    }
    // Set before the await, so a second call made meanwhile (the reader answering a close while
    // the user shuts down) sends nothing.
    _closeSent = true;
    // The status code goes out as two big-endian bytes.
    std::array<uint8_t, 2> payload{static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    co_await _sendFrame(websocket::close, payload, ec);
}

asio::awaitable<bool> WebSocketStream::_onControl(const websocket::Frame& frame, error_code& ec) {
    // A ping is answered with its own payload, unless this side has already sent a close.
    if (frame.opcode == websocket::ping) {
        std::vector<uint8_t> payload(frame.payload.begin(), frame.payload.end());
        if (!_closeSent) {
            co_await _sendFrame(websocket::pong, payload, ec);
        }
        co_return false;
    }
    // The peer's status code is not read; this side answers with a normal close unless it sent one
    // already.
    if (frame.opcode == websocket::close) {
        error_code ignored;
        co_await _sendClose(closeNormal, ignored);
        co_return true;
    }
    co_return false; // an unsolicited pong needs no answer
}

} // namespace veskel
