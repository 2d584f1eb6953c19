// The desktop's own proxy settings, one implementation per platform (GNOME's GSettings on Linux, WinINet on
// Windows). Only the standard library here, so the Windows file compile-checks without the engine's other headers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veskel::desktop {

// The settings the engine changes, as named texts: enough to put them back exactly.
using ProxySettings = std::vector<std::pair<std::string, std::string>>;

// False when this desktop has no proxy settings the engine knows; nothing is then read or changed.
bool hasProxySettings();
bool readProxySettings(ProxySettings& settings, std::string& error);
bool writeProxySettings(const ProxySettings& settings, std::string& error);
// Sends every protocol to host:port, except local names, loopback and private addresses.
bool pointProxyAt(const std::string& host, uint16_t port, std::string& error);

} // namespace veskel::desktop
