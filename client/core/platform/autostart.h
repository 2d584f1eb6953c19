// Starting the program when the user logs on, hidden in the tray. The registration is read back from where it lives
// (Windows: the value "Quorine" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run; Linux: the XDG autostart
// entry quorine.desktop in the user's configuration folder), so that one removed elsewhere reads as off. UI thread
// only.
#pragma once

#include <filesystem>
#include <string>

namespace Autostart {

// The option that the registration starts the program with: the window stays in the tray.
inline constexpr char hiddenOption[] = "--hidden";

// Whether the program is registered to start at logon.
bool isRegistered();
// Registers `program` (the executable's absolute path) to start at logon with hiddenOption, or removes the
// registration. False, with the reason in `error`, when it could not be written.
bool setRegistered(bool on, const std::filesystem::path& program, std::string& error);

} // namespace Autostart
