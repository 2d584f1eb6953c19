#include "autostart.h"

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

// The program as one quoted argument of Exec. Inside quotes the desktop entry format reserves ", `, $ and \, each
// written after a backslash; "%" starts a field code even there. The value is then escaped as any string value,
// which doubles every backslash.
QString quotedArgument(const QString& program) {
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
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
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = "cannot create the folder of " + path.toStdString();
        return false;
    }
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quorine\nExec=") +
                         quotedArgument(QString::fromStdString(program.string())) + u' ' + QLatin1String(hiddenOption) +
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
