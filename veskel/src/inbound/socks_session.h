// One accepted SOCKS5 client: the handshake, then either a CONNECT relay or a UDP association, routed by the rules.
// Lives on the engine's io_context thread; keeps itself alive while work is pending and closes idempotently.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "inbound/relay.h"
#include "inbound/session.h"
#include "outbound/outbound_factory.h"
#include "proto/socks5.h"
#include "router.h"
#include "transport/tcp_stream.h"

namespace veskel {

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
