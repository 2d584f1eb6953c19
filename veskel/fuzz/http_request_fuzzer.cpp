// Feeds arbitrary bytes to the HTTP proxy parsers the way a session does: the request head, the head forwarded in
// its place, a chunked body behind it; and the same bytes as a server's response head. Beyond not crashing, the
// framing must read one way on both sides of the proxy: the forwarded heads, parsed again, frame their bodies as the
// proxy does, never carry Content-Length beside Transfer-Encoding, and a parser that asks for more bytes is waiting
// for a head that can still end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "proto/http_request.h"

using namespace veskel::http;

namespace {

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool sameFraming(const BodyFraming& a, const BodyFraming& b) {
    return a.kind == b.kind && (a.kind != BodyKind::Length || a.length == b.length);
}

int countNamed(const std::vector<HeaderField>& fields, std::string_view name) {
    int count = 0;
    for (const HeaderField& field : fields) {
        count +=
            field.name.size() == name.size() && std::equal(name.begin(), name.end(), field.name.begin(),
                                                           [](char a, char b) { return (a | 0x20) == (b | 0x20); });
    }
    return count;
}

// An LF without its CR before the head's end.
bool bareLfBeforeEnd(std::span<const uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), largestHead));
    text = text.substr(0, text.find("\r\n\r\n"));
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (at == 0 || text[at - 1] != '\r') {
            return true;
        }
    }
    return false;
}

// The same chunked body scanned whole and byte by byte ends at the same place with the same verdict.
void checkChunkedSplits(std::span<const uint8_t> body) {
    ChunkedScanner whole;
    std::size_t taken = whole.scan(body);
    if (taken > body.size()) {
        __builtin_trap();
    }
    ChunkedScanner pieces;
    std::size_t takenInPieces = 0;
    for (std::size_t i = 0; i < body.size() && !pieces.done() && !pieces.failed(); ++i) {
        takenInPieces += pieces.scan(body.subspan(i, 1));
    }
    if (whole.done() != pieces.done() || whole.failed() != pieces.failed() ||
        (whole.done() && taken != takenInPieces)) {
        __builtin_trap();
    }
}

void checkRequest(std::span<const uint8_t> bytes) {
    RequestHead request;
    std::size_t consumed = 0;
    ParseStatus status = parseRequestHead(bytes, request, consumed);
    if (status == ParseStatus::NeedMore && bareLfBeforeEnd(bytes)) {
        __builtin_trap(); // would wait for a head that can never end
    }
    if (status != ParseStatus::Complete) {
        return;
    }
    if (consumed > bytes.size() || consumed > largestHead || request.destination.port == 0) {
        __builtin_trap();
    }
    std::string upstream = encodeUpstreamRequest(request);
    if (!upstream.ends_with("Connection: close\r\n\r\n")) {
        __builtin_trap();
    }
    checkChunkedSplits(bytes.subspan(consumed));
    if (request.connect) {
        return;
    }
    // The forwarded request, read back as a proxy request (its origin form made absolute again), frames its body
    // as the proxy forwards it.
    std::string absolute = request.method + " http://h" + upstream.substr(request.method.size() + 1);
    RequestHead again;
    std::size_t againSize = 0;
    if (absolute.size() < largestHead && request.fields.size() + 2 < mostHeaderFields) {
        if (parseRequestHead(bytesOf(absolute), again, againSize) != ParseStatus::Complete ||
            !sameFraming(again.body, request.body) || again.keepAlive) {
            __builtin_trap();
        }
    }
}

void checkResponse(std::span<const uint8_t> bytes) {
    ResponseHead response;
    std::size_t consumed = 0;
    ParseStatus status = parseResponseHead(bytes, response, consumed);
    if (status == ParseStatus::NeedMore && bareLfBeforeEnd(bytes)) {
        __builtin_trap();
    }
    if (status != ParseStatus::Complete) {
        return;
    }
    BodyFraming body;
    bool readable = responseBody(response, "GET", body);
    for (bool keepAlive : {true, false}) {
        std::string forwarded = encodeClientResponse(response, keepAlive);
        ResponseHead again;
        std::size_t againSize = 0;
        // What the client is sent parses again (unless "Connection: close" pushed it past a bound)...
        if (forwarded.size() > largestHead || response.fields.size() + 1 >= mostHeaderFields) {
            continue;
        }
        if (parseResponseHead(bytesOf(forwarded), again, againSize) != ParseStatus::Complete) {
            __builtin_trap();
        }
        if (!readable) {
            continue; // answered 502 instead
        }
        // ...and tells the client the body's end the proxy relays by, with one framing field only.
        BodyFraming seen;
        if (!responseBody(again, "GET", seen) || !sameFraming(seen, body) ||
            (countNamed(again.fields, "Transfer-Encoding") > 0 && countNamed(again.fields, "Content-Length") > 0)) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> bytes(data, size);
    checkRequest(bytes);
    checkResponse(bytes);
    return 0;
}
