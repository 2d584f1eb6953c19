/*
 * Small parsing helpers over string views: trimming, splitting, lowercasing, bounded decimal
 * integers, exact booleans, IP blocks with an optional prefix length, the UUID shape and host-name
 * text. All are pure and signal bad input with std::nullopt or false instead of throwing;
 * parseIpBlock builds on parseInteger for its prefix.
 */
#include "proto/text_util.h"

#include <algorithm>
#include <charconv>
#include <cctype>

#include <boost/asio/ip/address.hpp>

namespace veskel {

std::string_view trim(std::string_view text) {
    // Only these four ASCII characters count as space; others such as vertical tab are kept.
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Empty fields are kept: "a,,b" gives "a", "", "b", and "" gives one empty part. The views point
// into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string toLower(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF; case follows the current C locale.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::optional<long> parseInteger(std::string_view text, long minimum, long maximum) {
    long value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars takes no leading space or '+', and stop != end rejects trailing text, so "12x"
    // yields nullopt.
    if (text.empty() || error != std::errc() || stop != end || value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> parseBool(std::string_view text) {
    // Matching is exact and case-sensitive: "True" yields nullopt.
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    return std::nullopt;
}

std::optional<IpBlock> parseIpBlock(std::string_view text) {
    std::string_view addressText = text;
    std::optional<long> prefix;
    if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        addressText = text.substr(0, slash);
        prefix = parseInteger(text.substr(slash + 1), 0, 128);
        if (!prefix) {
            return std::nullopt;
        }
    }
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(addressText), ec);
    if (ec) {
        return std::nullopt;
    }
    IpBlock block;
    block.isV4 = address.is_v4();
    if (block.isV4) {
        auto bytes = address.to_v4().to_bytes();
        // The four IPv4 bytes fill the front of block.bytes.
        std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
    } else {
        // An IPv6 address that carries a nonzero scope id is refused.
        if (address.to_v6().scope_id() != 0) {
            return std::nullopt;
        }
        block.bytes = address.to_v6().to_bytes();
    }
    long maximum = block.isV4 ? 32 : 128;
    if (prefix.value_or(maximum) > maximum) {
        return std::nullopt;
    }
    // With no slash the prefix is the full width, making a single-host block: /32 or /128.
    block.prefixLength = static_cast<uint8_t>(prefix.value_or(maximum));
    return block;
}

bool isUuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Dashes at 8, 13, 18 and 23 split the 36 characters into 8-4-4-4-12; hex digits may be
        // either case.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

bool isHostText(std::string_view text) {
    if (text.empty() || text.size() > 255) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Control bytes, space, DEL and above, and the listed separators all fail.
        return byte > 0x20 && byte < 0x7f && c != ',' && c != '/' && c != '\\' && c != '@' && c != '#' && c != '?';
    });
}

} // namespace veskel
