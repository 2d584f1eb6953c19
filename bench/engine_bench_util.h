// Small helpers shared by the engine benchmarks: loopback sockets on plain POSIX calls, timing, statistics.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace enginebench {

using Clock = std::chrono::steady_clock;

// Uses the monotonic steady clock, so a change to the wall clock during a run does not skew the
// measured seconds.
inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts a copy and takes the element at size/2, so an even count gives the upper middle value: for
// {1, 4, 2, 3} it returns 3.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The message ends with the text of the current errno, so it only describes the last failing
// system call. Exiting with status 1 means callers need no cleanup path.
[[noreturn]] inline void fail(const std::string& what) {
    std::cerr << "benchmark failed: " << what << ": " << std::strerror(errno) << "\n";
    std::exit(1);
}

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return address;
}

// A listening socket on 127.0.0.1 with a system-chosen port.
inline int listenLoopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    // The backlog of 4096 lets thousands of clients connect at once without refusals; the kernel
    // may cap it lower.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4096) != 0) {
        fail("listen");
    }
    // Binding to port 0 lets the kernel choose a free port, which is read back here.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

inline int connectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    // Nagle's algorithm is off so small SOCKS and request writes leave at once instead of being
    // held, which would distort timings.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops because recv may return fewer bytes than asked. Returns false on end of stream or error;
// bytes already read stay in data.
inline bool readExactly(int fd, uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::recv(fd, data + done, size - done, 0);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Greeting plus CONNECT to 127.0.0.1:port through a SOCKS5 server; true when the reply says succeeded.
inline bool socksConnect(int fd, uint16_t port) {
    uint8_t request[] = {
        5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xff)};
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        return false;
    }
    // The reply holds 2 greeting bytes then a 10-byte IPv4 CONNECT reply. answer[1] is the chosen
    // method (0 means no authentication) and answer[3] is the reply code.
    uint8_t answer[2 + 10];
    return readExactly(fd, answer, sizeof answer) && answer[1] == 0 && answer[3] == 0;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS").
inline long statusKilobytes(const std::string& pid, const std::string& field) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matching "field:" at position 0 keeps one field from matching another that starts with
        // the same letters. strtol skips the spaces and stops at " kB". Returns -1 if the field or
        // the file is missing.
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

} // namespace enginebench
