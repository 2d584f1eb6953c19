/*
 * Reads desktop entry text line by line, tracking whether the current group is [Desktop Entry]. It
 * keeps Name, Icon, Exec and TryExec from that group, along with Type and the two hiding keys,
 * which decide `shown`.
 */
#include "desktop_entry.h"

#include <QStringList>

namespace platform {

DesktopEntry parseDesktopEntry(std::string_view bytes) {
    DesktopEntry entry;
    bool inGroup = false;
    bool application = false;
    bool hidden = false;
    for (const QString& rawLine : QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(u'[')) {
            // Every group header resets the flag, so keys under any other group are skipped until
            // [Desktop Entry] appears again.
            inGroup = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // `equals <= 0` drops lines without "=" and lines with an empty key such as "=x".
        if (!inGroup || equals <= 0 || line.startsWith(u'#')) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == u"Name") {
            entry.name = value;
        } else if (key == u"Icon") {
            entry.icon = value;
        } else if (key == u"Exec") {
            entry.exec = value;
        } else if (key == u"TryExec") {
            entry.tryExec = value;
        } else if (key == u"Type") {
            application = value == u"Application";
        } else if ((key == u"NoDisplay" || key == u"Hidden") && value == u"true") {
            hidden = true;
        }
    }
    // For example, Type=Application, Name=Foo and NoDisplay=false give shown true.
    entry.shown = application && !hidden && !entry.name.isEmpty();
    return entry;
}

} // namespace platform
