// Feeds arbitrary bytes to the reader of the system proxy state file; any crash is a bug, and so is a state that
// reads otherwise once written again, or settings written that do not read back as they were.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/system_proxy_state.h"

namespace {

// The input also names settings: name, NUL, value, NUL, and so on; a name given twice is left out.
veskel::desktop::ProxySettings settingsIn(std::string_view text) {
    veskel::desktop::ProxySettings settings;
    while (!text.empty()) {
        const std::size_t nameEnd = text.find('\0');
        const std::string_view name = text.substr(0, nameEnd);
        text.remove_prefix(nameEnd == std::string_view::npos ? text.size() : nameEnd + 1);
        const std::size_t valueEnd = text.find('\0');
        const std::string_view value = text.substr(0, valueEnd);
        text.remove_prefix(valueEnd == std::string_view::npos ? text.size() : valueEnd + 1);
        bool known = false;
        for (const auto& setting : settings) {
            known = known || setting.first == name;
        }
        if (!known) {
            settings.emplace_back(name, value);
        }
    }
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    veskel::desktop::ProxySettings read;
    veskel::desktop::ProxySettings again;
    if (veskel::parseProxyState(text, read) &&
        (!veskel::parseProxyState(veskel::formatProxyState(read), again) || again != read)) {
        __builtin_trap();
    }
    const veskel::desktop::ProxySettings written = settingsIn(text);
    if (!veskel::parseProxyState(veskel::formatProxyState(written), again) || again != written) {
        __builtin_trap();
    }
    return 0;
}
