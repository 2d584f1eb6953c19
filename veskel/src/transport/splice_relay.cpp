/*
 * On Linux, data is moved from one TCP socket to another through a kernel pipe using splice, so it
 * never passes through user-space buffers. Each round moves what the source has into the pipe,
 * reports that count through onData, and then drains the pipe into the destination before the next
 * read. A socket that is not ready is awaited through asio. The function returns false without
 * moving anything when no pipe can be made or on other platforms, and true once it has run, with
 * `ec` saying why it stopped.
 */
#include "transport/splice_relay.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace veskel {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

#if defined(__linux__)

namespace {

// This is both the most bytes requested per splice call and the pipe size asked for.
constexpr std::size_t largestMove = 1 << 20;
// The non-blocking flag makes splice return EAGAIN instead of blocking the thread that runs the
// coroutine.
constexpr unsigned moveFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

class Pipe {
public:
    Pipe() {
        // If pipe creation fails, both descriptors are set to -1, so valid() is false and the
        // destructor closes nothing.
        if (::pipe2(_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            _fds[0] = _fds[1] = -1;
            return;
        }
        ::fcntl(_fds[1], F_SETPIPE_SZ, static_cast<int>(largestMove)); // a larger pipe means fewer wake-ups
    }
    ~Pipe() {
        for (int fd : _fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Copying is deleted so that two objects can never close the same descriptors.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool valid() const { return _fds[0] >= 0; }
    int readEnd() const { return _fds[0]; }
    int writeEnd() const { return _fds[1]; }

private:
    int _fds[2];
};

error_code lastError() {
    return {errno, boost::system::system_category()};
}

} // namespace

asio::awaitable<bool> spliceUntilEnd(tcp::socket& from, tcp::socket& to, const std::function<void(std::size_t)>& onData,
                                     error_code& ec) {
    Pipe pipe;
    if (!pipe.valid()) {
        co_return false;
    }
    // The sockets' own descriptors are made non-blocking, so the splice calls on them report
    // EAGAIN rather than wait.
    from.non_blocking(true, ec);
    if (!ec) {
        to.non_blocking(true, ec);
    }
    while (!ec) {
        // The pipe is always drained before the next read, so EAGAIN here means the socket has nothing yet.
        ssize_t moved = ::splice(from.native_handle(), nullptr, pipe.writeEnd(), nullptr, largestMove, moveFlags);
        // Zero bytes from the source means the peer has closed its side, and this is reported as
        // eof.
        if (moved == 0) {
            ec = asio::error::eof;
            break;
        }
        if (moved < 0) {
            if (errno != EAGAIN) {
                ec = lastError();
                break;
            }
            // The coroutine waits until the source is readable, then retries the splice.
            co_await from.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // The count is reported as soon as the bytes enter the pipe, before they have reached the
        // destination.
        onData(static_cast<std::size_t>(moved));
        auto left = static_cast<std::size_t>(moved);
        // The inner loop repeats until every byte placed in the pipe has reached the destination,
        // waiting for writability on EAGAIN.
        while (left > 0 && !ec) {
            ssize_t sent = ::splice(pipe.readEnd(), nullptr, to.native_handle(), nullptr, left, moveFlags);
            if (sent > 0) {
                left -= static_cast<std::size_t>(sent);
            } else if (sent < 0 && errno == EAGAIN) {
                co_await to.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
            } else {
                // A splice that writes nothing without an error is treated as a broken pipe.
                ec = sent < 0 ? lastError() : asio::error::broken_pipe;
            }
        }
    }
    // This returns true on every path after the pipe is made; `ec` is then always set, with eof
    // for an orderly end.
    co_return true;
}

#else

// Without Linux splice, this always reports that it did nothing.
asio::awaitable<bool> spliceUntilEnd(tcp::socket&, tcp::socket&, const std::function<void(std::size_t)>&, error_code&) {
    co_return false;
}

#endif

} // namespace veskel
