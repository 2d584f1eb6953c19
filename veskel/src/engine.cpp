#include "engine.h"

#include <algorithm>
#include <sstream>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "deadline.h"
#include "inbound/http_proxy_session.h"
#include "inbound/socks_session.h"
#include "router.h"
#include "system/logger.h"
#include "system/process_lookup.h"
#include "system/program_finder.h"
#include "transport/dns_resolver.h"
#include "transport/tls_stream.h"

namespace veskel {

using asio::ip::tcp;

namespace {

// A session holds two descriptors (client and destination); a few dozen more go to the listener, DNS, warm spares
// and the host program. Past the bound new connections wait in the listen queue instead of failing to accept.
std::size_t defaultSessionBound() {
#if defined(_WIN32)
    return 4096;
#else
    constexpr std::size_t most = 16384;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return most;
    }
    auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    return std::clamp<std::size_t>(descriptors > 128 ? (descriptors - 128) / 2 : 1, 1, most);
#endif
}

} // namespace

std::string unusableReason(const Config& config) {
    if (!config.hasGeneralSection) {
        return "no [General] section, so no listener";
    }
    bool usableProxy = std::any_of(config.proxies.begin(), config.proxies.end(),
                                   [](const ProxyConfig& proxy) { return proxy.unusableReason.empty(); });
    if (!usableProxy) {
        return "no usable proxy in [Proxy]";
    }
    return {};
}

Engine::Engine(Config config, Logger& logger)
    : _io(std::make_unique<asio::io_context>(1)), _config(std::move(config)), _logger(logger),
      _resolver(std::make_unique<DnsResolver>(*_io, _config.general.dnsServers, logger)),
      _router(std::make_unique<Router>(_config.rules, _config.general.routingDomainResolve)),
      _trust(std::make_unique<SystemTrust>(logger)),
      _programs(_router->hasProgramRules() ? std::make_unique<ProgramFinder>(std::make_unique<ProcessLookup>())
                                           : nullptr),
      _sessionContext{*_io, *_router, *_resolver,     _outbounds, logger, std::make_shared<SessionSet>(),
                      {},   _traffic, _programs.get()} {
    // The router keeps its own compiled copy; the thousands of parsed blocks are not needed twice.
    for (RuleConfig& rule : _config.rules) {
        rule.blocks = {};
    }
    _room.emplace(*_io, asio::steady_timer::time_point::max());
    _sessionContext.sessions->onRemoved = [this] {
        _room->cancel();
    };
}

Engine::~Engine() {
    _sessionContext.sessions->onRemoved = nullptr;
    closeEverything();
    _acceptor.reset();
    _room.reset();
    _outbounds.clear();
    // Its threads post to the io_context: they end first.
    _programs.reset();
    // Destroying the io_context destroys the coroutines still suspended in it; they refer to the members above.
    _io.reset();
}

void Engine::setProgramLookup(std::unique_ptr<ProcessLookup> lookup) {
    if (_programs) {
        _programs = std::make_unique<ProgramFinder>(std::move(lookup));
        _sessionContext.programs = _programs.get();
    }
}

StartResult Engine::start(std::string& message) {
    message = unusableReason(_config);
    if (!message.empty()) {
        return StartResult::UnusableConfiguration;
    }
    _outbounds = makeOutbounds(_config, OutboundContext{*_io, *_resolver, _logger, *_trust}, message);
    if (!message.empty()) {
        return StartResult::UnusableConfiguration;
    }
    error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address(_config.general.socksInterface, ec), _config.general.socksPort);
    if (ec) {
        message = "socks-interface is not an address";
        return StartResult::UnusableConfiguration;
    }
    _acceptor.emplace(*_io);
    _acceptor->open(endpoint.protocol(), ec);
#if !defined(_WIN32)
    // Lets a restart bind while old connections linger in TIME_WAIT; a live listener still makes bind fail.
    // (On Windows the same option would let two listeners share the port, so it stays off there.)
    if (!ec) {
        _acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    }
#endif
    if (!ec) {
        _acceptor->bind(endpoint, ec);
    }
    if (!ec) {
        _acceptor->listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        std::ostringstream text;
        text << "cannot listen on " << endpoint << ": " << ec.message();
        message = text.str();
        _acceptor.reset();
        return StartResult::ListenFailed;
    }
    asio::co_spawn(*_io, accept(), asio::detached);
    return StartResult::Started;
}

tcp::endpoint Engine::listenEndpoint() const {
    error_code ec;
    return _acceptor ? _acceptor->local_endpoint(ec) : tcp::endpoint();
}

void Engine::run() {
    _io->run();
}

void Engine::stop() {
    asio::post(*_io, [this] {
        closeEverything();
        _io->stop();
    });
}

void Engine::closeEverything() {
    if (_acceptor) {
        error_code ignored;
        _acceptor->close(ignored);
    }
    if (_room) {
        _room->cancel();
    }
    _sessionContext.sessions->closeAll();
}

asio::awaitable<void> Engine::accept() {
    bool failing = false;
    const std::size_t bound =
        _sessionContext.limits.sessions > 0 ? _sessionContext.limits.sessions : defaultSessionBound();
    while (_acceptor && _acceptor->is_open()) {
        co_await waitForRoom(bound);
        if (!_acceptor || !_acceptor->is_open()) {
            break;
        }
        error_code ec;
        tcp::socket socket = co_await _acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !_acceptor->is_open()) {
            break;
        }
        if (ec) {
            // Out of descriptors and the like: keep serving the open sessions and try again; logged once a run.
            if (!failing) {
                _logger.warning("accept: ", ec.message(), " (retrying every 50 ms)");
            }
            failing = true;
            asio::steady_timer pause(*_io, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        failing = false;
        ++_greeting;
        asio::co_spawn(*_io, serve(std::move(socket)), asio::detached);
    }
}

// Returns once fewer connections are open than the bound allows. Reaching the bound is logged, at most once a
// minute: at the bound every connection that ends lets one in and the bound is reached again.
asio::awaitable<void> Engine::waitForRoom(std::size_t bound) {
    constexpr auto logEvery = std::chrono::minutes(1);
    while (_acceptor && _acceptor->is_open() && _sessionContext.sessions->size() + _greeting >= bound) {
        auto now = std::chrono::steady_clock::now();
        if (!_boundLogged || now - *_boundLogged >= logEvery) {
            _logger.warning("session limit reached: ", bound, " connections open; new ones wait until one ends");
            _boundLogged = now;
        }
        error_code ignored;
        _room->expires_at(asio::steady_timer::time_point::max());
        co_await _room->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// One port, two protocols: the first byte a client sends is SOCKS5's version, or else the start of an HTTP request.
asio::awaitable<void> Engine::serve(tcp::socket socket) {
    constexpr uint8_t socksVersion = 5;
    uint8_t first = 0;
    error_code ec;
    {
        Deadline limit(socket.get_executor(), _sessionContext.limits.handshake, [&socket]() noexcept {
            error_code ignored;
            socket.close(ignored);
        });
        co_await socket.async_receive(asio::buffer(&first, 1), tcp::socket::message_peek,
                                      asio::redirect_error(asio::use_awaitable, ec));
    }
    // From here the connection counts as a session, or is gone.
    --_greeting;
    if (_room) {
        _room->cancel();
    }
    if (ec || !socket.is_open() || !_acceptor || !_acceptor->is_open()) {
        co_return;
    }
    if (first == socksVersion) {
        std::make_shared<SocksSession>(std::move(socket), _sessionContext)->start();
    } else {
        std::make_shared<HttpProxySession>(std::move(socket), _sessionContext)->start();
    }
}

} // namespace veskel
