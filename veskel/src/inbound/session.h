// What every accepted connection shares, whichever protocol it speaks: the engine's stop closes each `Session`
// through the `SessionSet`, and each session works with its engine's parts through a `SessionContext`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "inbound/traffic.h"
#include "outbound/outbound_factory.h"
#include "router.h"

namespace veskel {

class Session {
public:
    virtual ~Session() = default;
    // Idempotent; ends all pending work of the session.
    virtual void close() = 0;
};

class DnsResolver;
class Logger;
class ProgramFinder;

// The open sessions of an engine, so a stop can close them all. Shared by the sessions, so it outlives them.
class SessionSet {
public:
    void add(const std::shared_ptr<Session>& session) { _sessions[session.get()] = session; }
    void remove(const Session* session) {
        _sessions.erase(session);
        if (onRemoved) {
            onRemoved();
        }
    }
    std::size_t size() const { return _sessions.size(); }
    void closeAll();

    // Called whenever a session ends (the engine's listener waits for room); cleared before the engine goes.
    std::function<void()> onRemoved;

private:
    std::unordered_map<const Session*, std::weak_ptr<Session>> _sessions;
};

// Time limits of the phases before data flows. A relaying connection has none: TCP keepalive on both legs finds
// dead peers, so a connection that is only quiet (SSH, chat) lives as long as its ends do.
struct SessionLimits {
    std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
    std::chrono::steady_clock::duration connect = std::chrono::seconds(20);
    // Client connections open at once; 0: as many as the process's descriptor limit leaves room for.
    std::size_t sessions = 0;
};

// What a session uses of its engine; all of it outlives the engine's io_context run.
struct SessionContext {
    asio::io_context& io;
    const Router& router;
    DnsResolver& resolver;
    const OutboundMap& outbounds;
    Logger& logger;
    std::shared_ptr<SessionSet> sessions;
    SessionLimits limits;
    TrafficCounters& traffic;
    ProgramFinder* programs = nullptr; // set when some rule routes by program
};

// The program behind an accepted client socket, asked of `context.programs` when a rule first needs it.
ConnectionProgram programOf(const asio::ip::tcp::socket& client, const SessionContext& context);

} // namespace veskel
