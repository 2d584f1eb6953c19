// Runs an action (usually closing a socket) when a time limit passes before the Deadline is destroyed.
// Declare it after the objects the action touches, so it is destroyed, and disarmed, first.
#pragma once

#include <chrono>
#include <memory>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace veskel {

class Deadline {
public:
    // The action runs inside the event loop, where an exception would end the engine: it must be noexcept
    // (close with the error_code overloads).
    template <typename Action>
    Deadline(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::duration limit, Action onExpiry)
        : _timer(executor, limit), _armed(std::make_shared<bool>(true)) {
        static_assert(std::is_nothrow_invocable_v<Action&>, "a deadline action must not throw");
        _timer.async_wait(
            [armed = _armed, onExpiry = std::move(onExpiry)](const boost::system::error_code& ec) mutable {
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
