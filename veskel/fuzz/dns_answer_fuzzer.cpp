// Feeds arbitrary bytes to the DNS answer parser, asking for A and for AAAA: it must never read outside the
// message, loop on compression pointers, or return an address of the other family.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/dns_message.h"

using namespace veskel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> message(data, size);
    for (DnsType type : {DnsType::A, DnsType::Aaaa}) {
        auto answer = parseDnsAnswer(message, type);
        if (!answer) {
            continue;
        }
        for (const auto& address : answer->addresses) {
            if (address.is_v4() != (type == DnsType::A)) {
                __builtin_trap();
            }
        }
        if (answer->addresses.empty() && answer->ttlSeconds != 0) {
            __builtin_trap(); // a TTL without an address would cache nothing for that long
        }
    }
    return 0;
}
