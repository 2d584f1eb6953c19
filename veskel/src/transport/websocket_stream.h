// WebSocket client (RFC 6455) over any Stream, carrying a byte stream in binary messages: the opening handshake,
// masked frames, fragmented messages, ping/pong and the closing handshake. Used from its io_context thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/tls_stream.h"

namespace veskel {

namespace websocket {

enum Opcode : uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

inline constexpr std::size_t maxFramePayload = 16 * 1024 * 1024;

struct Frame {
    bool fin = false;
    uint8_t opcode = 0;
    std::span<const uint8_t> payload; // valid until the reader is next changed
};

// Splits the server's byte stream into frames and checks the rules a client must enforce: unmasked frames, no
// reserved bits or opcodes, short unfragmented control frames, continuation frames only inside a message.
class FrameReader {
public:
    enum class Status { Frame, NeedMore, Error };

    // Room for at least `size` more received bytes; commit() how many were written there.
    std::span<uint8_t> prepare(std::size_t size);
    void commit(std::size_t size);
    bool hasUnparsed() const { return _end > _start; }
    // Gives the storage back while no received byte waits in it.
    void releaseIfEmpty();
    void append(std::span<const uint8_t> bytes);
    Status next(Frame& frame);

private:
    std::vector<uint8_t> _buffer;
    std::size_t _start = 0; // first byte not yet parsed
    std::size_t _end = 0;   // end of received bytes
    bool _inMessage = false;
    bool _failed = false;
};

// Appends one masked client frame to out.
void appendFrame(std::vector<uint8_t>& out, uint8_t opcode, std::span<const uint8_t> payload,
                 std::array<uint8_t, 4> maskKey, bool fin = true);
// The Sec-WebSocket-Accept value the server must return for a key.
std::string acceptFor(std::string_view key);

} // namespace websocket

class WebSocketStream : public Stream {
public:
    explicit WebSocketStream(std::unique_ptr<Stream> inner);

    // Upgrades the connection with GET `path`, Host `host`; fails unless the server switches protocols.
    asio::awaitable<void> handshake(const std::string& host, const std::string& path, error_code& ec);

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> writeAll(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<void> waitReadable(error_code& ec) override;
    // Starts the closing handshake: the server ends the stream after answering.
    asio::awaitable<void> shutdownWrite(error_code& ec) override;
    void close() noexcept override;

private:
    asio::awaitable<void> _sendFrame(uint8_t opcode, std::span<const uint8_t> payload, error_code& ec);
    asio::awaitable<void> _sendClose(uint16_t status, error_code& ec);
    // Handles a control frame; true when the stream has ended.
    asio::awaitable<bool> _onControl(const websocket::Frame& frame, error_code& ec);

    std::unique_ptr<Stream> _inner;
    websocket::FrameReader _reader;
    std::span<const uint8_t> _pending; // unread payload of the last data frame, inside _reader
    WriteLock _writeLock;
    bool _closeSent = false;
    bool _ended = false;
    bool _closed = false;
};

} // namespace veskel
