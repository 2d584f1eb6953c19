// Writes arbitrary bytes as a program rule's value, escaped as the client escapes values (README "Configuration
// text"), and checks that the configuration parser reads exactly those bytes back: no separator, line break, edge
// space or backslash in a value may cut, trim or change it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "proto/config.h"

namespace {

std::string escaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        const bool edge = i == 0 || i + 1 == value.size();
        if (c == '\\' || c == ',' || c == '=') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (c < 0x20 || c == 0x7f || (edge && c == ' ')) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const std::string text =
        "[Proxy]\nDirect = direct\n\n[Rule]\nPROCESS-PATH, " + escaped(value) + ", Direct\nFINAL, Direct\n";
    const veskel::ConfigParseResult result = veskel::parseConfig(text);
    if (!result.config || result.config->rules.size() != 2 || result.config->rules[0].value != value ||
        result.config->rules[0].kind != veskel::RuleKind::ProcessPath) {
        __builtin_trap();
    }
    return 0;
}
