// Servers the engine tests talk to through the engine, each on a loopback port chosen by the system and served by
// its own thread until destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "engine.h"
#include "proto/config.h"
#include "system/process_lookup.h"
#include "system/logger.h"

namespace veskel::testing {

// Sends back every byte it receives, over TCP, on `address` ("127.0.0.1" or "::1").
class TcpEchoServer {
public:
    explicit TcpEchoServer(const std::string& address = "127.0.0.1");
    ~TcpEchoServer();
    uint16_t port() const { return _port; }

private:
    boost::asio::io_context _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    uint16_t _port = 0;
    std::thread _thread;
};

// Sends every datagram back to its sender with "echo:" in front.
class UdpEchoServer {
public:
    UdpEchoServer();
    ~UdpEchoServer();
    uint16_t port() const { return _port; }

private:
    boost::asio::io_context _io;
    boost::asio::ip::udp::socket _socket;
    uint16_t _port = 0;
    std::thread _thread;
};

// Answers every HTTP request with 200 and a body of `bodySize` bytes ("quorine-test-page" then 'x' filler),
// then closes the connection.
class HttpServer {
public:
    explicit HttpServer(std::size_t bodySize = 1024);
    ~HttpServer();
    uint16_t port() const { return _port; }
    static std::string bodyStart() { return "quorine-test-page"; }

private:
    boost::asio::io_context _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::shared_ptr<const std::string> _response;
    uint16_t _port = 0;
    std::thread _thread;
};

// An Engine built from configuration text and served by its own thread, listening on a system-chosen port.
class RunningEngine {
public:
    // Fails the current test (and leaves ok() false) when the text does not parse or the engine cannot start.
    // `programs`, when given, stands in for the system's program lookup.
    explicit RunningEngine(const std::string& configText, const std::string& logPath = "",
                           const SessionLimits& limits = {}, std::unique_ptr<ProcessLookup> programs = nullptr);
    ~RunningEngine();
    bool ok() const { return _thread.joinable(); }
    uint16_t port() const { return _port; }
    // Stops the engine and waits for its thread; returns how long that took.
    std::chrono::milliseconds stop();

private:
    Logger _logger;
    std::unique_ptr<Engine> _engine;
    uint16_t _port = 0;
    std::thread _thread;
};

// The [General] section every engine test uses: loopback listener, system resolver.
std::string generalSection(bool resolveDomains = false);

// A port on 127.0.0.1 that nothing listens on right now.
uint16_t unusedPort();

} // namespace veskel::testing
