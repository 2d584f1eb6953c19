// One accepted SOCKS5 client: the handshake, then either a CONNECT relay or a UDP association, routed by the rules.
// Lives on the engine's io_context thread; keeps itself alive while work is pending and closes idempotently.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "inbound/relay.h"
#include "inbound/session.h"
#include "inbound/traffic.h"
#include "outbound/outbound_factory.h"
#include "proto/socks5.h"
#include "router.h"
#include "transport/tcp_stream.h"

namespace veskel {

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

class SocksSession : public Session, public TunnelOwner, public std::enable_shared_from_this<SocksSession> {
public:
    SocksSession(asio::ip::tcp::socket socket, SessionContext& context);
    ~SocksSession();

    void start();
    void close() override;

    bool tunnelClosed() const override;
    void closeTunnel() override;
    void tunnelBroken(bool upstream, const error_code& ec) override;

private:
    asio::awaitable<void> run();
    asio::awaitable<void> watch();
    asio::awaitable<bool> handshake(socks5::Request& request);
    asio::awaitable<bool> readMore();
    asio::awaitable<void> sendReply(socks5::Reply reply, const asio::ip::address& address, uint16_t port);
    asio::awaitable<Outbound*> chooseOutbound(const Target& target, const char* kind);
    asio::awaitable<void> serveConnect(const Target& target);
    asio::awaitable<void> serveUdp(const socks5::Request& request);
    asio::awaitable<void> receiveFromClient();
    asio::awaitable<void> forwardToClient(PacketChannel& channel);
    void extendDeadline(std::chrono::steady_clock::duration limit);

    SessionContext& _context;
    TcpStream _client;
    std::string _peer; // client address:port for the log
    ConnectionProgram _program;
    std::unique_ptr<Stream> _remote;
    std::string _route; // "target via outbound" for the log
    asio::steady_timer _timer;
    std::chrono::steady_clock::time_point _deadline;
    std::vector<uint8_t> _handshakeBytes;
    bool _closed = false;

    std::optional<asio::ip::udp::socket> _udpSocket;
    asio::ip::udp::endpoint _udpClient; // port 0 until the first datagram shows it
    std::map<const Outbound*, std::unique_ptr<PacketChannel>> _channels;
};

} // namespace veskel
