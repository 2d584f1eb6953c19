#include "outbound/spare_pool.h"

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "deadline.h"
#include "transport/tcp_stream.h"

namespace veskel {

namespace {

// Whether the server has closed or reset the connection while it waited (its FIN or RST has arrived).
bool closedByPeer(TcpStream& tcp) {
#if defined(POLLRDHUP)
    pollfd descriptor{tcp.socket().native_handle(), POLLRDHUP, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
    return !tcp.socket().is_open();
#endif
}

} // namespace

SparePool::SparePool(asio::io_context& io, DnsResolver& resolver, ProxyTransport transport,
                     std::shared_ptr<const TlsContext> tlsContext)
    : _io(io), _resolver(resolver), _transport(std::move(transport)), _tlsContext(std::move(tlsContext)) {}

SparePool::~SparePool() {
    for (Spare& spare : _spares) {
        spare.expiry.reset();
        spare.stream->close();
    }
}

std::unique_ptr<Stream> SparePool::take() {
    while (!_spares.empty()) {
        Spare spare = std::move(_spares.front());
        _spares.pop_front();
        spare.expiry.reset();
        bool fresh = std::chrono::steady_clock::now() - spare.born < _lifetime;
        if (fresh && spare.stream && !closedByPeer(*spare.tcp)) {
            ++_taken;
            return std::move(spare.stream);
        }
        if (spare.stream) {
            spare.stream->close();
        }
    }
    return nullptr;
}

std::shared_ptr<void> SparePool::beginUse() {
    ++_unanswered;
    return std::shared_ptr<void>(nullptr, [pool = weak_from_this()](void*) {
        if (auto alive = pool.lock()) {
            --alive->_unanswered;
        }
    });
}

void SparePool::replenish() {
    if (_opening || !_spares.empty() || _unanswered > 0) {
        return;
    }
    _opening = true;
    ++_opened;
    asio::co_spawn(_io, open(weak_from_this(), _io, _resolver, _transport, _tlsContext), asio::detached);
}

// Holds its own copies of what it needs: the pool (and its outbound) may go while the handshakes run.
asio::awaitable<void> SparePool::open(std::weak_ptr<SparePool> pool, asio::io_context& io, DnsResolver& resolver,
                                      ProxyTransport transport, std::shared_ptr<const TlsContext> tlsContext) {
    error_code ec;
    TcpStream* tcp = nullptr;
    std::unique_ptr<Stream> stream = co_await openProxyTransport(io, resolver, transport, tlsContext, ec, false, &tcp);
    auto self = pool.lock();
    if (!self) {
        if (stream) {
            stream->close();
        }
        co_return;
    }
    self->_opening = false;
    if (stream) {
        self->_add(std::move(stream), tcp);
    }
}

void SparePool::_add(std::unique_ptr<Stream> stream, TcpStream* tcp) {
    Spare spare;
    spare.tcp = tcp;
    spare.born = std::chrono::steady_clock::now();
    Stream* raw = stream.get();
    spare.stream = std::move(stream);
    // An unused spare is closed when its time is up, so the server is not kept waiting; it is not replaced.
    spare.expiry = std::make_unique<Deadline>(_io.get_executor(), _lifetime, [raw]() noexcept { raw->close(); });
    _spares.push_back(std::move(spare));
}

} // namespace veskel
