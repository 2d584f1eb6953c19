// The `fallback` group: tries its members in order, skipping members whose last health check failed while another
// member is healthy. Each member is checked at start and every check interval by a real connection through it.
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

// What a health check asks through a member: a small HTTP request whose answer must begin within `limit`.
struct HealthProbe {
    Target target{"www.gstatic.com", 80};
    std::string request = "HEAD /generate_204 HTTP/1.1\r\nHost: www.gstatic.com\r\nConnection: close\r\n\r\n";
    std::chrono::milliseconds limit{5000};
};

class FallbackGroup : public Outbound, public std::enable_shared_from_this<FallbackGroup> {
public:
    enum class Health { Unchecked, Healthy, Failed };

    FallbackGroup(std::string name, std::vector<std::shared_ptr<Outbound>> members, std::chrono::seconds interval,
                  asio::io_context& io, Logger& logger, HealthProbe probe = {});
    ~FallbackGroup() override;

    // Starts the periodic health checks, the first one at once.
    void start();

    const std::string& name() const override { return _name; }
    asio::awaitable<std::unique_ptr<Stream>> connect(const Target& target, error_code& ec) override;
    asio::awaitable<std::unique_ptr<PacketChannel>> openUdp(error_code& ec) override;

    // Checks every member once and records the results.
    asio::awaitable<void> checkAll();
    Health health(std::size_t member) const { return _health.at(member); }

private:
    asio::awaitable<bool> _probe(Outbound& member);
    // Indices of the members to try, in order.
    std::vector<std::size_t> _candidates() const;

    std::string _name;
    std::vector<std::shared_ptr<Outbound>> _members;
    std::vector<Health> _health;
    std::chrono::seconds _interval;
    asio::io_context& _io;
    Logger& _logger;
    HealthProbe _probeSpec;
    std::shared_ptr<asio::steady_timer> _timer;
};

} // namespace veskel
