#include "inbound/relay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "transport/splice_relay.h"
#include "transport/tcp_stream.h"

namespace veskel {

namespace {

constexpr std::size_t firstRelayBuffer = 16 * 1024; // one TLS record
constexpr std::size_t largestRelayBuffer = 64 * 1024;

// Both directions of one tunnel; the last to end closes it.
struct Directions {
    int open = 2;
};

// Copies one direction until end of stream. The buffer is taken when data arrives and given back once the source
// is drained, so thousands of idle connections hold none; it grows while reads keep filling it.
asio::awaitable<void> pump(std::shared_ptr<TunnelOwner> owner, std::shared_ptr<Directions> directions, Stream& from,
                           Stream& to, std::vector<uint8_t> pending, bool upstream, std::atomic<uint64_t>& counted) {
    error_code ec;
    if (!pending.empty()) {
        TrafficCounters::add(counted, pending.size());
        co_await to.writeAll(asio::buffer(pending), ec);
    }
    pending = {}; // its capacity may be a whole read buffer (HTTP reads the request head in 16 kB steps)
    std::size_t bufferSize = firstRelayBuffer;
    std::unique_ptr<uint8_t[]> buffer;
    auto* fromTcp = dynamic_cast<TcpStream*>(&from);
    auto* toTcp = dynamic_cast<TcpStream*>(&to);
    bool spliceable = canSplice() && fromTcp != nullptr && toTcp != nullptr;
    while (!ec && !owner->tunnelClosed()) {
        if (!buffer) {
            co_await from.waitReadable(ec);
            if (ec || owner->tunnelClosed()) {
                break;
            }
            buffer = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
        }
        std::size_t size = co_await from.readSome(asio::buffer(buffer.get(), bufferSize), ec);
        if (ec) {
            break;
        }
        TrafficCounters::add(counted, size);
        co_await to.writeAll(asio::buffer(buffer.get(), size), ec);
        bool full = size == bufferSize;
        if (!full) {
            buffer.reset();
        } else if (bufferSize < largestRelayBuffer) {
            bufferSize *= 4;
            buffer.reset();
        } else if (spliceable && !ec && !owner->tunnelClosed()) {
            // A bulk transfer between two plain TCP sockets: let the kernel move it.
            buffer.reset();
            std::function<void(std::size_t)> countMoved = [&counted](std::size_t moved) {
                TrafficCounters::add(counted, moved);
            };
            if (co_await spliceUntilEnd(fromTcp->socket(), toTcp->socket(), countMoved, ec)) {
                break;
            }
            spliceable = false;
        }
    }
    if (owner->tunnelClosed()) {
        co_return;
    }
    if (ec == asio::error::eof) {
        // Once the other direction has ended too, closing says the same as a second half-close with one packet
        // less (no TLS close_notify or VMess end chunk after the peer has finished).
        if (--directions->open > 0) {
            error_code ignored;
            co_await to.shutdownWrite(ignored);
            co_return; // the other direction may still carry data
        }
    } else {
        owner->tunnelBroken(upstream, ec);
    }
    owner->closeTunnel();
}

} // namespace

asio::awaitable<void> relayTunnel(std::shared_ptr<TunnelOwner> owner, Stream& client, Stream& remote,
                                  std::vector<uint8_t> pending, TrafficCounters& traffic) {
    auto directions = std::make_shared<Directions>();
    asio::co_spawn(co_await asio::this_coro::executor,
                   pump(owner, directions, client, remote, std::move(pending), true, traffic.sent), asio::detached);
    co_await pump(std::move(owner), std::move(directions), remote, client, {}, false, traffic.received);
}

} // namespace veskel
