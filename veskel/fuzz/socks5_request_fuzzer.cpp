// Feeds arbitrary bytes to the SOCKS5 parsers the way a session does: greeting first, the request after it, and the
// same bytes as a UDP datagram header.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/socks5.h"

using namespace veskel::socks5;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> bytes(data, size);
    Greeting greeting;
    std::size_t consumed = 0;
    if (parseGreeting(bytes, greeting, consumed) == ParseStatus::Complete) {
        if (consumed > bytes.size()) {
            __builtin_trap();
        }
        Request request;
        Reply reply{};
        std::size_t requestSize = 0;
        auto rest = bytes.subspan(consumed);
        if (parseRequest(rest, request, requestSize, reply) == ParseStatus::Complete && requestSize > rest.size()) {
            __builtin_trap();
        }
    }
    UdpHeader header;
    if (parseUdpHeader(bytes, header) == ParseStatus::Complete) {
        if (header.size > bytes.size()) {
            __builtin_trap();
        }
        // Whatever was parsed can be sent back to the client. (Not always in the same form: a name that reads as
        // an address literal is encoded as that address.)
        if (encodeUdpHeader(header.target).empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
