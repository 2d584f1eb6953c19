/*
 * Serves one SOCKS5 client through a fixed sequence. `start` registers the session and spawns a
 * deadline watcher beside `run`. `run` reads the greeting and request into a shared byte buffer,
 * then either relays a CONNECT tunnel or serves a UDP association. Every coroutine holds a strong
 * reference to the session, so it lives until the last one returns. `close` sets the `_closed`
 * flag that each loop checks and closes every socket and channel, so pending waits fail and their
 * coroutines end; the destructor then removes the session from the engine's set.
 */
#include "inbound/socks_session.h"

#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine_error.h"
#include "inbound/relay.h"
#include "router.h"
#include "system/logger.h"

namespace veskel {

using asio::ip::tcp;
using asio::ip::udp;
using socks5::ParseStatus;
using socks5::Reply;

namespace {

// The greeting's 2 bytes plus up to 255 methods, then a request's 4 fixed bytes, a length byte, a
// domain of up to 255 bytes and a 2-byte port: 519 bytes, the most both messages can occupy
// together.
constexpr std::size_t largestHandshake = 2 + 255 + 4 + 1 + 255 + 2;
// 64 KiB holds any UDP datagram whole, so a receive never truncates one.
constexpr std::size_t largestDatagram = 64 * 1024;
// The RFC 1928 method byte that tells the client none of its offered methods is accepted.
constexpr uint8_t noAcceptableMethod = 0xff;

// Maps an engine or socket error to the SOCKS5 reply code: refusals by rule become NotAllowed; DNS
// failures, missing addresses and timeouts become HostUnreachable; anything unlisted becomes
// GeneralFailure.
Reply replyFor(const error_code& ec) {
    if (ec == EngineError::Rejected || ec == EngineError::NoRoute) {
        return Reply::NotAllowed;
    }
    if (ec == asio::error::connection_refused) {
        return Reply::ConnectionRefused;
    }
    if (ec == asio::error::network_unreachable) {
        return Reply::NetworkUnreachable;
    }
    if (ec == asio::error::host_unreachable || ec == asio::error::host_not_found ||
        ec == asio::error::host_not_found_try_again || ec == asio::error::no_data || ec == asio::error::timed_out ||
        ec == EngineError::DnsFailure || ec == EngineError::NoAddress) {
        return Reply::HostUnreachable;
    }
    return Reply::GeneralFailure;
}

std::string describe(const tcp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

std::string describe(const Target& target) {
    // A colon can only appear in an IPv6 literal, which is bracketed so the port stays readable:
    // host "::1", port 80 gives "[::1]:80".
    bool v6 = target.host.find(':') != std::string::npos;
    return (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

} // namespace

SocksSession::SocksSession(tcp::socket socket, SessionContext& context)
    : _context(context), _client(std::move(socket)), _timer(context.io) {
    error_code ec;
    // An endpoint error is ignored here, and the log text then describes a default endpoint.
    _peer = describe(_client.socket().remote_endpoint(ec));
    _program = programOf(_client.socket(), context);
    _client.socket().set_option(tcp::no_delay(true), ec);
    enableKeepAlive(_client.socket());
}

// Runs only after every coroutine has dropped its reference, so removal from the set comes after
// all work on the session has ended.
SocksSession::~SocksSession() {
    _context.sessions->remove(this);
}

// The session must already be owned by a shared_ptr. It is added to the set before any work
// starts, so a stop from that point on reaches it. The deadline is set before the watcher starts,
// so its first wait uses the handshake limit.
void SocksSession::start() {
    _context.sessions->add(shared_from_this());
    extendDeadline(_context.limits.handshake);
    auto self = shared_from_this();
    asio::co_spawn(
        _context.io, [self]() { return self->watch(); }, asio::detached);
    asio::co_spawn(
        _context.io, [self]() { return self->run(); }, asio::detached);
}

void SocksSession::close() {
    // The flag makes repeated calls from the watcher, the relay, the UDP loops and the engine's
    // stop harmless.
    if (_closed) {
        return;
    }
    _closed = true;
    // Cancelling wakes the watcher, which then sees `_closed` and exits. Closing the sockets makes
    // pending reads and receives fail, which ends the other coroutines.
    _timer.cancel();
    _client.close();
    if (_remote) {
        _remote->close();
    }
    if (_udpSocket) {
        error_code ignored;
        _udpSocket->close(ignored);
    }
    // Channels are closed but stay in the map, because forwardToClient coroutines hold plain
    // references to them.
    for (auto& [outbound, channel] : _channels) {
        channel->close();
    }
}

void SocksSession::extendDeadline(std::chrono::steady_clock::duration limit) {
    _deadline = std::chrono::steady_clock::now() + limit;
}

// Closes the session when its current phase (handshake, connect, idle relay) runs past its deadline.
asio::awaitable<void> SocksSession::watch() {
    auto self = shared_from_this();
    // Moving `_deadline` does not re-arm the timer, so the loop re-checks it after each wake. For
    // example, with the handshake done at 3 s the connect limit sets the deadline to 23 s; the
    // timer still fires at 10 s, sees the deadline has not passed and waits again until 23 s.
    while (!_closed) {
        _timer.expires_at(_deadline);
        error_code ec;
        co_await _timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!_closed && std::chrono::steady_clock::now() >= _deadline) {
            _context.logger.debug(_peer, ": time limit passed, closing");
            close();
        }
    }
}

asio::awaitable<void> SocksSession::run() {
    auto self = shared_from_this();
    socks5::Request request;
    if (!co_await handshake(request)) {
        close();
        co_return;
    }
    // Any command other than CONNECT and UDP ASSOCIATE gets CommandNotSupported and the connection
    // is closed.
    switch (static_cast<socks5::Command>(request.command)) {
    case socks5::Command::Connect:
        co_await serveConnect(request.target);
        break;
    case socks5::Command::UdpAssociate:
        co_await serveUdp(request);
        break;
    default:
        co_await sendReply(Reply::CommandNotSupported, asio::ip::address_v4::any(), 0);
        close();
        break;
    }
}

asio::awaitable<bool> SocksSession::readMore() {
    // A full buffer means the client sent more than any valid greeting and request could need,
    // which counts as a failed read.
    if (_handshakeBytes.size() >= largestHandshake) {
        co_return false;
    }
    std::size_t used = _handshakeBytes.size();
    // Grows the buffer to its limit for the read, then shrinks it back: with 3 bytes held and 10
    // read it ends at 13; on error it returns to 3.
    _handshakeBytes.resize(largestHandshake);
    error_code ec;
    std::size_t size =
        co_await _client.readSome(asio::buffer(_handshakeBytes.data() + used, largestHandshake - used), ec);
    _handshakeBytes.resize(ec ? used : used + size);
    co_return !ec;
}

asio::awaitable<bool> SocksSession::handshake(socks5::Request& request) {
    socks5::Greeting greeting;
    std::size_t consumed = 0;
    ParseStatus status = ParseStatus::NeedMore;
    // Parsing runs on what is already buffered before any read, so a greeting that arrived
    // together with its request needs no second read.
    while ((status = socks5::parseGreeting(_handshakeBytes, greeting, consumed)) == ParseStatus::NeedMore) {
        if (!co_await readMore()) {
            co_return false;
        }
    }
    if (status == ParseStatus::Malformed) {
        _context.logger.debug(_peer, ": not a SOCKS5 greeting, closing");
        co_return false;
    }
    error_code ec;
    // When no-authentication is not offered, 0xff is still sent so the client learns why, and the
    // handshake then fails.
    uint8_t method = greeting.offersNoAuthentication ? 0 : noAcceptableMethod;
    uint8_t answer[] = {5, method};
    co_await _client.writeAll(asio::buffer(answer), ec);
    if (ec || !greeting.offersNoAuthentication) {
        co_return false;
    }
    // Drops the greeting so the request parser starts at the front of the buffer; request bytes
    // that came in the same read remain.
    _handshakeBytes.erase(_handshakeBytes.begin(), _handshakeBytes.begin() + static_cast<std::ptrdiff_t>(consumed));
    Reply failure{};
    while ((status = socks5::parseRequest(_handshakeBytes, request, consumed, failure)) == ParseStatus::NeedMore) {
        if (!co_await readMore()) {
            co_return false;
        }
    }
    if (status == ParseStatus::Malformed) {
        _context.logger.debug(_peer, ": malformed SOCKS5 request, closing");
        // A request that is SOCKS5 in form but names what we cannot serve gets its reply; garbage gets none.
        if (failure != Reply::GeneralFailure) {
            co_await sendReply(failure, asio::ip::address_v4::any(), 0);
        }
        co_return false;
    }
    // Bytes pipelined behind the request belong to the connection's payload.
    _handshakeBytes.erase(_handshakeBytes.begin(), _handshakeBytes.begin() + static_cast<std::ptrdiff_t>(consumed));
    co_return true;
}

// Write errors are ignored here.
asio::awaitable<void> SocksSession::sendReply(Reply reply, const asio::ip::address& address, uint16_t port) {
    auto bytes = socks5::encodeReply(reply, address, port);
    error_code ec;
    co_await _client.writeAll(asio::buffer(bytes), ec);
}

asio::awaitable<Outbound*> SocksSession::chooseOutbound(const Target& target, const char* kind) {
    // The program is passed by pointer so the router can ask for it only when a rule needs it. A
    // name missing from the outbound map also yields nullptr, without a log line.
    const std::string* name = co_await _context.router.route(target, _context.resolver, &_program);
    if (name == nullptr) {
        _context.logger.info(kind, " ", _peer, " -> ", describe(target), ": no rule matches, refused");
        co_return nullptr;
    }
    auto found = _context.outbounds.find(*name);
    co_return found == _context.outbounds.end() ? nullptr : found->second.get();
}

asio::awaitable<void> SocksSession::serveConnect(const Target& target) {
    // The connect phase gets its own limit, counted from now.
    extendDeadline(_context.limits.connect);
    Outbound* outbound = co_await chooseOutbound(target, "tcp");
    // Starts as NoRoute, so a failed route reaches replyFor as NotAllowed.
    error_code ec = EngineError::NoRoute;
    std::unique_ptr<Stream> remote;
    // Skips the connect when the watcher closed the session while routing was awaited.
    if (outbound != nullptr && !_closed) {
        remote = co_await outbound->connect(target, ec);
    }
    _route = describe(target) + " via " + (outbound != nullptr ? outbound->name() : std::string("(none)"));
    // The session may have been closed during the connect; a stream that arrived late is closed,
    // since nothing else owns it.
    if (_closed) {
        if (remote) {
            remote->close();
        }
        co_return;
    }
    if (!remote) {
        _context.logger.info("tcp ", _peer, " -> ", _route, ": ", ec.message());
        // A `drop` outbound closes the connection without any SOCKS5 reply.
        if (ec != EngineError::Dropped) {
            co_await sendReply(replyFor(ec), asio::ip::address_v4::any(), 0);
        }
        close();
        co_return;
    }
    _context.logger.debug("tcp ", _peer, " -> ", _route);
    _remote = std::move(remote);
    error_code ignored;
    auto local = _client.socket().local_endpoint(ignored);
    // The reply names the local address and port that the client reached, as read from the client
    // socket.
    co_await sendReply(Reply::Succeeded, local.address(), local.port());
    // With the deadline at its maximum, the watcher sleeps until close() cancels it.
    _deadline = std::chrono::steady_clock::time_point::max();
    // Bytes the client sent after its request are handed to the relay as `pending`, so they go out
    // first.
    co_await relayTunnel(shared_from_this(), _client, *_remote, std::move(_handshakeBytes), _context.traffic);
}

bool SocksSession::tunnelClosed() const {
    return _closed;
}

void SocksSession::closeTunnel() {
    close();
}

void SocksSession::tunnelBroken(bool upstream, const error_code& ec) {
    _context.logger.debug("tcp ", _peer, " -> ", _route, ": ", upstream ? "client" : "remote", " side ", ec.message());
}

asio::awaitable<void> SocksSession::serveUdp(const socks5::Request& request) {
    error_code ec;
    tcp::endpoint control = _client.socket().local_endpoint(ec);
    tcp::endpoint peer = _client.socket().remote_endpoint(ec);
    if (ec) {
        close();
        co_return;
    }
    // Datagrams are accepted only from the address of the control connection's client, so nobody else can use
    // the relay; the port is the one the request announced, or else the first the client sends from.
    _udpClient = udp::endpoint(peer.address(), request.target.port);
    _udpSocket.emplace(_context.io);
    // The relay socket takes the family and address of the control connection's local end, so the
    // client reaches it the same way.
    _udpSocket->open(control.protocol() == tcp::v4() ? udp::v4() : udp::v6(), ec);
    if (!ec) {
        // Port 0 lets the system choose a free port, which the reply then announces.
        _udpSocket->bind(udp::endpoint(control.address(), 0), ec);
    }
    if (ec) {
        _context.logger.warning("udp ", _peer, ": cannot open a relay socket: ", ec.message());
        co_await sendReply(Reply::GeneralFailure, asio::ip::address_v4::any(), 0);
        close();
        co_return;
    }
    udp::endpoint relay = _udpSocket->local_endpoint(ec);
    co_await sendReply(Reply::Succeeded, relay.address(), relay.port());
    _context.logger.debug("udp ", _peer, ": association on ", relay);
    _deadline = std::chrono::steady_clock::time_point::max(); // lives as long as its control connection
    auto self = shared_from_this();
    // Datagrams are handled in their own coroutine. This one then only reads and discards bytes
    // from the control connection until it fails or ends, and that ends the association.
    asio::co_spawn(
        _context.io, [self]() { return self->receiveFromClient(); }, asio::detached);
    uint8_t ignored[512];
    while (!ec && !_closed) {
        co_await _client.readSome(asio::buffer(ignored), ec);
    }
    close();
}

asio::awaitable<void> SocksSession::receiveFromClient() {
    auto self = shared_from_this();
    std::vector<uint8_t> datagram(largestDatagram);
    error_code ec;
    while (!_closed) {
        udp::endpoint sender;
        std::size_t size = co_await _udpSocket->async_receive_from(asio::buffer(datagram), sender,
                                                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            break;
        }
        // With the port still unknown, any port from the client's address is accepted. The first
        // datagram fixes it: if it comes from port 5353, later datagrams from other ports are
        // dropped.
        bool portKnown = _udpClient.port() != 0;
        if (sender.address() != _udpClient.address() || (portKnown && sender.port() != _udpClient.port())) {
            continue; // not our client
        }
        _udpClient.port(sender.port());
        socks5::UdpHeader header;
        auto bytes = std::span<const uint8_t>(datagram.data(), size);
        if (socks5::parseUdpHeader(bytes, header) != ParseStatus::Complete || header.fragment != 0) {
            continue; // fragments are optional in RFC 1928 and not reassembled here
        }
        // Routing runs for each datagram, so one association can reach different targets through
        // different outbounds.
        Outbound* outbound = co_await chooseOutbound(header.target, "udp");
        if (outbound == nullptr || _closed) {
            continue;
        }
        // One channel per outbound, opened on its first datagram. `operator[]` inserts an empty
        // entry, which is erased if the open fails. Each opened channel gets a forwardToClient
        // coroutine for its replies.
        auto& channel = _channels[outbound];
        if (!channel) {
            channel = co_await outbound->openUdp(ec);
            if (!channel || _closed) {
                _context.logger.debug("udp ", _peer, " -> ", describe(header.target), " via ", outbound->name(), ": ",
                                      ec.message());
                _channels.erase(outbound);
                continue;
            }
            PacketChannel* opened = channel.get();
            asio::co_spawn(
                _context.io, [self, opened]() { return self->forwardToClient(*opened); }, asio::detached);
        }
        // The payload is counted before it is sent, so a failed send still counts.
        TrafficCounters::add(_context.traffic.sent, bytes.size() - header.size);
        co_await channel->send(header.target, asio::buffer(bytes.data() + header.size, bytes.size() - header.size), ec);
        if (ec) {
            _context.logger.debug("udp ", _peer, " -> ", describe(header.target), ": ", ec.message());
        }
    }
    // A receive error on the relay socket closes the whole session, including the control
    // connection.
    close();
}

// Sends replies from one outbound's channel back to the client. Each reply gets a SOCKS5 header
// naming its source.
asio::awaitable<void> SocksSession::forwardToClient(PacketChannel& channel) {
    auto self = shared_from_this();
    std::vector<uint8_t> datagram(largestDatagram);
    error_code ec;
    while (!_closed) {
        Target from;
        std::size_t size = co_await channel.receive(asio::buffer(datagram), from, ec);
        if (ec) {
            bool transient = ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
                             ec == asio::error::host_unreachable || ec == asio::error::network_unreachable;
            if (!transient || _closed) {
                break;
            }
            continue; // an ICMP error ends one datagram, not the association
        }
        // Counted before the header is built, so a datagram dropped below is still included.
        TrafficCounters::add(_context.traffic.received, size);
        std::vector<uint8_t> reply = socks5::encodeUdpHeader(from);
        if (reply.empty()) {
            continue; // a source name too long for a SOCKS5 header
        }
        reply.insert(reply.end(), datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(size));
        // A failed send drops only that datagram; its error is overwritten by the next receive.
        co_await _udpSocket->async_send_to(asio::buffer(reply), _udpClient,
                                           asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace veskel
