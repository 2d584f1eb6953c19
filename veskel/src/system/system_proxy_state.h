// The text of the state file that keeps the user's proxy settings while an engine holds them: a header line, then
// one setting a line (name, a tab, the value; backslash, tab and line breaks escaped), every line ended by LF.
// Only the standard library, so that a fuzzer builds it alone.
#pragma once

#include <string>
#include <string_view>

#include "system/system_proxy_backend.h"

namespace veskel {

std::string formatProxyState(const desktop::ProxySettings& settings);
// False when `text` is not such a file in full: no header, a line without a tab or its LF (a write cut short), an
// unknown escape, or a name given twice.
bool parseProxyState(std::string_view text, desktop::ProxySettings& settings);

} // namespace veskel
