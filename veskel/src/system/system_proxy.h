// The desktop's proxy settings pointed at the engine's listener while it runs. The user's settings are saved to a
// state file (on disk before anything changes) and put back at stop, or by repairSystemProxy after a run that never
// stopped (process killed, power lost). Thread-safe; at most one engine holds the settings at a time, across
// processes too (a lock file beside the state file, released by the system when its process dies).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace veskel {

// Beside the engine's log: $XDG_STATE_HOME/quorine/system-proxy.state, %LOCALAPPDATA%\Quorine\system-proxy.state.
// Empty when the engine has no private folder; the settings are then never changed.
std::filesystem::path systemProxyStatePath();

// On by default on Windows; on Linux only when VESKEL_SYSTEM_PROXY=1, so tests and developers' desktops are left
// alone.
bool systemProxyWanted();

// Saves the current settings, then points them at host:port. False, with the reason, when nothing was changed.
bool applySystemProxy(const std::string& host, uint16_t port, std::string& message);
// Puts back what applySystemProxy saved and removes the state file; true when there was nothing to put back. A
// state file that cannot be put back is removed and the settings reset to no proxy: false then, with the reason.
bool restoreSystemProxy(std::string& message);

// Reset: the state file could not be put back (damaged, incomplete, a link, someone else's) and the desktop pointed
// at an engine, so it now has no proxy. Such a file is removed whatever the desktop's settings.
enum class RepairResult { NothingToDo, Repaired, Reset, Failed };
// Puts back settings a run that did not stop left saved. Does nothing while an engine of this or another process
// holds them.
RepairResult repairSystemProxy(std::string& message);

} // namespace veskel
