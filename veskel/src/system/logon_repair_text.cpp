// The texts of the logon repair entries, apart from their registration so that both platforms' texts are checked
// on any platform.
#include "system/logon_repair.h"

#include <algorithm>

namespace veskel {

namespace {

template <typename Char> bool isControl(Char c) {
    return (c >= 0 && c < 0x20) || c == 0x7f;
}

} // namespace

std::string logonRepairDesktopEntry(const std::string& program) {
    // Exec holds the program as one quoted argument: inside the quotes ", `, $ and \ go after a backslash and "%" is
    // doubled. The value is then escaped as any string value of a desktop entry: every backslash doubled, tab and
    // line breaks as \t, \n, \r, so that no line break ends the value and starts a key of its own.
    std::string quoted;
    for (const char c : program) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += std::string("\\\\") + c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            if (isControl(c)) {
                return {}; // the format has no way to write it
            }
            quoted += c;
        }
    }
    return "[Desktop Entry]\nType=Application\nName=Quorine proxy repair\nExec=\"" + quoted +
           "\"\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

std::wstring logonRepairCommand(const std::wstring& systemFolder, const std::wstring& library) {
    // Quotes keep spaces inside one argument, but nothing can quote a quote, and rundll32 cuts its argument at the
    // first comma whatever the quotes say.
    auto unsafe = [](const std::wstring& path) {
        return std::ranges::any_of(path, [](wchar_t c) { return c == L'"' || c == L',' || isControl(c); });
    };
    if (unsafe(systemFolder) || unsafe(library)) {
        return {};
    }
    return L"\"" + systemFolder + L"\\rundll32.exe\" \"" + library + L"\",proxy_repair_at_logon";
}

} // namespace veskel
