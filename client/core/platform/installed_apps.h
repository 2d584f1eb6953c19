// The applications installed on this computer, as the per-app list shows them. Plain standard types, so that the
// Windows implementation compiles without Qt. Blocking: call it off the UI thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct InstalledApp {
    std::string name;      // what the user knows it by, UTF-8
    std::string id;        // a stable identifier: the desktop entry's id, or the uninstall entry's key
    std::string iconBytes; // the icon file's bytes (PNG, SVG, ICO...), empty when none was found
    // The program files that run as this application, absolute paths in UTF-8: on Linux the desktop entry's Exec
    // and TryExec programs; on Windows the uninstall entry's DisplayIcon program and the .exe files directly in its
    // InstallLocation. Only files that exist.
    std::vector<std::string> executables;
};

// Every installed application with a name, sorted by name. Throws std::runtime_error when the platform offers no
// way to list them.
std::vector<InstalledApp> installedApps();

} // namespace platform
