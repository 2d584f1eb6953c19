// Plain DNS messages (RFC 1035): a query for one name and type, and the addresses of its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace veskel {

enum class DnsType : uint16_t { A = 1, Aaaa = 28 };

// nullopt when the name cannot be encoded (empty label, label over 63 bytes, name over 253 bytes).
std::optional<std::vector<uint8_t>> encodeDnsQuery(uint16_t id, std::string_view name, DnsType type);

struct DnsAnswer {
    uint16_t id = 0;
    bool truncated = false;
    uint8_t responseCode = 0;
    std::vector<boost::asio::ip::address> addresses; // of the asked type only
    uint32_t ttlSeconds = 0;                         // the smallest TTL among them
};

// nullopt when the message is not a well-formed response.
std::optional<DnsAnswer> parseDnsAnswer(std::span<const uint8_t> message, DnsType type);

} // namespace veskel
