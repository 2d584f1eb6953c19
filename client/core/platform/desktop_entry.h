// The keys of a desktop entry file's [Desktop Entry] group that the list of installed programs uses (Linux). Pure:
// text in, fields out; the file itself is read by the caller.
#pragma once

#include <string_view>

#include <QString>

namespace platform {

struct DesktopEntry {
    QString name;
    QString icon;
    QString exec;
    QString tryExec;
    bool shown = false; // an application, neither NoDisplay nor Hidden, with a name

    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// The entry in `bytes` (UTF-8): Name, Icon, Exec and TryExec as written (trimmed, escapes left for their reader),
// the last of a repeated key winning; keys of other groups, comments and lines without "=" are ignored.
DesktopEntry parseDesktopEntry(std::string_view bytes);

} // namespace platform
