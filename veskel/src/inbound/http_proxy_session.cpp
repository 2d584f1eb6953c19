#include "inbound/http_proxy_session.h"

#include <algorithm>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine_error.h"
#include "inbound/relay.h"
#include "router.h"
#include "system/logger.h"
#include "transport/tcp_stream.h"

namespace veskel {

using asio::ip::tcp;
using http::BodyKind;
using http::ParseStatus;

namespace {

constexpr std::size_t relayBuffer = 16 * 1024;
constexpr std::string_view tunnelEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr std::string_view continueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

std::string describe(const tcp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

std::string describe(const Target& target) {
    bool v6 = target.host.find(':') != std::string::npos;
    return (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

int statusFor(const error_code& ec) {
    if (ec == EngineError::Rejected || ec == EngineError::NoRoute) {
        return 403;
    }
    return ec == asio::error::timed_out ? 504 : 502;
}

} // namespace

HttpProxySession::HttpProxySession(tcp::socket socket, SessionContext& context)
    : _context(context), _client(std::move(socket)), _timer(context.io) {
    error_code ec;
    _peer = describe(_client.socket().remote_endpoint(ec));
    _program = programOf(_client.socket(), context);
    _client.socket().set_option(tcp::no_delay(true), ec);
    // A kept-alive browser connection or a long tunnel may be silent for minutes: TCP keepalive finds dead peers
    // instead of a time limit on silence.
    enableKeepAlive(_client.socket());
}

HttpProxySession::~HttpProxySession() {
    _context.sessions->remove(this);
}

void HttpProxySession::start() {
    _context.sessions->add(shared_from_this());
    enterPhase(Phase::Request, _context.limits.handshake);
    auto self = shared_from_this();
    asio::co_spawn(
        _context.io, [self]() { return self->watch(); }, asio::detached);
    asio::co_spawn(
        _context.io, [self]() { return self->run(); }, asio::detached);
}

void HttpProxySession::close() {
    if (_closed) {
        return;
    }
    _closed = true;
    _timer.cancel();
    _client.close();
    if (_remote) {
        _remote->close();
    }
}

void HttpProxySession::enterPhase(Phase phase, std::chrono::steady_clock::duration limit) {
    _phase = phase;
    _phaseLimit = limit;
    extendDeadline();
    _timer.cancel(); // the watch re-arms for the new deadline, which may be sooner than the one it waits for
}

void HttpProxySession::extendDeadline() {
    _deadline = _phaseLimit == noTimeLimit ? std::chrono::steady_clock::time_point::max()
                                           : std::chrono::steady_clock::now() + _phaseLimit;
}

// Closes the session when its current phase runs past its deadline; a destination that did not answer in time is
// reported to the client first. Only this coroutine writes to the client while the phase is Upstream.
asio::awaitable<void> HttpProxySession::watch() {
    auto self = shared_from_this();
    while (!_closed) {
        _timer.expires_at(_deadline);
        error_code ec;
        co_await _timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (_closed || std::chrono::steady_clock::now() < _deadline) {
            continue;
        }
        _context.logger.debug("http ", _peer, ": time limit passed, closing");
        if (_phase == Phase::Upstream) {
            _phase = Phase::Relay;
            _context.logger.info("http ", _peer, " -> ", _route, ": no answer in time");
            co_await answer(504);
        }
        close();
    }
}

asio::awaitable<void> HttpProxySession::run() {
    auto self = shared_from_this();
    bool first = true;
    while (!_closed) {
        // Between requests a kept-alive connection may stay silent; once a head has begun, it has the head limit.
        enterPhase(Phase::Request, first || !_clientBytes.empty() ? _context.limits.handshake : noTimeLimit);
        first = false;
        http::RequestHead head;
        ReadResult read = co_await readRequest(head);
        if (read == ReadResult::Ended) {
            break;
        }
        if (read == ReadResult::Malformed) {
            _context.logger.debug("http ", _peer, ": not a proxy request, answered 400");
            co_await answer(400);
            break;
        }
        if (head.connect) {
            co_await serveConnect(head);
            co_return;
        }
        if (!co_await serveRequest(head)) {
            break;
        }
    }
    close();
}

asio::awaitable<HttpProxySession::ReadResult> HttpProxySession::readRequest(http::RequestHead& head) {
    while (true) {
        std::size_t consumed = 0;
        ParseStatus status = http::parseRequestHead(_clientBytes, head, consumed);
        if (status == ParseStatus::Complete) {
            _clientBytes.erase(_clientBytes.begin(), _clientBytes.begin() + static_cast<std::ptrdiff_t>(consumed));
            co_return ReadResult::Complete;
        }
        if (status == ParseStatus::Malformed) {
            co_return ReadResult::Malformed;
        }
        // The parser refuses a head past its size bound, so this buffer stays bounded too.
        std::size_t used = _clientBytes.size();
        _clientBytes.resize(used + relayBuffer);
        error_code ec;
        std::size_t size = co_await _client.readSome(asio::buffer(_clientBytes.data() + used, relayBuffer), ec);
        _clientBytes.resize(ec ? used : used + size);
        if (ec || _closed) {
            co_return ReadResult::Ended;
        }
        if (_phaseLimit == noTimeLimit) {
            enterPhase(Phase::Request, _context.limits.handshake);
        }
    }
}

// Routes and connects; on failure the client has its answer (or, for `drop`, none) and nullptr comes back.
asio::awaitable<std::unique_ptr<Stream>> HttpProxySession::openRemote(const Target& target) {
    enterPhase(Phase::Upstream, _context.limits.connect);
    _route = describe(target);
    const std::string* name = co_await _context.router.route(target, _context.resolver, &_program);
    auto found = name == nullptr ? _context.outbounds.end() : _context.outbounds.find(*name);
    Outbound* outbound = found == _context.outbounds.end() ? nullptr : found->second.get();
    _route += " via " + (outbound != nullptr ? outbound->name() : std::string("(none)"));
    error_code ec = EngineError::NoRoute;
    std::unique_ptr<Stream> remote;
    if (outbound != nullptr && !_closed) {
        remote = co_await outbound->connect(target, ec);
    }
    if (_closed || _phase != Phase::Upstream) {
        if (remote) {
            remote->close();
        }
        co_return nullptr;
    }
    if (!remote) {
        _context.logger.info("http ", _peer, " -> ", _route, ": ", ec.message());
        if (ec != EngineError::Dropped) {
            _phase = Phase::Relay;
            co_await answer(statusFor(ec));
        }
        co_return nullptr;
    }
    co_return remote;
}

asio::awaitable<void> HttpProxySession::serveConnect(const http::RequestHead& head) {
    _remote = co_await openRemote(head.destination);
    if (!_remote) {
        close();
        co_return;
    }
    _context.logger.debug("http ", _peer, " CONNECT -> ", _route);
    enterPhase(Phase::Relay, noTimeLimit);
    error_code ec;
    co_await _client.writeAll(asio::buffer(tunnelEstablished), ec);
    if (ec || _closed) {
        close();
        co_return;
    }
    // Bytes the client sent behind its CONNECT (a TLS hello, say) belong to the tunnel. They go in a vector of their
    // own size: the read buffer has room for 16 kB, and the argument lives as long as the tunnel.
    std::vector<uint8_t> pending(_clientBytes.begin(), _clientBytes.end());
    std::vector<uint8_t>().swap(_clientBytes);
    co_await relayTunnel(shared_from_this(), _client, *_remote, std::move(pending), _context.traffic);
}

bool HttpProxySession::tunnelClosed() const {
    return _closed;
}

void HttpProxySession::closeTunnel() {
    close();
}

void HttpProxySession::tunnelBroken(bool upstream, const error_code& ec) {
    _context.logger.debug("http ", _peer, " -> ", _route, ": ", upstream ? "client" : "remote", " side ", ec.message());
}

// One exchange: the request forwarded on its own upstream connection, the response relayed back. True when the
// client connection can carry the next request.
asio::awaitable<bool> HttpProxySession::serveRequest(const http::RequestHead& head) {
    _remote = co_await openRemote(head.destination);
    if (!_remote) {
        co_return false;
    }
    // The log never holds query strings.
    _context.logger.debug("http ", _peer, " ", head.method, " ", head.path.substr(0, head.path.find('?')), " -> ",
                          _route);
    error_code ec;
    if (head.expectsContinue && head.body.kind != BodyKind::None) {
        enterPhase(Phase::Relay, _context.limits.connect);
        co_await _client.writeAll(asio::buffer(continueAnswer), ec);
        enterPhase(Phase::Upstream, _context.limits.connect);
    }
    std::string upstreamHead = http::encodeUpstreamRequest(head);
    if (!ec && !_closed) {
        TrafficCounters::add(_context.traffic.sent, upstreamHead.size());
        co_await _remote->writeAll(asio::buffer(upstreamHead), ec);
    }
    BodyResult sent = ec || _closed
                          ? BodyResult::Ended
                          : co_await forwardBody(_client, _clientBytes, *_remote, head.body, _context.traffic.sent);
    if (sent == BodyResult::Malformed && !_closed && _phase == Phase::Upstream) {
        _phase = Phase::Relay;
        co_await answer(400);
    }
    if (sent != BodyResult::Complete) {
        co_return false;
    }
    std::vector<uint8_t> remoteBytes;
    http::ResponseHead response;
    if (!co_await readResponse(remoteBytes, response)) {
        co_return false;
    }
    http::BodyFraming body;
    if (!http::responseBody(response, head.method, body)) {
        _context.logger.info("http ", _peer, " -> ", _route, ": response length unreadable");
        _phase = Phase::Relay;
        co_await answer(502);
        co_return false;
    }
    enterPhase(Phase::Relay, noTimeLimit);
    // A switch of protocols (never asked for: Upgrade is not forwarded) ends the exchanges on this connection.
    bool keepAlive = head.keepAlive && body.kind != BodyKind::UntilClose && response.status != 101;
    std::string clientHead = http::encodeClientResponse(response, keepAlive);
    TrafficCounters::add(_context.traffic.received, clientHead.size());
    co_await _client.writeAll(asio::buffer(clientHead), ec);
    bool complete =
        !ec && !_closed &&
        co_await forwardBody(*_remote, remoteBytes, _client, body, _context.traffic.received) == BodyResult::Complete;
    if (_remote) {
        _remote->close();
        _remote.reset();
    }
    co_return complete&& keepAlive && !_closed;
}

// Reads the final response head; interim (1xx) heads are passed on to the client, within the one time limit of the
// wait for the response, so that a destination sending them without end is still answered 504. A destination that
// closes or answers garbage is reported as 502.
asio::awaitable<bool> HttpProxySession::readResponse(std::vector<uint8_t>& bytes, http::ResponseHead& head) {
    const auto deadline = _deadline;
    while (!_closed) {
        std::size_t consumed = 0;
        ParseStatus status = http::parseResponseHead(bytes, head, consumed);
        error_code ec;
        if (status == ParseStatus::Complete) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(consumed));
            if (head.status >= 200 || head.status == 101) {
                co_return true;
            }
            std::string interim = http::encodeClientResponse(head, true);
            TrafficCounters::add(_context.traffic.received, interim.size());
            enterPhase(Phase::Relay, _context.limits.connect);
            co_await _client.writeAll(asio::buffer(interim), ec);
            enterPhase(Phase::Upstream, _context.limits.connect);
            _deadline = deadline; // read by the watch once it wakes from the phase's change
            if (ec || _closed) {
                co_return false;
            }
            continue;
        }
        if (status == ParseStatus::NeedMore) {
            std::size_t used = bytes.size();
            bytes.resize(used + relayBuffer);
            std::size_t size = co_await _remote->readSome(asio::buffer(bytes.data() + used, relayBuffer), ec);
            bytes.resize(ec ? used : used + size);
            if (!ec) {
                continue;
            }
        }
        if (_closed || _phase != Phase::Upstream) {
            break;
        }
        _context.logger.info("http ", _peer, " -> ", _route, ": ",
                             status == ParseStatus::Malformed ? "malformed response" : ec.message());
        _phase = Phase::Relay;
        co_await answer(502);
        break;
    }
    co_return false;
}

// Copies one body from `from` to `to`, starting with the bytes already read; bytes behind its end stay in
// `buffered` (a pipelined request). Chunked bodies pass unchanged.
asio::awaitable<HttpProxySession::BodyResult> HttpProxySession::forwardBody(Stream& from,
                                                                            std::vector<uint8_t>& buffered, Stream& to,
                                                                            http::BodyFraming body,
                                                                            std::atomic<uint64_t>& counted) {
    http::ChunkedScanner chunks;
    uint64_t remaining = body.length;
    error_code ec;
    while (body.kind != BodyKind::None && !_closed) {
        if (buffered.empty()) {
            buffered.resize(relayBuffer);
            std::size_t size = co_await from.readSome(asio::buffer(buffered), ec);
            buffered.resize(ec ? 0 : size);
            if (ec) {
                co_return body.kind == BodyKind::UntilClose&& ec == asio::error::eof ? BodyResult::Complete
                                                                                     : BodyResult::Ended;
            }
            extendDeadline();
        }
        std::size_t take = buffered.size();
        if (body.kind == BodyKind::Length) {
            take = static_cast<std::size_t>(std::min<uint64_t>(take, remaining));
            remaining -= take;
        } else if (body.kind == BodyKind::Chunked) {
            take = chunks.scan(buffered);
            if (chunks.failed()) {
                _context.logger.debug("http ", _peer, " -> ", _route, ": malformed chunked body");
                co_return BodyResult::Malformed;
            }
        }
        TrafficCounters::add(counted, take);
        co_await to.writeAll(asio::buffer(buffered.data(), take), ec);
        buffered.erase(buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t>(take));
        if (ec) {
            co_return BodyResult::Ended;
        }
        if ((body.kind == BodyKind::Length && remaining == 0) || (body.kind == BodyKind::Chunked && chunks.done())) {
            break;
        }
    }
    co_return _closed ? BodyResult::Ended : BodyResult::Complete;
}

asio::awaitable<void> HttpProxySession::answer(int status) {
    std::string text = http::errorResponse(status);
    error_code ec;
    co_await _client.writeAll(asio::buffer(text), ec);
}

} // namespace veskel
