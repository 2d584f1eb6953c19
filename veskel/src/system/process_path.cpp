/*
 * Helpers behind the lookups. executableOf chains the two steps of a lookup. unmappedEndpoint
 * turns IPv4-mapped IPv6 endpoints back into plain IPv4 ones so that they can be matched against
 * tables kept per family. The path helpers split and compare path text under Windows or POSIX
 * rules, where Windows rules treat '/' as '\' and ignore case.
 */
#include "system/process_lookup.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace veskel {

namespace {

#if defined(_WIN32)
// Empty input gives an empty string without calling the converter; a failed size query (size <= 0)
// also leaves the result empty.
std::wstring wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}
#else
// Only A to Z are folded; bytes outside ASCII, including each byte of a UTF-8 sequence, must match
// exactly.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
#endif

} // namespace

std::string ProcessLookup::executableOf(const boost::asio::ip::tcp::endpoint& client,
                                        const boost::asio::ip::tcp::endpoint& server, LookupBudget budget) {
    FirstLook first = findAmongRecent(client, server, budget);
    // A socket of 0 means the first step settled the answer, found or not; otherwise the same
    // budget carries over to the second step.
    return first.socket == 0 ? first.path : findAnywhere(first, budget);
}

boost::asio::ip::tcp::endpoint unmappedEndpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto& address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return {boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()), endpoint.port()};
    }
    return endpoint;
}

std::string normalisePath(std::string_view path, PathRules rules) {
    std::string out(path);
    if (rules == PathRules::Windows) {
        std::replace(out.begin(), out.end(), '/', '\\');
    }
    return out;
}

std::string_view fileNameOf(std::string_view path, PathRules rules) {
    // For example, C:\app/bin\tool.exe gives tool.exe under Windows rules; under POSIX rules a
    // backslash is part of the name.
    std::size_t slash = rules == PathRules::Windows ? path.find_last_of("/\\") : path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool samePathText(std::string_view a, std::string_view b, PathRules rules) {
    // POSIX paths are equal only when byte-for-byte identical.
    if (rules == PathRules::Posix) {
        return a == b;
    }
    std::string left = normalisePath(a, rules);
    std::string right = normalisePath(b, rules);
#if defined(_WIN32)
    std::wstring wa = wide(left);
    std::wstring wb = wide(right);
    // TRUE makes the ordinal comparison ignore case, after both sides had '/' replaced by '\'.
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
#else
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
#endif
}

} // namespace veskel
