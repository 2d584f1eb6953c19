// A tunnel whose protocol opening (the Trojan request, the sealed VMess header) leaves together with the first data
// written, in one write: servers such as trojan-gfw authenticate only what their first read returns, and one write
// saves a packet and a wake-up on both ends. When the local side stays silent (protocols where the server speaks
// first), the opening goes alone after a short wait.
// Used from its io_context thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "stream.h"

namespace veskel {

class OpeningStream : public Stream {
public:
    // `onFirstData` runs once, when the first bytes from the server have been read.
    OpeningStream(const asio::any_io_executor& executor, std::unique_ptr<Stream> inner, std::vector<uint8_t> opening,
                  std::chrono::milliseconds loneOpeningDelay, std::function<void()> onFirstData = {});

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> writeAll(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<void> waitReadable(error_code& ec) override;
    asio::awaitable<void> shutdownWrite(error_code& ec) override;
    void close() noexcept override;

private:
    // Before a read: the server answers nothing until it has the opening.
    asio::awaitable<void> _openBeforeReading(error_code& ec);
    asio::awaitable<void> _sendOpening(asio::const_buffer data, error_code& ec);

    std::unique_ptr<Stream> _inner;
    std::vector<uint8_t> _opening;
    bool _openingSent = false;
    asio::steady_timer _loneOpening;
    std::chrono::milliseconds _loneOpeningDelay;
    std::function<void()> _onFirstData;
};

} // namespace veskel
