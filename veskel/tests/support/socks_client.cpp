/*
 * Blocking POSIX client side for SOCKS5 tests. TestSocket owns one descriptor and closes it when
 * replaced or destroyed, and every read first polls with a timeout, so a silent peer fails the
 * test instead of hanging it. A TCP exchange goes connectTcp, greet, requestBytes sent, then
 * readReply; socksConnect chains the last three. TestUdpSocket and udpDatagram cover UDP associate
 * traffic, with the datagram header built by the same address encoding as requests.
 */
#include "socks_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace veskel::testing {

namespace {

// True only when poll reports the one descriptor ready. A timeout (0) or an error (-1) gives
// false. End of stream also counts as readable, so the caller's recv then returns 0.
bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1;
}

// The address type follows the first parse that succeeds: IPv4 text gives type 1 with 4 bytes,
// IPv6 text gives type 4 with 16 bytes, and anything else goes out as a domain with a length byte.
void appendAddress(Bytes& out, const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        out.push_back(1);
        auto* bytes = reinterpret_cast<const uint8_t*>(&v4);
        out.insert(out.end(), bytes, bytes + 4);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        out.push_back(4);
        auto* bytes = reinterpret_cast<const uint8_t*>(&v6);
        out.insert(out.end(), bytes, bytes + 16);
    } else {
        out.push_back(3);
        out.push_back(static_cast<uint8_t>(host.size()));
        out.insert(out.end(), host.begin(), host.end());
    }
}

} // namespace

// Closes its own descriptor before taking the other's, and marks the other -1 so its destructor
// leaves the moved descriptor open.
TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
    if (this != &other) {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

TestSocket::~TestSocket() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

// Loops because send may accept only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE ending the test process. A result of 0 also
// counts as failure.
bool TestSocket::sendAll(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t result = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

// The timeout applies to each wait, not to the whole read. An end of stream before count bytes
// gives nullopt.
std::optional<Bytes> TestSocket::receiveExactly(std::size_t count, int timeoutMs) {
    Bytes bytes(count);
    std::size_t received = 0;
    while (received < count) {
        if (!waitReadable(_fd, timeoutMs)) {
            return std::nullopt;
        }
        ssize_t result = ::recv(_fd, bytes.data() + received, count - received, 0);
        if (result <= 0) {
            return std::nullopt;
        }
        received += static_cast<std::size_t>(result);
    }
    return bytes;
}

// Collects until the peer closes. A timeout on any wait gives nullopt even after data arrived, so
// this suits only peers that close on their own.
std::optional<Bytes> TestSocket::receiveAll(int timeoutMs) {
    Bytes bytes;
    uint8_t chunk[16384];
    while (true) {
        if (!waitReadable(_fd, timeoutMs)) {
            return std::nullopt;
        }
        ssize_t result = ::recv(_fd, chunk, sizeof chunk, 0);
        if (result < 0) {
            return std::nullopt;
        }
        if (result == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk, chunk + result);
    }
}

// True when end of stream or an error arrives within the timeout. If a data byte arrives instead,
// it is consumed and the result is false.
bool TestSocket::closedByPeer(int timeoutMs) {
    if (!waitReadable(_fd, timeoutMs)) {
        return false;
    }
    uint8_t byte = 0;
    return ::recv(_fd, &byte, 1, 0) <= 0;
}

void TestSocket::shutdownWrite() {
    ::shutdown(_fd, SHUT_WR);
}

// Accepts only numeric IPv4 or IPv6 text, with no name lookup. An unparsable address or a failed
// connect returns a default TestSocket.
TestSocket connectTcp(const std::string& address, uint16_t port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        return TestSocket();
    }
    TestSocket socket(::socket(storage.ss_family, SOCK_STREAM, 0));
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        return TestSocket();
    }
    // TCP_NODELAY sends each small SOCKS message at once instead of holding it back.
    int one = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket;
}

// Offers the single method 0 (no authentication) and succeeds only if the server answers version 5
// choosing that method.
bool greet(TestSocket& socket) {
    if (!socket.sendAll(Bytes{5, 1, 0})) {
        return false;
    }
    auto answer = socket.receiveExactly(2);
    return answer && *answer == Bytes{5, 0};
}

// Layout is version 5, command, reserved 0, address, port. The port goes high byte first: 8080
// becomes 0x1f, 0x90.
Bytes requestBytes(uint8_t command, const std::string& host, uint16_t port) {
    Bytes request{5, command, 0};
    appendAddress(request, host);
    request.push_back(static_cast<uint8_t>(port >> 8));
    request.push_back(static_cast<uint8_t>(port & 0xff));
    return request;
}

// Rejects a version other than 5 and any bound address that is not IPv4 or IPv6, such as a domain.
// The reply code is returned unchecked for the caller to compare.
std::optional<SocksReply> readReply(TestSocket& socket) {
    auto head = socket.receiveExactly(4);
    if (!head || (*head)[0] != 5) {
        return std::nullopt;
    }
    SocksReply reply;
    reply.code = (*head)[1];
    std::size_t addressSize = (*head)[3] == 1 ? 4 : (*head)[3] == 4 ? 16 : 0;
    if (addressSize == 0) {
        return std::nullopt;
    }
    auto rest = socket.receiveExactly(addressSize + 2);
    if (!rest) {
        return std::nullopt;
    }
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(addressSize == 4 ? AF_INET : AF_INET6, rest->data(), text, sizeof text);
    reply.boundAddress = text;
    // The two bytes after the address are the big-endian port.
    reply.boundPort = static_cast<uint16_t>((*rest)[addressSize] << 8 | (*rest)[addressSize + 1]);
    return reply;
}

std::optional<SocksReply> socksConnect(TestSocket& socket, const std::string& host, uint16_t port) {
    if (!greet(socket) || !socket.sendAll(requestBytes(1, host, port))) {
        return std::nullopt;
    }
    return readReply(socket);
}

TestUdpSocket::TestUdpSocket() : _fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

TestUdpSocket::~TestUdpSocket() {
    ::close(_fd);
}

uint16_t TestUdpSocket::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Takes only IPv4 text and succeeds only when the whole datagram was sent in one call.
bool TestUdpSocket::sendTo(const Bytes& datagram, const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return ::sendto(_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
           static_cast<ssize_t>(datagram.size());
}

std::optional<Bytes> TestUdpSocket::receive(int timeoutMs) {
    if (!waitReadable(_fd, timeoutMs)) {
        return std::nullopt;
    }
    // 65536 bytes is more than any UDP payload, so a received datagram is never cut off before the
    // resize.
    Bytes datagram(65536);
    ssize_t size = ::recv(_fd, datagram.data(), datagram.size(), 0);
    if (size < 0) {
        return std::nullopt;
    }
    datagram.resize(static_cast<std::size_t>(size));
    return datagram;
}

// Two zero reserved bytes, then the fragment number, the address, the big-endian port and the
// payload, the layout parseUdpHeader reads.
Bytes udpDatagram(const std::string& host, uint16_t port, const std::string& payload, uint8_t fragment) {
    Bytes datagram{0, 0, fragment};
    appendAddress(datagram, host);
    datagram.push_back(static_cast<uint8_t>(port >> 8));
    datagram.push_back(static_cast<uint8_t>(port & 0xff));
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
}

Bytes toBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string toText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace veskel::testing
