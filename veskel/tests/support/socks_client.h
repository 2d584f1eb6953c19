// A small blocking SOCKS5 client for tests, on plain POSIX sockets; every wait is bounded by a time limit so a
// misbehaving engine fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veskel::testing {

using Bytes = std::vector<uint8_t>;

class TestSocket {
public:
    TestSocket() = default;
    explicit TestSocket(int fd) : _fd(fd) {}
    TestSocket(TestSocket&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    TestSocket& operator=(TestSocket&& other) noexcept;
    ~TestSocket();

    bool valid() const { return _fd >= 0; }
    int fd() const { return _fd; }
    bool sendAll(const Bytes& bytes);
    bool sendAll(const std::string& text) { return sendAll(Bytes(text.begin(), text.end())); }
    // Exactly `count` bytes, or nullopt on end of stream, error or time limit.
    std::optional<Bytes> receiveExactly(std::size_t count, int timeoutMs = 5000);
    // Everything until the peer closes.
    std::optional<Bytes> receiveAll(int timeoutMs = 5000);
    // True when the peer closed (end of stream or reset) within the time limit without sending anything.
    bool closedByPeer(int timeoutMs = 5000);
    void shutdownWrite();

private:
    int _fd = -1;
};

TestSocket connectTcp(const std::string& address, uint16_t port);

// SOCKS5 greeting with the no-authentication method, checked; false when the engine answered otherwise.
bool greet(TestSocket& socket);

// "05 CMD 00" + address of `host` (IPv4, IPv6 literal or domain) + port.
Bytes requestBytes(uint8_t command, const std::string& host, uint16_t port);

struct SocksReply {
    uint8_t code = 0xff;
    std::string boundAddress;
    uint16_t boundPort = 0;
};
// Reads one reply; nullopt when the connection closed first.
std::optional<SocksReply> readReply(TestSocket& socket);

// Greets, sends a CONNECT and reads the reply.
std::optional<SocksReply> socksConnect(TestSocket& socket, const std::string& host, uint16_t port);

// A UDP socket bound on 127.0.0.1 for UDP ASSOCIATE tests.
class TestUdpSocket {
public:
    TestUdpSocket();
    ~TestUdpSocket();
    uint16_t port() const;
    bool sendTo(const Bytes& datagram, const std::string& address, uint16_t port);
    std::optional<Bytes> receive(int timeoutMs = 5000);

private:
    int _fd = -1;
};

// RSV FRAG ATYP ADDR PORT DATA.
Bytes udpDatagram(const std::string& host, uint16_t port, const std::string& payload, uint8_t fragment = 0);

Bytes toBytes(const std::string& text);
std::string toText(const Bytes& bytes);

} // namespace veskel::testing
