#include "outbound/opening_stream.h"

#include <cstring>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veskel {

OpeningStream::OpeningStream(const asio::any_io_executor& executor, std::unique_ptr<Stream> inner,
                             std::vector<uint8_t> opening, std::chrono::milliseconds loneOpeningDelay,
                             std::function<void()> onFirstData)
    : _inner(std::move(inner)), _opening(std::move(opening)), _loneOpening(executor),
      _loneOpeningDelay(loneOpeningDelay), _onFirstData(std::move(onFirstData)) {}

asio::awaitable<std::size_t> OpeningStream::readSome(asio::mutable_buffer buffer, error_code& ec) {
    co_await _openBeforeReading(ec);
    if (ec) {
        co_return 0;
    }
    std::size_t count = co_await _inner->readSome(buffer, ec);
    if (!ec && _onFirstData) {
        std::exchange(_onFirstData, {})();
    }
    co_return count;
}

asio::awaitable<void> OpeningStream::waitReadable(error_code& ec) {
    co_await _openBeforeReading(ec);
    if (!ec) {
        co_await _inner->waitReadable(ec);
    }
}

asio::awaitable<void> OpeningStream::writeAll(asio::const_buffer buffer, error_code& ec) {
    if (!_openingSent) {
        co_await _sendOpening(buffer, ec);
        co_return;
    }
    co_await _inner->writeAll(buffer, ec);
}

asio::awaitable<void> OpeningStream::shutdownWrite(error_code& ec) {
    if (!_openingSent) {
        co_await _sendOpening({}, ec);
        if (ec) {
            co_return;
        }
    }
    co_await _inner->shutdownWrite(ec);
}

void OpeningStream::close() noexcept {
    _openingSent = true; // nothing more goes out
    _loneOpening.cancel();
    _inner->close();
}

asio::awaitable<void> OpeningStream::_openBeforeReading(error_code& ec) {
    ec = {};
    if (_openingSent) {
        co_return;
    }
    // Local data that comes meanwhile takes the opening along (writeAll cancels the wait).
    _loneOpening.expires_after(_loneOpeningDelay);
    error_code ignored;
    co_await _loneOpening.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!_openingSent) {
        co_await _sendOpening({}, ec);
    }
}

// The opening and `data` in one buffer, so one write (one TLS record, one WebSocket frame) carries both. The flag
// is set before the first suspension, so a concurrent writer cannot put its data ahead of the opening.
asio::awaitable<void> OpeningStream::_sendOpening(asio::const_buffer data, error_code& ec) {
    _openingSent = true;
    _loneOpening.cancel();
    std::vector<uint8_t> bytes = std::move(_opening);
    _opening = {};
    std::size_t openingSize = bytes.size();
    bytes.resize(openingSize + data.size());
    if (data.size() > 0) {
        std::memcpy(bytes.data() + openingSize, data.data(), data.size());
    }
    co_await _inner->writeAll(asio::buffer(bytes), ec);
}

} // namespace veskel
