// Moves a bulk TCP-to-TCP transfer inside the kernel (Linux splice through a pipe) instead of copying every byte
// through user space; the SOCKS5 relay switches to it once a direct connection turns out to carry bulk data.
#pragma once

#include <functional>
#include <utility> // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace veskel {

// Whether spliceUntilEnd can work on this system.
constexpr bool canSplice() {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

// Moves bytes from `from` to `to` until end of stream (ec = eof) or an error, calling `onData` with the size of
// each read.
// Returns false, having moved nothing, when no pipe could be made (out of descriptors): the caller copies instead.
boost::asio::awaitable<bool> spliceUntilEnd(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
                                            const std::function<void(std::size_t)>& onData, boost::system::error_code& ec);

} // namespace veskel
