// The desktop's own proxy settings, one implementation per platform (GNOME's GSettings on Linux, WinINet on
// Windows), and the file operations the saved settings need that differ between them. Only the standard library
// here, so the Windows file compile-checks without the engine's other headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace veskel::desktop {

// The settings the engine changes, as named texts: enough to put them back exactly.
using ProxySettings = std::vector<std::pair<std::string, std::string>>;

// False when this desktop has no proxy settings the engine knows; nothing is then read or changed.
bool hasProxySettings();
bool readProxySettings(ProxySettings& settings, std::string& error);
// Whether `settings` can be put back as they are: every setting the engine changes, once, nothing else, each value
// readable. writeProxySettings writes nothing unless they can.
bool checkProxySettings(const ProxySettings& settings, std::string& error);
bool writeProxySettings(const ProxySettings& settings, std::string& error);
// Sends every protocol to host:port, except local names, loopback and private addresses.
bool pointProxyAt(const std::string& host, uint16_t port, std::string& error);
// Whether `settings` (as read) are what pointProxyAt writes, for any loopback listener: an engine's, not the user's.
bool pointsAtAnEngine(const ProxySettings& settings);
// No proxy: what the desktop has before anyone sets one.
ProxySettings noProxySettings();

// Replaces `path` with `bytes` so that either the old or the new file survives a crash or power cut, and the new
// one is on disk before this returns (file and folder flushed).
bool writeFileDurably(const std::filesystem::path& path, const std::string& bytes, std::string& error);
// The bytes of `path` when it is a regular file of the current user that no link (no reparse point on Windows)
// leads to; false with the reason otherwise, so that nothing another user planted is read as ours.
bool readOwnFile(const std::filesystem::path& path, std::string& bytes, std::string& error);
// Takes `path` as a lock that excludes other processes (and other holders in this one) until releaseLock or the
// end of the process; -1 when someone holds it already or it cannot be opened.
std::intptr_t tryLock(const std::filesystem::path& path);
void releaseLock(std::intptr_t lock);

} // namespace veskel::desktop
