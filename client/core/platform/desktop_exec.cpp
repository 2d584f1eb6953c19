#include "desktop_exec.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {

// The escapes every string value of a desktop entry may hold.
QString unescapedValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case u's':
            out += u' ';
            break;
        case u'n':
            out += u'\n';
            break;
        case u't':
            out += u'\t';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'\\':
            out += u'\\';
            break;
        default:
            // What the Exec quoting reads itself ("\"", "\$" inside quotes) stays for the next step.
            out += c;
            out += next;
        }
    }
    return out;
}

// The words of an Exec line: white space parts them outside double quotes; inside quotes (and, leniently, outside)
// a backslash takes the next character as it is. Field codes are removed and "%%" read as "%" inside quotes too, as
// desktops expand them before they split the line (and as the program's own autostart entry writes "%").
QStringList execWords(const QString& exec) {
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == u'"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == u'\\' && i + 1 < exec.size()) {
            word += exec.at(++i);
            inWord = true;
        } else if (c == u'%' && i + 1 < exec.size()) {
            const QChar code = exec.at(++i);
            if (code == u'%') {
                word += u'%';
                inWord = true;
            }
        } else if (!quoted && c.isSpace()) {
            if (inWord && !word.isEmpty()) {
                words.append(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord && !word.isEmpty()) {
        words.append(word);
    }
    return words;
}

QString resolved(const QString& program, const QStringList& pathFolders) {
    if (program.isEmpty()) {
        return {};
    }
    QString found;
    if (program.contains(u'/')) {
        found = QFileInfo(program).isAbsolute() ? program : QString();
    } else {
        found = QStandardPaths::findExecutable(program, pathFolders);
    }
    const QFileInfo file(found);
    if (found.isEmpty() || !file.isFile() || !file.isExecutable()) {
        return {};
    }
    return file.canonicalFilePath();
}

} // namespace

QString execProgram(const QString& exec) {
    const QStringList words = execWords(unescapedValue(exec));
    qsizetype first = 0;
    if (first < words.size() && QFileInfo(words.at(first)).fileName() == u"env") {
        ++first;
        while (first < words.size() && (words.at(first).contains(u'=') || words.at(first).startsWith(u'-'))) {
            ++first;
        }
    }
    return first < words.size() ? words.at(first) : QString();
}

QStringList desktopEntryExecutables(const QString& exec, const QString& tryExec, const QStringList& pathFolders) {
    QStringList executables;
    for (const QString& program : {unescapedValue(tryExec), execProgram(exec)}) {
        const QString file = resolved(program, pathFolders);
        if (!file.isEmpty() && !executables.contains(file)) {
            executables.append(file);
        }
    }
    return executables;
}

} // namespace platform
