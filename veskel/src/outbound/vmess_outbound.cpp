/*
 * Builds VMess connections over the shared proxy transport. For each connect, a fresh request
 * header with random keys is sealed with the command key and the current time into the opening
 * bytes. These bytes open the tunnel, and the result is wrapped in a VmessStream built from the
 * same header. VmessStream seals writes into body chunks with its ChunkSealer and decodes the
 * server's answer through its ResponseReader. After the first successful write, a deadline runs
 * until the response header decodes. If it fires, it closes the transport and later reads report
 * timed_out. Decoded and receive buffers are freed whenever the stream waits idle.
 */
#include "outbound/vmess_outbound.h"

#include <cstring>
#include <memory>

#include <boost/asio/this_coro.hpp>
#include <openssl/rand.h>

#include "deadline.h"
#include "outbound/spare_pool.h"
#include "transport/tls_stream.h"

namespace veskel {

namespace {

constexpr std::size_t readChunkSize = 64 * 1024;

// Fills any fixed-size byte array from OpenSSL's random generator.
template <typename Array> Array randomArray() {
    Array out{};
    RAND_bytes(out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

// The padding is 0 to 15 bytes, taken from the second random byte modulo 16; for example 0x23,
// which is 35, gives 3 padding bytes. Chunk streaming and masking are always requested.
vmess::RequestHeader newRequestHeader(vmess::Security security, const Target& target) {
    vmess::RequestHeader header;
    header.bodyIv = randomArray<vmess::Key16>();
    header.bodyKey = randomArray<vmess::Key16>();
    auto extra = randomArray<std::array<uint8_t, 2>>();
    header.responseAuth = extra[0];
    header.padding.resize(extra[1] % 16);
    RAND_bytes(header.padding.data(), static_cast<int>(header.padding.size()));
    header.option = vmess::optionChunkStream | vmess::optionChunkMasking;
    header.security = security;
    header.command = vmess::Command::Tcp;
    header.target = target;
    return header;
}

// Empty when the header cannot be encoded, and connect reports that as invalid_argument. The auth
// id mixes the current Unix time in seconds with 4 random bytes, and the seal uses 8 more random
// bytes.
std::vector<uint8_t> openingBytes(const vmess::Key16& cmdKey, const vmess::RequestHeader& request) {
    vmess::Bytes header = vmess::encodeRequestHeader(request);
    if (header.empty()) {
        return {};
    }
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    vmess::Key16 authId =
        vmess::authId(cmdKey, static_cast<uint64_t>(seconds.count()), randomArray<std::array<uint8_t, 4>>());
    return vmess::sealRequestHeader(cmdKey, authId, randomArray<std::array<uint8_t, 8>>(), header);
}

VmessStream::VmessStream(std::unique_ptr<Stream> transport, const vmess::RequestHeader& request,
                         std::chrono::milliseconds responseLimit)
    : _transport(std::move(transport)), _sealer(request.security, request.bodyKey, request.bodyIv, request.option),
      _reader(request), _responseLimit(responseLimit) {}

VmessStream::~VmessStream() = default;

// Refills _data only when everything already decoded has been handed out. ResponseReader decides
// each round: Data gives new plaintext and stops the response deadline, End sets _ended so the
// next round reports eof, Error means the answer failed authentication, and anything else means
// more bytes are needed from the transport.
asio::awaitable<std::size_t> VmessStream::readSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    while (_dataOffset == _data.size()) {
        if (_ended) {
            ec = asio::error::eof;
            co_return 0;
        }
        _dataOffset = 0;
        vmess::ResponseReader::Status status = _reader.next(_data);
        if (status == vmess::ResponseReader::Status::Data) {
            _responseDeadline.reset();
            continue;
        }
        if (status == vmess::ResponseReader::Status::End) {
            _ended = true;
            _data.clear();
            continue;
        }
        if (status == vmess::ResponseReader::Status::Error) {
            ec = asio::error::access_denied; // the answer does not authenticate
            co_return 0;
        }
        // The receive buffer is taken only once the server sends, so an idle connection holds none.
        _releaseIdleBuffers();
        // A 64 KiB chunk is allocated only after the transport is readable, so a connection
        // waiting in idle holds no receive buffer.
        co_await _transport->waitReadable(ec);
        std::size_t count = 0;
        auto received = std::make_unique_for_overwrite<uint8_t[]>(readChunkSize);
        if (!ec) {
            count = co_await _transport->readSome(asio::buffer(received.get(), readChunkSize), ec);
        }
        // When the deadline fired, it closed the transport, and the resulting read error is
        // replaced by timed_out so callers see the real cause.
        if (_timedOut) {
            ec = asio::error::timed_out;
        }
        if (ec) {
            co_return 0;
        }
        _reader.append({received.get(), count});
    }
    // Partial delivery: whatever does not fit in `buffer` stays in _data for the next call.
    std::size_t count = std::min(buffer.size(), _data.size() - _dataOffset);
    std::memcpy(buffer.data(), _data.data() + _dataOffset, count);
    _dataOffset += count;
    co_return count;
}

// An empty write is skipped because sealing it could produce the empty chunk that shutdownWrite
// uses to end the body. The response deadline is armed at most once, after the first successful
// write and only while no response header has arrived.
asio::awaitable<void> VmessStream::writeAll(asio::const_buffer buffer, error_code& ec) {
    ec = {};
    if (buffer.size() == 0) {
        co_return;
    }
    std::vector<uint8_t> sealed; // a buffer per write, so none stays behind while the upload is idle
    _sealer.seal({static_cast<const uint8_t*>(buffer.data()), buffer.size()}, sealed);
    co_await _transport->writeAll(asio::buffer(sealed), ec);
    if (!ec && !_reader.headerReceived() && !_responseDeadline) {
        _armResponseLimit(co_await asio::this_coro::executor);
    }
}

// Returns at once when decoded data, end of stream or undecoded bytes are pending, because
// readSome can make progress without the transport. Otherwise buffers are freed before waiting.
asio::awaitable<void> VmessStream::waitReadable(error_code& ec) {
    ec = {};
    if (_dataOffset < _data.size() || _ended || _reader.hasUndecoded()) {
        co_return;
    }
    _releaseIdleBuffers();
    co_await _transport->waitReadable(ec);
    if (_timedOut) {
        ec = asio::error::timed_out;
    }
}

// The sealed end chunk goes out in a buffer local to this call, like writeAll's.
asio::awaitable<void> VmessStream::shutdownWrite(error_code& ec) {
    std::vector<uint8_t> end;
    _sealer.sealEnd(end);
    co_await _transport->writeAll(asio::buffer(end), ec);
}

// Drops the deadline before closing, so its callback cannot close the transport a second time or
// set _timedOut afterwards.
void VmessStream::close() noexcept {
    _responseDeadline.reset();
    _transport->close();
}

// Assigning an empty vector frees the capacity, which clear() would keep.
void VmessStream::_releaseIdleBuffers() {
    _data = {};
    _dataOffset = 0;
    _reader.releaseIfDrained();
}

// The callback sets _timedOut before closing, so the pending read or wait reports timed_out
// instead of the close's own error.
void VmessStream::_armResponseLimit(const asio::any_io_executor& executor) {
    _responseDeadline = std::make_unique<Deadline>(executor, _responseLimit, [this]() noexcept {
        _timedOut = true;
        _transport->close();
    });
}

// The command key is derived once from the user id and reused for every connection.
VmessOutbound::VmessOutbound(std::string name, ProxyTransport transport, std::shared_ptr<const TlsContext> tlsContext,
                             const VmessSettings& settings, asio::io_context& io, DnsResolver& resolver)
    : _name(std::move(name)), _transport(std::move(transport)), _settings(settings),
      _cmdKey(vmess::commandKey(settings.userId)), _io(io), _resolver(resolver), _tlsContext(std::move(tlsContext)),
      _spares(std::make_shared<SparePool>(io, resolver, _transport, _tlsContext)) {}

// The same header object feeds both openingBytes and VmessStream, so the body keys the server
// receives match the ones the stream seals and reads with.
asio::awaitable<std::unique_ptr<Stream>> VmessOutbound::connect(const Target& target, error_code& ec) {
    vmess::RequestHeader request = newRequestHeader(_settings.security, target);
    std::vector<uint8_t> opening = openingBytes(_cmdKey, request);
    if (opening.empty()) {
        ec = asio::error::invalid_argument;
        co_return nullptr;
    }
    std::unique_ptr<Stream> transport =
        co_await openProxyTunnel(_io, _resolver, _transport, _tlsContext, opening, *_spares, ec);
    if (ec) {
        co_return nullptr;
    }
    co_return std::make_unique<VmessStream>(std::move(transport), request, _settings.responseLimit);
}

// Always fails with operation_not_supported.
asio::awaitable<std::unique_ptr<PacketChannel>> VmessOutbound::openUdp(error_code& ec) {
    ec = asio::error::operation_not_supported;
    co_return nullptr;
}

asio::awaitable<void> VmessOutbound::checkServer(error_code& ec) {
    co_await checkProxyTransport(_io, _resolver, _transport, _tlsContext, ec);
}

} // namespace veskel
