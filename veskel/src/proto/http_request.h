// HTTP/1.x proxy messages as pure functions over bytes: the request head a client sends to the proxy (CONNECT or an
// absolute URI), the response head a server sends back, how long each body is, and the heads forwarded in place of
// them (hop-by-hop fields removed). No I/O, so every function here can be fuzzed directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stream.h"

namespace veskel::http {

// Bounds on what a peer may send before its head is complete.
inline constexpr std::size_t largestHead = 32 * 1024;
inline constexpr std::size_t mostHeaderFields = 100;

enum class ParseStatus { Complete, NeedMore, Malformed };

struct HeaderField {
    std::string name;
    std::string value;
};

enum class BodyKind { None, Length, Chunked, UntilClose };

struct BodyFraming {
    BodyKind kind = BodyKind::None;
    uint64_t length = 0; // for Length
};

struct RequestHead {
    std::string method;
    std::string target; // as sent
    int minorVersion = 1;
    std::vector<HeaderField> fields;

    bool connect = false;   // CONNECT host:port
    Target destination;     // from the URI or the authority; an IPv6 literal without brackets
    std::string path = "/"; // origin form sent upstream: path and query
    BodyFraming body;       // of the request
    bool keepAlive = true;  // the client wants the connection kept after this exchange
    bool expectsContinue = false;
};

struct ResponseHead {
    int minorVersion = 1;
    int status = 0;
    std::string reason;
    std::vector<HeaderField> fields;
};

// `consumed` (the head's size) is set when Complete. Malformed covers a head larger than largestHead, a request
// in origin form (a page talking to the port directly) and any target that is not http:// or host:port for CONNECT.
ParseStatus parseRequestHead(std::span<const uint8_t> bytes, RequestHead& head, std::size_t& consumed);
ParseStatus parseResponseHead(std::span<const uint8_t> bytes, ResponseHead& head, std::size_t& consumed);

// How the body of a response to `requestMethod` ends; Malformed framing yields false.
bool responseBody(const ResponseHead& head, std::string_view requestMethod, BodyFraming& body);

// The request as sent to the server: origin form, hop-by-hop fields dropped, Host present, "Connection: close"
// (each request gets its own upstream connection, routed on its own).
std::string encodeUpstreamRequest(const RequestHead& head);
// The response as sent to the client: hop-by-hop fields dropped, "Connection: close" when `keepAlive` is false.
std::string encodeClientResponse(const ResponseHead& head, bool keepAlive);
// A short answer the proxy gives itself (400, 502, 504, ...), closing the connection.
std::string errorResponse(int status);

// Follows a chunked body (RFC 9112 §7.1) byte by byte, so it can be relayed unchanged and its end found.
class ChunkedScanner {
public:
    // Returns how many of `bytes` belong to the body; stops at its end. After Malformed nothing more is taken.
    std::size_t scan(std::span<const uint8_t> bytes);
    bool done() const { return _state == State::Done; }
    bool failed() const { return _state == State::Failed; }

private:
    enum class State {
        Size,
        Extension,
        SizeLf,
        Data,
        DataCr,
        DataLf,
        TrailerStart,
        Trailer,
        TrailerLf,
        EndLf,
        Done,
        Failed
    };

    State _state = State::Size;
    uint64_t _remaining = 0;
    std::size_t _sizeDigits = 0;
    std::size_t _lineBytes = 0;
};

} // namespace veskel::http
