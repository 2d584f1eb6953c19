// One accepted HTTP proxy client: CONNECT tunnels, and absolute-URI requests forwarded one by one over a kept-alive
// client connection, each routed by the rules to its own upstream connection.
// Lives on the engine's io_context thread; keeps itself alive while work is pending and closes idempotently.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "inbound/relay.h"
#include "inbound/session.h"
#include "proto/http_request.h"
#include "transport/tcp_stream.h"

namespace veskel {

class HttpProxySession : public Session, public TunnelOwner, public std::enable_shared_from_this<HttpProxySession> {
public:
    HttpProxySession(asio::ip::tcp::socket socket, SessionContext& context);
    ~HttpProxySession() override;

    void start();
    void close() override;

    bool tunnelClosed() const override;
    void closeTunnel() override;
    void tunnelBroken(bool upstream, const error_code& ec) override;

private:
    // Waiting for the client, waiting for the destination (a time-out there is answered 504), relaying.
    enum class Phase { Request, Upstream, Relay };
    enum class ReadResult { Complete, Malformed, Ended };
    enum class BodyResult { Complete, Malformed, Ended };

    asio::awaitable<void> run();
    asio::awaitable<void> watch();
    asio::awaitable<ReadResult> readRequest(http::RequestHead& head);
    asio::awaitable<std::unique_ptr<Stream>> openRemote(const Target& target);
    asio::awaitable<void> serveConnect(const http::RequestHead& head);
    asio::awaitable<bool> serveRequest(const http::RequestHead& head);
    asio::awaitable<bool> readResponse(std::vector<uint8_t>& bytes, http::ResponseHead& head);
    asio::awaitable<BodyResult> forwardBody(Stream& from, std::vector<uint8_t>& buffered, Stream& to,
                                            http::BodyFraming body, std::atomic<uint64_t>& counted);
    asio::awaitable<void> answer(int status);
    // A phase that may last as long as the connection lives (the relay, the wait for a next request).
    static constexpr std::chrono::steady_clock::duration noTimeLimit = std::chrono::steady_clock::duration::max();

    void enterPhase(Phase phase, std::chrono::steady_clock::duration limit);
    void extendDeadline();

    SessionContext& _context;
    TcpStream _client;
    std::string _peer;                 // client address:port for the log
    ConnectionProgram _program;        // one per client connection, whatever its requests
    std::vector<uint8_t> _clientBytes; // read from the client and not yet used
    std::unique_ptr<Stream> _remote;
    std::string _route; // "target via outbound" for the log
    asio::steady_timer _timer;
    std::chrono::steady_clock::time_point _deadline;
    std::chrono::steady_clock::duration _phaseLimit{};
    Phase _phase = Phase::Request;
    bool _closed = false;
};

} // namespace veskel
