// One running engine: its io_context, resolver, router, outbounds and its listener (SOCKS5 and HTTP proxy).
// Created and run on the thread that called proxy_start; stop() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "inbound/session.h"
#include "outbound/outbound_factory.h"
#include "proto/config.h"

namespace veskel {

class DnsResolver;
class Logger;
class ProcessLookup;
class ProgramFinder;
class Router;
class SystemTrust;

enum class StartResult { Started, UnusableConfiguration, ListenFailed };

// Why a parsed configuration cannot run an engine (no listener, no proxy that can carry traffic); empty when it can.
std::string unusableReason(const Config& config);

class Engine {
public:
    Engine(Config config, Logger& logger);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Builds the outbounds and opens the listener; on failure `message` holds the reason.
    StartResult start(std::string& message);
    asio::ip::tcp::endpoint listenEndpoint() const;
    void setSessionLimits(const SessionLimits& limits) { _sessionContext.limits = limits; }
    // Replaces the system's program lookup (tests stand in one that waits); before start(). Without a program rule
    // the engine looks nothing up and drops it.
    void setProgramLookup(std::unique_ptr<ProcessLookup> lookup);

    // Serves until stop(); returns at once when stop() came first.
    void run();
    void stop();

    // The number of open SOCKS5 and HTTP proxy sessions; call from the engine's thread, or after run() returned.
    std::size_t openSessions() const { return _sessionContext.sessions->size(); }
    // The bytes relayed so far, all connections together; any thread.
    const TrafficCounters& traffic() const { return _traffic; }

private:
    asio::awaitable<void> accept();
    asio::awaitable<void> waitForRoom(std::size_t bound);
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
    void closeEverything();

    std::unique_ptr<asio::io_context> _io;
    Config _config;
    Logger& _logger;
    std::unique_ptr<DnsResolver> _resolver;
    std::unique_ptr<Router> _router;
    std::unique_ptr<SystemTrust> _trust; // read once, shared by every TLS entry
    OutboundMap _outbounds;
    TrafficCounters _traffic;
    std::unique_ptr<ProgramFinder> _programs; // only when some rule routes by program
    SessionContext _sessionContext;
    std::optional<asio::ip::tcp::acceptor> _acceptor;
    std::optional<asio::steady_timer> _room; // cancelled whenever a session ends
    std::size_t _greeting = 0;               // accepted connections whose first byte has not come yet
    std::optional<std::chrono::steady_clock::time_point> _boundLogged;
};

} // namespace veskel
