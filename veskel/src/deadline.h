// Runs an action (usually closing a socket) when a time limit passes before the Deadline is destroyed.
// Declare it after the objects the action touches, so it is destroyed, and disarmed, first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace veskel {

class Deadline {
public:
    Deadline(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::duration limit,
             std::function<void()> onExpiry)
        : _timer(executor, limit), _armed(std::make_shared<bool>(true)) {
        _timer.async_wait([armed = _armed, onExpiry = std::move(onExpiry)](const boost::system::error_code& ec) {
            if (!ec && *armed) {
                onExpiry();
            }
        });
    }
    ~Deadline() {
        *_armed = false;
        _timer.cancel();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    boost::asio::steady_timer _timer;
    std::shared_ptr<bool> _armed;
};

} // namespace veskel
