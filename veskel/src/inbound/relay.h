// The relay of an established tunnel, both ways, shared by SOCKS5 CONNECT and HTTP CONNECT sessions.
#pragma once

#include <cstdint>
#include <memory>
#include <utility> // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "inbound/traffic.h"
#include "stream.h"

namespace veskel {

// What a relay needs of the session that owns its two streams.
class TunnelOwner {
public:
    virtual ~TunnelOwner() = default;
    // True once the session was closed (a stop, a time limit): the relay ends without a word.
    virtual bool tunnelClosed() const = 0;
    // Ends the session and with it both streams; idempotent.
    virtual void closeTunnel() = 0;
    // A direction ended by an error rather than end of stream; `upstream` is the client-to-remote one.
    virtual void tunnelBroken(bool upstream, const error_code& ec) = 0;
};

// Relays until the downstream direction ends; the upstream one runs beside it holding `owner`, and `pending` (what
// the client sent behind its request) goes first. A direction holds a buffer only while data passes, so an idle
// tunnel costs none; a bulk transfer between two plain TCP sockets moves inside the kernel where it can (splice).
// The first direction to end is passed on as a half-close, the second closes the tunnel. What passes is added to
// `traffic`, which outlives the relay.
asio::awaitable<void> relayTunnel(std::shared_ptr<TunnelOwner> owner, Stream& client, Stream& remote,
                                  std::vector<uint8_t> pending, TrafficCounters& traffic);

} // namespace veskel
