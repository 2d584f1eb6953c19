/*
 * Runs a TLS client over any inner Stream by passing OpenSSL's records through two memory BIOs
 * instead of a socket. _receive reads one chunk from the inner stream into the incoming BIO,
 * SSL_do_handshake and SSL_read_ex consume it, and _flush drains whatever OpenSSL queued in the
 * outgoing BIO to the inner stream while holding the WriteLock. TlsContext owns the SSL_CTX shared
 * by the connections of one outbound and a bounded session cache: OpenSSL's new-session callback
 * fills it, and each new TlsStream takes one session out. SystemTrust supplies the certificates a
 * verifying context checks against. close marks the stream closed, makes every waiting or later
 * flush give up, and closes the inner stream.
 */
#include "transport/tls_stream.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "system/logger.h"
#if defined(_WIN32)
#include "system/windows_trust_store.h"
#endif

namespace veskel {

namespace {

// Bytes asked of the inner stream per _receive; the buffer exists only for that call and is copied
// into the incoming BIO.
constexpr std::size_t readChunkSize = 64 * 1024;
// A memory BIO keeps the largest size it ever held; above this it is replaced by a fresh one once drained.
constexpr std::size_t idleBioCapacity = 4 * 1024;

// With an eof return of -1, an empty BIO reports "retry", so OpenSSL answers SSL_ERROR_WANT_READ
// when the received bytes run out instead of treating it as the end of the stream. On allocation
// failure this returns null, and the callers that replace a BIO keep the old one.
BIO* newMemoryBio() {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio != nullptr) {
        BIO_set_mem_eof_return(bio, -1);
    }
    return bio;
}

// True only when nothing is pending and the buffer once grew past idleBioCapacity: after a drained
// 64 KiB burst, max stays at least 64 KiB, above 4 KiB, so the BIO is swapped for a fresh one.
bool isLargeAndEmpty(BIO* bio) {
    BUF_MEM* memory = nullptr;
    return BIO_ctrl_pending(bio) == 0 && BIO_get_mem_ptr(bio, &memory) > 0 && memory != nullptr &&
           memory->max > idleBioCapacity;
}
// Upper bound on the cache; when it is full, the oldest session is freed to make room for a new
// one.
constexpr std::size_t maxCachedSessions = 64;

// One ex_data slot for the process, made on first use; the static _onNewSession callback uses it
// to find its TlsContext from an SSL.
int contextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// make_address accepts IPv4 and IPv6 text; any parse error means the name is treated as a host
// name.
bool isIpLiteral(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// ALPN wire format: each protocol name prefixed by its length.
std::vector<uint8_t> alpnWireFormat(const std::vector<std::string>& protocols) {
    // Example: {"h2", "http/1.1"} becomes a byte of 2, then "h2", then a byte of 8, then
    // "http/1.1".
    std::vector<uint8_t> out;
    for (const std::string& protocol : protocols) {
        out.push_back(static_cast<uint8_t>(protocol.size()));
        out.insert(out.end(), protocol.begin(), protocol.end());
    }
    return out;
}

} // namespace

// A timer set to the far future serves as a condition variable: cancelling it wakes every waiter,
// and each one checks _locked again, so only the first to resume takes the lock while the rest
// wait again. The timer is made lazily on the first contended lock, using that coroutine's
// executor. Once closed, this returns false even when the lock is free.
asio::awaitable<bool> WriteLock::lock() {
    while (_locked && !_closed) {
        if (!_wakeUp) {
            auto executor = co_await asio::this_coro::executor;
            _wakeUp.emplace(executor, asio::steady_timer::time_point::max());
        }
        error_code ignored;
        co_await _wakeUp->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (_closed) {
        co_return false;
    }
    _locked = true;
    co_return true;
}

// Wakes all waiters, not one; they compete again in lock's loop.
void WriteLock::unlock() {
    _locked = false;
    _wakeWaiters();
}

// Waiters wake, see _closed and return false, and so do all later lock calls.
void WriteLock::close() noexcept {
    _closed = true;
    _wakeWaiters();
}

void WriteLock::_wakeWaiters() {
    if (_wakeUp) {
        _wakeUp->cancel();
    }
}

SystemTrust::~SystemTrust() {
    X509_STORE_free(_store);
}

// On Windows the store is built on the first call only, then handed to each context with set1,
// which gives the context its own reference; this object frees its own in the destructor. Building
// it throws when no store can be created. Elsewhere each context uses OpenSSL's default
// certificate paths.
void SystemTrust::applyTo(SSL_CTX* context) {
#if defined(_WIN32)
    if (_store == nullptr) {
        _store = X509_STORE_new();
        if (_store == nullptr) {
            throw std::runtime_error("cannot create the certificate store");
        }
        int count = addWindowsTrustedCertificates(_store);
        _logger.info("trust store: ", count, " certificates from the system's ROOT and CA stores");
    }
    SSL_CTX_set1_cert_store(context, _store);
#else
    (void)_logger;
    SSL_CTX_set_default_verify_paths(context);
#endif
}

TlsContext::TlsContext(const TlsOptions& options, SystemTrust& trust)
    : _options(options), _context(SSL_CTX_new(TLS_client_method())) {
    if (_context == nullptr) {
        throw std::runtime_error("cannot create TLS context");
    }
    // Offers TLS 1.2 as the oldest version; older servers fail the handshake.
    SSL_CTX_set_min_proto_version(_context, TLS1_2_VERSION);
    // OpenSSL's record buffers are freed while a connection is idle; thousands of held connections stay small.
    SSL_CTX_set_mode(_context, SSL_MODE_RELEASE_BUFFERS);
    // Resumed sessions skip certificate checks and key exchange work on every new connection to the server.
    SSL_CTX_set_session_cache_mode(_context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // Stores this object so the static callback can reach it; each TlsStream holds a shared_ptr to
    // its context, so the context lives as long as any connection that can deliver a session.
    SSL_CTX_set_ex_data(_context, contextIndex(), this);
    SSL_CTX_sess_set_new_cb(_context, &TlsContext::_onNewSession);
    // With SSL_VERIFY_PEER and no callback, a chain that does not verify fails the handshake; the
    // host name to match is set per connection in the TlsStream constructor.
    if (_options.verifyCertificate) {
        trust.applyTo(_context);
        SSL_CTX_set_verify(_context, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(_context, SSL_VERIFY_NONE, nullptr);
    }
    if (!_options.alpn.empty()) {
        std::vector<uint8_t> wire = alpnWireFormat(_options.alpn);
        SSL_CTX_set_alpn_protos(_context, wire.data(), static_cast<unsigned int>(wire.size()));
    }
}

TlsContext::~TlsContext() {
    for (SSL_SESSION* session : _sessions) {
        SSL_SESSION_free(session);
    }
    SSL_CTX_free(_context);
}

// OpenSSL's cache keeps no sessions (NO_INTERNAL_STORE), so this deque is the only store; it is
// touched only under _sessionsMutex. Example: with 64 stored, a 65th evicts and frees the oldest
// before being appended.
int TlsContext::_onNewSession(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
    std::lock_guard lock(self->_sessionsMutex);
    if (self->_sessions.size() == maxCachedSessions) {
        SSL_SESSION_free(self->_sessions.front());
        self->_sessions.pop_front();
    }
    self->_sessions.push_back(session);
    return 1; // the cache owns the session now
}

// SSL_set_session takes its own reference, so freeing the cache's reference afterwards leaves the
// SSL holding the session. A session that is no longer resumable is dropped and the next older one
// is tried; an empty cache leaves a full handshake.
void TlsContext::resumeSession(SSL* ssl) const {
    std::lock_guard lock(_sessionsMutex);
    // TLS 1.3 tickets are meant for one use, so the newest is taken out of the cache.
    while (!_sessions.empty()) {
        SSL_SESSION* session = _sessions.back();
        _sessions.pop_back();
        bool usable = SSL_SESSION_is_resumable(session) == 1;
        if (usable) {
            SSL_set_session(ssl, session);
        }
        SSL_SESSION_free(session);
        if (usable) {
            return;
        }
    }
}

TlsStream::TlsStream(std::unique_ptr<Stream> inner, std::shared_ptr<const TlsContext> context)
    : _inner(std::move(inner)), _context(std::move(context)), _ssl(SSL_new(_context->native())) {
    if (_ssl == nullptr) {
        throw std::runtime_error("cannot create TLS connection");
    }
    // Both BIOs are made before either is attached; BIO_free accepts null, so freeing both covers
    // a failure of either one.
    _incoming = newMemoryBio();
    _outgoing = newMemoryBio();
    if (_incoming == nullptr || _outgoing == nullptr) {
        BIO_free(_incoming);
        BIO_free(_outgoing);
        SSL_free(_ssl);
        throw std::runtime_error("cannot create TLS buffers");
    }
    // From here _ssl owns both BIOs; the raw pointers are kept only to query and replace them.
    SSL_set_bio(_ssl, _incoming, _outgoing);
    SSL_set_connect_state(_ssl);
    // Must come before the first SSL_do_handshake, which is when the ClientHello offers the
    // session.
    _context->resumeSession(_ssl);

    const TlsOptions& options = _context->options();
    // An IP literal sends no SNI and, when verifying, is matched against the certificate's IP
    // addresses; a name is matched as a host name, where a wildcard must be a whole leftmost
    // label. Without verifyCertificate no name is checked.
    if (!options.serverName.empty()) {
        bool ip = isIpLiteral(options.serverName);
        if (!ip) {
            SSL_ctrl(_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(options.serverName.c_str()));
        }
        if (options.verifyCertificate) {
            X509_VERIFY_PARAM* param = SSL_get0_param(_ssl);
            if (ip) {
                X509_VERIFY_PARAM_set1_ip_asc(param, options.serverName.c_str());
            } else {
                X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                X509_VERIFY_PARAM_set1_host(param, options.serverName.c_str(), 0);
            }
        }
    }
}

// SSL_free also frees the two BIOs it owns.
TlsStream::~TlsStream() {
    SSL_free(_ssl);
}

// Each round lets OpenSSL advance, sends what it queued (the ClientHello, later the Finished), and
// reads one more chunk when it wants input. ERR_clear_error keeps _sslError from reporting errors
// of earlier calls. With holdLastFlight, the finished handshake's last message stays in the
// outgoing BIO until a later writeAll, readSome or waitReadable flushes it.
asio::awaitable<void> TlsStream::handshake(error_code& ec, bool holdLastFlight) {
    ec = {};
    for (;;) {
        ERR_clear_error();
        int result = SSL_do_handshake(_ssl);
        if (result == 1 && holdLastFlight) {
            co_return; // writeAll and readSome flush whatever is queued
        }
        co_await _flush(ec);
        if (ec) {
            co_return;
        }
        if (result == 1) {
            co_return;
        }
        if (SSL_get_error(_ssl, result) != SSL_ERROR_WANT_READ) {
            ec = _sslError(result);
            co_return;
        }
        co_await _receive(ec);
        if (ec) {
            co_return;
        }
    }
}

bool TlsStream::sessionResumed() const {
    return SSL_session_reused(_ssl) == 1;
}

// Each round checks _closed, tries to decrypt, sends anything OpenSSL queued meanwhile (which also
// sends a last flight held by handshake), and on success tops the buffer up from records already
// received. A close_notify from the peer becomes eof; WANT_READ reads one more chunk and tries
// again.
asio::awaitable<std::size_t> TlsStream::readSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    for (;;) {
        if (_closed) {
            ec = asio::error::operation_aborted;
            co_return 0;
        }
        ERR_clear_error();
        std::size_t count = 0;
        int result = SSL_read_ex(_ssl, buffer.data(), buffer.size(), &count);
        if (BIO_ctrl_pending(_outgoing) > 0) {
            co_await _flush(ec); // alerts or key-update answers produced while reading
            if (ec) {
                co_return 0;
            }
        }
        if (result == 1) {
            co_return count + _readBuffered(buffer + count);
        }
        int error = SSL_get_error(_ssl, result);
        if (error == SSL_ERROR_ZERO_RETURN) {
            ec = asio::error::eof;
            co_return 0;
        }
        if (error != SSL_ERROR_WANT_READ) {
            ec = _sslError(result);
            co_return 0;
        }
        co_await _receive(ec);
        if (ec) {
            co_return 0;
        }
    }
}

// With a memory BIO as output, OpenSSL encrypts the whole buffer into the outgoing BIO in one
// call, and the flush then sends it. An empty buffer only flushes, which can push a held last
// flight.
asio::awaitable<void> TlsStream::writeAll(asio::const_buffer buffer, error_code& ec) {
    ec = {};
    if (_closed) {
        ec = asio::error::operation_aborted;
        co_return;
    }
    if (buffer.size() > 0) {
        ERR_clear_error();
        std::size_t written = 0;
        int result = SSL_write_ex(_ssl, buffer.data(), buffer.size(), &written);
        if (result != 1) {
            ec = _sslError(result);
            co_return;
        }
    }
    co_await _flush(ec);
}

asio::awaitable<void> TlsStream::waitReadable(error_code& ec) {
    ec = {};
    if (BIO_ctrl_pending(_outgoing) > 0) {
        co_await _flush(ec); // a held last flight: the peer answers nothing without it
        if (ec) {
            co_return;
        }
    }
    // Returns at once when bytes are already decrypted or received, or a read stopped on something
    // other than missing bytes, so the next readSome does not wait on a socket that has nothing
    // more to give.
    if (_readStopped || SSL_pending(_ssl) > 0 || BIO_ctrl_pending(_incoming) > 0) {
        co_return;
    }
    co_await _inner->waitReadable(ec);
}

// SSL_shutdown only queues this side's close_notify; its result is not checked, and the inner
// stream's write side closes only after that alert has been sent.
asio::awaitable<void> TlsStream::shutdownWrite(error_code& ec) {
    ec = {};
    SSL_shutdown(_ssl);
    co_await _flush(ec);
    if (!ec) {
        co_await _inner->shutdownWrite(ec);
    }
}

// Repeated calls do nothing; closing the lock makes pending and later flushes end with
// operation_aborted.
void TlsStream::close() noexcept {
    if (_closed) {
        return;
    }
    _closed = true;
    _writeLock.close();
    _inner->close();
}

// Fills more of the buffer from records already received, so large reads are not cut at every record.
std::size_t TlsStream::_readBuffered(asio::mutable_buffer buffer) {
    std::size_t total = 0;
    // Example: a 64 KiB buffer with four 16 KiB records received; readSome's SSL_read_ex returns
    // the first record and this loop reads the other three. WANT_READ here only means a partial
    // record is left.
    while (buffer.size() > 0 && (SSL_pending(_ssl) > 0 || BIO_ctrl_pending(_incoming) > 0)) {
        std::size_t count = 0;
        int result = SSL_read_ex(_ssl, buffer.data(), buffer.size(), &count);
        if (result != 1) {
            // Whatever stopped it (the peer's close_notify, a bad record) is reported by the next readSome; the
            // record is already taken from the socket, so waitReadable must not wait for more.
            _readStopped = SSL_get_error(_ssl, result) != SSL_ERROR_WANT_READ;
            break;
        }
        total += count;
        buffer += count;
    }
    return total;
}

// Sends everything OpenSSL has queued, one writer at a time, so records never interleave on the wire.
asio::awaitable<void> TlsStream::_flush(error_code& ec) {
    bool locked = co_await _writeLock.lock();
    if (!locked) {
        ec = asio::error::operation_aborted;
        co_return;
    }
    while (!ec && BIO_ctrl_pending(_outgoing) > 0) {
        std::size_t size = BIO_ctrl_pending(_outgoing);
        auto records = std::make_unique_for_overwrite<uint8_t[]>(size);
        int count = BIO_read(_outgoing, records.get(), static_cast<int>(size));
        if (count <= 0) {
            break;
        }
        co_await _inner->writeAll(asio::buffer(records.get(), static_cast<std::size_t>(count)), ec);
    }
    // A drained outgoing BIO that grew past idleBioCapacity is swapped for a small fresh one.
    if (!_closed && isLargeAndEmpty(_outgoing)) {
        if (BIO* fresh = newMemoryBio()) {
            _outgoing = fresh;
            SSL_set0_wbio(_ssl, fresh); // frees the old one
        }
    }
    _writeLock.unlock();
}

// Waits for the peer's bytes before taking a buffer for them, so an idle connection holds none.
asio::awaitable<void> TlsStream::_receive(error_code& ec) {
    _releaseIdleBuffers();
    co_await _inner->waitReadable(ec);
    if (ec) {
        co_return;
    }
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(readChunkSize);
    std::size_t count = co_await _inner->readSome(asio::buffer(buffer.get(), readChunkSize), ec);
    if (!ec && !_closed) {
        BIO_write(_incoming, buffer.get(), static_cast<int>(count));
    }
}

void TlsStream::_releaseIdleBuffers() {
    // Only an empty BIO is replaced, so no received record is lost.
    if (isLargeAndEmpty(_incoming)) {
        if (BIO* fresh = newMemoryBio()) {
            _incoming = fresh;
            SSL_set0_rbio(_ssl, fresh); // frees the old one
        }
    }
}

// The first queued OpenSSL error wins, wrapped in asio's SSL category; without one,
// SSL_ERROR_SYSCALL or SSL_ERROR_SSL becomes stream_truncated and any other case
// connection_aborted.
error_code TlsStream::_sslError(int result) {
    int error = SSL_get_error(_ssl, result);
    unsigned long queued = ERR_get_error();
    if (queued != 0) {
        return {static_cast<int>(queued), asio::error::get_ssl_category()};
    }
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) {
        return asio::ssl::error::stream_truncated;
    }
    return asio::error::connection_aborted;
}

} // namespace veskel
