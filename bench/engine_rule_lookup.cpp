// IP rule lookup against a 10,692-block list: the router's merged sorted ranges beside a naive per-entry prefix
// comparison, on the same addresses in the same run (target: median <= 200 ns per lookup).
#include <iomanip>
#include <iostream>
#include <random>

#include "engine_bench_util.h"
#include "proto/config.h"
#include "proto/text_util.h"
#include "router.h"

using namespace enginebench;
namespace asio = boost::asio;

namespace {

// Size of the generated list; makeBlocks keeps adding blocks until it holds exactly this many, and
// any duplicates count toward it.
constexpr std::size_t blockCount = 10692;
constexpr std::size_t lookupsPerBatch = 20000;
// Each batch times every address once. The median of the per-batch figures is reported, so one
// slow batch does not move the result.
constexpr int batches = 15;

// A list shaped like a country's address list: mostly IPv4 blocks from /11 to /24, some IPv6 /20 to /48.
std::vector<veskel::IpBlock> makeBlocks(std::mt19937& random) {
    std::vector<veskel::IpBlock> blocks;
    std::uniform_int_distribution<uint32_t> any;
    while (blocks.size() < blockCount) {
        std::string text;
        // Every tenth block is IPv6 (indexes 9, 19, … 10689), which gives 1,069 IPv6 and 9,623
        // IPv4 blocks.
        if (blocks.size() % 10 == 9) {
            uint32_t high = any(random);
            char buffer[64];
            // The random word's high and low 16 bits fill the second and third groups. The prefix
            // is 20 + (0..28), so from /20 to /48.
            std::snprintf(buffer, sizeof buffer, "240e:%x:%x::/%u", high >> 16, high & 0xffff,
                          20 + static_cast<unsigned>(any(random) % 29));
            text = buffer;
        } else {
            uint32_t address = any(random);
            // The prefix is 11 + (0..13), so from /11 to /24. The host bits of the address are
            // left random; naiveContains masks both sides, so they do not change its answer.
            text = asio::ip::address_v4(address).to_string() + "/" + std::to_string(11 + any(random) % 14);
        }
        // Relies on every generated text being accepted by parseIpBlock, since the result is
        // dereferenced directly.
        blocks.push_back(*veskel::parseIpBlock(text));
    }
    return blocks;
}

// Scans the list linearly and returns at the first block whose leading prefixLength bits match. On
// a miss it compares every block of the address's family.
bool naiveContains(const std::vector<veskel::IpBlock>& blocks, const asio::ip::address& address) {
    bool v4 = address.is_v4();
    // An IPv4 address fills the first four bytes of a zeroed 16-byte array, so both families share
    // the same byte-by-byte comparison.
    std::array<uint8_t, 16> bytes{};
    if (v4) {
        auto raw = address.to_v4().to_bytes();
        std::copy(raw.begin(), raw.end(), bytes.begin());
    } else {
        auto raw = address.to_v6().to_bytes();
        std::copy(raw.begin(), raw.end(), bytes.begin());
    }
    for (const auto& block : blocks) {
        // Families never match each other: an IPv4 address is only compared with IPv4 blocks.
        if (block.isV4 != v4) {
            continue;
        }
        int bits = block.prefixLength;
        bool same = true;
        // Consumes the prefix 8 bits per byte and stops once the bits run out or a byte differs.
        // Example /20: bytes 0 and 1 use mask 0xff, byte 2 uses 0xf0 (4 bits), then bits drops to
        // -4 and the loop ends.
        for (int i = 0; i < 16 && bits > 0 && same; ++i, bits -= 8) {
            uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
            same = (bytes[i] & mask) == (block.bytes[i] & mask);
        }
        if (same) {
            return true;
        }
    }
    return false;
}

// Each batch's seconds × 1e9 / address count gives ns per lookup; for example, 20,000 lookups in 3
// ms is 150 ns. hits is reset per batch, so it ends holding the last batch's count.
template <typename Lookup>
double medianNanoseconds(const std::vector<asio::ip::address>& addresses, Lookup lookup, std::size_t& hits) {
    std::vector<double> perLookup;
    for (int batch = 0; batch < batches; ++batch) {
        hits = 0;
        auto start = Clock::now();
        for (const auto& address : addresses) {
            // Counting the hits makes each result feed the agreement check in main.
            hits += lookup(address) ? 1 : 0;
        }
        perLookup.push_back(secondsSince(start) * 1e9 / static_cast<double>(addresses.size()));
    }
    return median(perLookup);
}

} // namespace

int main() {
    // A fixed seed gives the same blocks and addresses on every run.
    std::mt19937 random(20261216);
    std::vector<veskel::IpBlock> blocks = makeBlocks(random);
    // The range set is built once, outside the timed loops.
    veskel::IpRangeSet ranges(blocks);

    // Half the addresses inside a block of the list, half anywhere.
    std::vector<asio::ip::address> addresses;
    std::uniform_int_distribution<uint32_t> any;
    for (std::size_t i = 0; i < lookupsPerBatch; ++i) {
        const auto& block = blocks[any(random) % blocks.size()];
        // Only an even index that lands on an IPv4 block gets an address inside that block.
        // Everything else is a random IPv4 address, so roughly 45% are surely inside, and every
        // address is IPv4.
        if (i % 2 == 0 && block.isV4) {
            // Rebuilds the block's first four bytes as a big-endian 32-bit number.
            uint32_t base = static_cast<uint32_t>(block.bytes[0]) << 24 | block.bytes[1] << 16 | block.bytes[2] << 8 |
                            block.bytes[3];
            // For /24, hostBits is 0xff: the network part of base is kept and the low 8 bits are
            // random. The /32 guard avoids a 32-bit shift, though makeBlocks never produces /32.
            uint32_t hostBits = block.prefixLength == 32 ? 0 : (uint32_t{1} << (32 - block.prefixLength)) - 1;
            addresses.emplace_back(asio::ip::address_v4((base & ~hostBits) | (any(random) & hostBits)));
        } else {
            addresses.emplace_back(asio::ip::address_v4(any(random)));
        }
    }

    std::size_t rangeHits = 0;
    std::size_t naiveHits = 0;
    double rangeNs = medianNanoseconds(
        addresses, [&](const auto& a) { return ranges.contains(a); }, rangeHits);
    double naiveNs = medianNanoseconds(
        addresses, [&](const auto& a) { return naiveContains(blocks, a); }, naiveHits);
    // Only the total hit counts are compared, not each address. On a mismatch it exits with 1 and
    // prints no timings.
    if (rangeHits != naiveHits) {
        std::cerr << "the two lookups disagree: " << rangeHits << " vs " << naiveHits << " hits\n";
        return 1;
    }
    std::cout << std::fixed << std::setprecision(1) << "IP-CIDR lookup, " << blockCount << " blocks, "
              << lookupsPerBatch << " addresses (" << rangeHits << " inside), median of " << batches << " batches\n"
              << "  merged sorted ranges     : " << rangeNs << " ns per lookup (target <= 200)\n"
              << "  naive prefix comparison  : " << naiveNs << " ns per lookup\n"
              << "  ratio naive / ranges     : " << naiveNs / rangeNs << "x\n";
    return 0;
}
