// A repair that runs at the next logon even if the client never starts again. While the engine has the desktop's
// proxy settings pointed at itself it leaves an entry that the user's next session runs once: on Windows a RunOnce
// value in HKCU that runs veskel.dll's proxy_repair_at_logon through rundll32, on Linux an XDG autostart entry that
// runs veskel-repair, the small program installed beside the engine. Both call proxy_repair, which puts the user's
// settings back and removes the entry. A clean stop removes it too. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace veskel {

// Leaves the entry; false, with the reason, when it cannot (the repair then waits for the client's next start).
bool registerLogonRepair(std::string& error);
// Removes the entry if there is one.
void unregisterLogonRepair();
// Where the entry lives (Linux: the autostart file); for tests and logs.
std::filesystem::path logonRepairEntry();

// The autostart entry that runs `program`; empty when the path holds a control character other than tab, CR and LF
// (the ones a desktop entry can escape).
std::string logonRepairDesktopEntry(const std::string& program);
// The RunOnce command that runs `library`'s repair entry through rundll32 of `systemFolder`; empty when a path holds
// a quote, a comma or a control character, which that command line cannot carry.
std::wstring logonRepairCommand(const std::wstring& systemFolder, const std::wstring& library);

} // namespace veskel
