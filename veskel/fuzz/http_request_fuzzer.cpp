// Feeds arbitrary bytes to the HTTP proxy parsers the way a session does: the request head, the head forwarded in
// its place, a chunked body behind it; and the same bytes as a server's response head.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/http_request.h"

using namespace veskel::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> bytes(data, size);
    RequestHead request;
    std::size_t consumed = 0;
    if (parseRequestHead(bytes, request, consumed) == ParseStatus::Complete) {
        if (consumed > bytes.size() || consumed > largestHead || request.destination.port == 0) {
            __builtin_trap();
        }
        std::string upstream = encodeUpstreamRequest(request);
        if (!upstream.ends_with("Connection: close\r\n\r\n")) {
            __builtin_trap();
        }
        ChunkedScanner chunks;
        auto rest = bytes.subspan(consumed);
        if (chunks.scan(rest) > rest.size()) {
            __builtin_trap();
        }
    }
    ResponseHead response;
    if (parseResponseHead(bytes, response, consumed) == ParseStatus::Complete) {
        BodyFraming body;
        responseBody(response, "GET", body);
        std::string forwarded = encodeClientResponse(response, false);
        ResponseHead again;
        std::size_t againSize = 0;
        std::span<const uint8_t> forwardedBytes(reinterpret_cast<const uint8_t*>(forwarded.data()), forwarded.size());
        // What the client is sent parses again (unless "Connection: close" pushed it past a bound).
        if (forwarded.size() <= largestHead && response.fields.size() < mostHeaderFields &&
            parseResponseHead(forwardedBytes, again, againSize) != ParseStatus::Complete) {
            __builtin_trap();
        }
    }
    return 0;
}
