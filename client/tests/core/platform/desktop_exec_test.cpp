// The program files of a desktop entry: its Exec line's quoting, escapes and field codes, TryExec, the PATH lookup
// of bare names, symbolic links, and files that are missing or not executable.
#include <QtTest>

#include "core/platform/desktop_exec.h"
#include "support/test_main.h"

class DesktopExecTest : public QObject {
    Q_OBJECT

    QTemporaryDir _root;
    QString _canonicalRoot;

    // "@" stands for the test's folder.
    QString at(QString text) const { return text.replace(u'@', _canonicalRoot); }

    void makeFile(const QString& path, bool executable) {
        QDir().mkpath(QFileInfo(at(path)).absolutePath());
        QFile file(at(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) {
            permissions |= QFile::ExeOwner;
        }
        QVERIFY(file.setPermissions(permissions));
    }

private slots:
    void initTestCase() {
        QVERIFY(_root.isValid());
        _canonicalRoot = QFileInfo(_root.path()).canonicalFilePath();
        for (const char* program : {"@/bin/editor", "@/bin/launcher", "@/a/tool", "@/b/tool", "@/My Apps/tool",
                                    "@/bin/100%tool", "@/lib/real", "@/odd \"name\"/run"}) {
            makeFile(QString::fromUtf8(program), true);
        }
        makeFile(QStringLiteral("@/bin/readme"), false);
        QDir().mkpath(at(QStringLiteral("@/bin/folder")));
        QVERIFY(QFile::link(at(QStringLiteral("@/lib/real")), at(QStringLiteral("@/bin/link"))));
    }

    void executablesOfEntries_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("tryExec");
        QTest::addColumn<QStringList>("expected");
        const auto row = [](const char* name, const char* exec, const char* tryExec,
                            std::initializer_list<const char*> expected) {
            QStringList files;
            for (const char* file : expected) {
                files.append(QString::fromUtf8(file));
            }
            QTest::newRow(name) << QString::fromUtf8(exec) << QString::fromUtf8(tryExec) << files;
        };
        row("absolute, field code after it", "@/bin/editor %U", "", {"@/bin/editor"});
        row("bare name on PATH", "editor --new-window %u", "", {"@/bin/editor"});
        row("the first PATH folder wins", "tool", "", {"@/a/tool"});
        row("quoted path with spaces", "\"@/My Apps/tool\" --flag %F", "", {"@/My Apps/tool"});
        row("escaped space inside quotes", "\"@/My\\sApps/tool\"", "", {"@/My Apps/tool"});
        row("escaped space outside quotes parts words", "@/My\\sApps/tool", "", {});
        row("escaped quotes inside quotes", "\"@/odd \\\\\"name\\\\\"/run\" %f", "", {"@/odd \"name\"/run"});
        row("%% is a per cent sign", "@/bin/100%%tool %i", "", {"@/bin/100%tool"});
        row("%% is a per cent sign inside quotes too", "\"@/bin/100%%tool\" %i", "", {"@/bin/100%tool"});
        row("field codes glued to the word", "@/bin/editor%k", "", {"@/bin/editor"});
        row("env and its assignments skipped", "env LANG=C GDK_BACKEND=x11 editor %f", "", {"@/bin/editor"});
        row("TryExec then Exec", "@/bin/editor %U", "launcher", {"@/bin/launcher", "@/bin/editor"});
        row("the same file once", "editor", "@/bin/editor", {"@/bin/editor"});
        row("symbolic link followed", "@/bin/link", "", {"@/lib/real"});
        row("missing program skipped", "@/bin/gone %U", "", {});
        row("missing on PATH skipped", "gone", "also-gone", {});
        row("missing TryExec, Exec kept", "editor", "gone", {"@/bin/editor"});
        row("not executable skipped", "@/bin/readme", "", {});
        row("a folder is no program", "@/bin/folder", "", {});
        row("relative path with a slash skipped", "bin/editor", "", {});
        row("nothing but field codes", "%U %f", "", {});
        row("empty", "", "", {});
    }

    void executablesOfEntries() {
        QFETCH(QString, exec);
        QFETCH(QString, tryExec);
        QFETCH(QStringList, expected);
        const QStringList path{at(QStringLiteral("@/bin")), at(QStringLiteral("@/a")), at(QStringLiteral("@/b")),
                               at(QStringLiteral("@/none"))};
        QStringList wanted;
        for (const QString& file : expected) {
            wanted.append(at(file));
        }
        QCOMPARE(platform::desktopEntryExecutables(at(exec), at(tryExec), path), wanted);
    }
};

QUORINE_TEST_MAIN(DesktopExecTest)
#include "desktop_exec_test.moc"
