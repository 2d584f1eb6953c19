// TLS client over any Stream (OpenSSL with memory BIOs), and the write lock that keeps one writer at a time on an
// inner stream when a reader must also write (TLS alerts and key updates, WebSocket pongs and closes).
// Used from its io_context thread only.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "stream.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;
struct bio_st;
struct x509_store_st;

namespace veskel {

// Lets coroutines of one thread take turns writing to a shared inner stream.
class WriteLock {
public:
    // False once closed; the caller then must not write.
    asio::awaitable<bool> lock();
    void unlock();
    void close() noexcept;

private:
    void _wakeWaiters();

    bool _locked = false;
    bool _closed = false;
    std::optional<asio::steady_timer> _wakeUp;
};

struct TlsOptions {
    std::string serverName;        // SNI and the name the certificate must carry; an IP literal sends no SNI
    bool verifyCertificate = true; // against the system store
    std::vector<std::string> alpn; // offered protocols, in order; empty offers none
};

class Logger;

// The certificates the system trusts, for OpenSSL. On Windows the ROOT and CA stores are copied once per engine
// (hundreds of certificates: most of a second under Wine) into one store every verifying context shares; on Linux
// OpenSSL reads the system's bundle itself.
class SystemTrust {
public:
    explicit SystemTrust(Logger& logger) : _logger(logger) {}
    ~SystemTrust();
    SystemTrust(const SystemTrust&) = delete;
    SystemTrust& operator=(const SystemTrust&) = delete;

    // Makes `context` verify peers against the system's certificates; the first call reads them.
    void applyTo(ssl_ctx_st* context);

private:
    Logger& _logger;
    x509_store_st* _store = nullptr;
};

// A client TLS context shared by the connections of one outbound.
class TlsContext {
public:
    TlsContext(const TlsOptions& options, SystemTrust& trust);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    const TlsOptions& options() const { return _options; }
    ssl_ctx_st* native() const { return _context; }
    // Offers a session kept from an earlier connection, if there is one.
    void resumeSession(ssl_st* ssl) const;

private:
    static int _onNewSession(ssl_st* ssl, ssl_session_st* session);

    TlsOptions _options;
    ssl_ctx_st* _context = nullptr;
    mutable std::mutex _sessionsMutex;
    mutable std::deque<ssl_session_st*> _sessions;
};

class TlsStream : public Stream {
public:
    TlsStream(std::unique_ptr<Stream> inner, std::shared_ptr<const TlsContext> context);
    ~TlsStream() override;

    // Runs the client handshake, verifying the peer unless the context says otherwise. With `holdLastFlight` the
    // client's last handshake message (the TLS 1.3 Finished) waits for the first write or read, so it leaves in
    // the same packet as the first data.
    asio::awaitable<void> handshake(error_code& ec, bool holdLastFlight = false);
    // Whether the handshake resumed a session of an earlier connection.
    bool sessionResumed() const;

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> writeAll(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<void> waitReadable(error_code& ec) override;
    asio::awaitable<void> shutdownWrite(error_code& ec) override;
    void close() noexcept override;

private:
    void _releaseIdleBuffers();
    asio::awaitable<void> _flush(error_code& ec);
    asio::awaitable<void> _receive(error_code& ec);
    std::size_t _readBuffered(asio::mutable_buffer buffer);
    error_code _sslError(int result);

    std::unique_ptr<Stream> _inner;
    std::shared_ptr<const TlsContext> _context;
    ssl_st* _ssl = nullptr;
    bio_st* _incoming = nullptr; // owned by _ssl
    bio_st* _outgoing = nullptr; // owned by _ssl
    WriteLock _writeLock;
    bool _readStopped = false; // a read ended on something other than missing bytes
    bool _closed = false;
};

} // namespace veskel
