// Small text checks and conversions shared by the configuration parser and the router.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/config.h"

namespace veskel {

std::string_view trim(std::string_view text);
std::vector<std::string_view> split(std::string_view text, char separator);
std::string toLower(std::string_view text);

// A decimal number in [minimum, maximum], nothing else.
std::optional<long> parseInteger(std::string_view text, long minimum, long maximum);
std::optional<bool> parseBool(std::string_view text);

// "1.0.1.0/24", "2001:db8::/32"; a bare address is a single host block. Host bits need not be zero.
std::optional<IpBlock> parseIpBlock(std::string_view text);

// 8-4-4-4-12 hexadecimal digits.
bool isUuid(std::string_view text);

// A host name or IP literal that can safely go into a request: printable, no spaces, commas or brackets
// except around an IPv6 literal, at most 255 bytes.
bool isHostText(std::string_view text);

} // namespace veskel
