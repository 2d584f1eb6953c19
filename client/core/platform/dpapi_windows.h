// DPAPI protection for the current Windows user (Win32 only, no Qt, so it compile-checks on any host).
#pragma once

#include <optional>
#include <string>

namespace platform {

std::optional<std::string> dpapiProtect(const std::string& plain);
std::optional<std::string> dpapiUnprotect(const std::string& blob);

} // namespace platform
