// The program files behind a desktop entry (Linux): what its Exec line starts and what its TryExec names, as
// absolute paths of existing executable files. Pure functions over the file system; any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The program word of an Exec value: the entry's escapes (\s, \n, \t, \r, \\) and its quoting undone, field codes
// (%f, %U, ...) removed and "%%" read as "%"; a leading "env" and its VAR=value words are skipped. Empty when the
// value names no program.
QString execProgram(const QString& exec);

// The executables of a desktop entry: TryExec's and Exec's program, each resolved on `pathFolders` when it is a bare
// name, symbolic links followed (a running program is known by its real file), missing or non-executable files
// skipped, duplicates once.
QStringList desktopEntryExecutables(const QString& exec, const QString& tryExec, const QStringList& pathFolders);

} // namespace platform
