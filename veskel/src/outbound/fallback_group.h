// The `fallback` group: tries its members in order, skipping members that are down while another member is up.
// A member goes down when a real connection through it fails (that connection moves on to the next member) or when
// its health check fails; the check, at start and every interval, is a handshake with each member's own server, all
// members side by side.
// Used on the engine's io_context thread only; start() must be called once the group is owned by a shared_ptr.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "stream.h"

namespace veskel {

class Logger;

class FallbackGroup : public Outbound, public std::enable_shared_from_this<FallbackGroup> {
public:
    enum class Health { Unchecked, Healthy, Failed };

    FallbackGroup(std::string name, std::vector<std::shared_ptr<Outbound>> members, std::chrono::seconds interval,
                  asio::io_context& io, Logger& logger);
    ~FallbackGroup() override;

    // Starts the periodic health checks, the first one at once.
    void start();

    const std::string& name() const override { return _name; }
    asio::awaitable<std::unique_ptr<Stream>> connect(const Target& target, error_code& ec) override;
    asio::awaitable<std::unique_ptr<PacketChannel>> openUdp(error_code& ec) override;

    // Checks every member once, side by side, and records the results; a member that has not answered when the
    // round's limit passes counts as failed.
    asio::awaitable<void> checkAll();
    void setCheckLimit(std::chrono::milliseconds limit) { _checkLimit = limit; }
    Health health(std::size_t member) const { return _health.at(member); }

private:
    void _markDown(std::size_t member, const error_code& ec);
    // Indices of the members to try, in order.
    std::vector<std::size_t> _candidates() const;

    std::string _name;
    std::vector<std::shared_ptr<Outbound>> _members;
    std::vector<Health> _health;
    std::chrono::seconds _interval;
    std::chrono::milliseconds _checkLimit;
    asio::io_context& _io;
    Logger& _logger;
    std::shared_ptr<asio::steady_timer> _timer;
};

} // namespace veskel
