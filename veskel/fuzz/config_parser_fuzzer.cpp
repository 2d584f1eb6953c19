// Feeds arbitrary text to the configuration parser; any crash, hang or sanitizer report is a bug, and so is a
// parsed configuration that breaks the promises the engine relies on.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "proto/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    veskel::ConfigParseResult result = veskel::parseConfig(text);
    if (result.config.has_value() != result.errors.empty()) {
        __builtin_trap();
    }
    if (!result.config) {
        return 0;
    }
    std::set<std::string> names;
    for (const auto& proxy : result.config->proxies) {
        names.insert(proxy.name);
    }
    for (const auto& group : result.config->groups) {
        names.insert(group.name);
    }
    for (const auto& rule : result.config->rules) {
        if (!names.contains(rule.target)) {
            __builtin_trap(); // every rule must name something that exists
        }
        for (const auto& block : rule.blocks) {
            if (block.prefixLength > (block.isV4 ? 32 : 128)) {
                __builtin_trap();
            }
        }
        bool byProgram = rule.kind == veskel::RuleKind::ProcessPath || rule.kind == veskel::RuleKind::ProcessName;
        bool byDomain = rule.kind == veskel::RuleKind::DomainSuffix || rule.kind == veskel::RuleKind::DomainKeyword;
        if ((byProgram || byDomain || rule.kind == veskel::RuleKind::Final) && !rule.blocks.empty()) {
            __builtin_trap(); // only IP-CIDR rules carry address blocks
        }
        if (rule.kind == veskel::RuleKind::Final && !rule.value.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
