#include "autostart.h"

#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/quorine.desktop");
}

// The program as one quoted argument of Exec, or nothing (with `error`) when the entry cannot carry it. Inside quotes
// the desktop entry format reserves ", `, $ and \, each written after a backslash; "%" starts a field code even
// there. The value is then escaped as any string value: every backslash doubled, and a line break, carriage return
// or tab written as \n, \r or \t, so that none can end the line and start a key of its own. A string value has no
// escape for any other control character: such a path is refused.
std::optional<QString> quotedArgument(const QString& program, std::string& error) {
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    QString value;
    for (const QChar c : quoted) {
        if (c == u'\\') {
            value += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            value += QStringLiteral("\\n");
        } else if (c == u'\r') {
            value += QStringLiteral("\\r");
        } else if (c == u'\t') {
            value += QStringLiteral("\\t");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            error = "the program's path holds a control character (U+" +
                    QString::number(c.unicode(), 16).rightJustified(4, u'0').toUpper().toStdString() +
                    "), which an autostart entry cannot hold";
            return std::nullopt;
        } else {
            value += c;
        }
    }
    return u'"' + value + u'"';
}

bool switchedOff(const QString& line) {
    return line == u"Hidden=true" || line == u"X-GNOME-Autostart-enabled=false";
}

} // namespace

namespace Autostart {

bool isRegistered() {
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    bool runsSomething = false;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (switchedOff(trimmed)) {
            return false;
        }
        runsSomething = runsSomething || (trimmed.startsWith(u"Exec=") && trimmed.size() > 5);
    }
    return runsSomething;
}

bool setRegistered(bool on, const std::filesystem::path& program, std::string& error) {
    const QString path = entryPath();
    if (!on) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            error = "cannot remove " + path.toStdString();
            return false;
        }
        return true;
    }
    const std::optional<QString> exec = quotedArgument(QString::fromStdString(program.string()), error);
    if (!exec) {
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = "cannot create the folder of " + path.toStdString();
        return false;
    }
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quorine\nExec=") + *exec + u' ' +
                         QLatin1String(hiddenOption) +
                         QStringLiteral("\nIcon=quorine\nTerminal=false\nNoDisplay=true\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly) || entry.write(text.toUtf8()) < 0 || !entry.commit()) {
        error = "cannot write " + path.toStdString() + ": " + entry.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace Autostart
