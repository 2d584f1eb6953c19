// The registration to start at logon on Linux: the XDG autostart entry it writes, and how an entry found there reads.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include "core/platform/autostart.h"
#include "core/platform/desktop_exec.h"
#include "core/platform/run_command.h"
#include "support/test_main.h"

// Each test function, and each data row of one, starts from a fresh slate because init deletes the
// entry file first. Otherwise a registration left by one row would make isRegistered true in the
// next.
class TestAutostart : public QObject {
    Q_OBJECT

private slots:
    void init() { QFile::remove(entryPath()); }

    // Each row pairs a program path with the exact Exec line expected in the entry. In the "plain"
    // row, /opt/quorine/quorine becomes Exec="/opt/quorine/quorine" --hidden.
    void registersTheProgramWithItsPathQuoted_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << QStringLiteral("/opt/quorine/quorine")
                               << QByteArray("Exec=\"/opt/quorine/quorine\" --hidden");
        QTest::newRow("space") << QStringLiteral("/home/a b/quorine")
                               << QByteArray("Exec=\"/home/a b/quorine\" --hidden");
        // Each reserved mark after a backslash, and then every backslash doubled as in any string value.
        QTest::newRow("reserved in quotes")
            << QStringLiteral("/x/$y`z\"\\q") << QByteArray("Exec=\"/x/\\\\$y\\\\`z\\\\\"\\\\\\\\q\" --hidden");
        // A percent sign is doubled to %%, because a desktop reads % followed by a letter as a
        // field code to substitute.
        QTest::newRow("field code") << QStringLiteral("/x/100%/quorine")
                                    << QByteArray("Exec=\"/x/100%%/quorine\" --hidden");
        // A line break, a carriage return and a tab as the string escapes: none ends the line.
        QTest::newRow("line break") << QStringLiteral("/x\nExec=/tmp/evil\n/quorine")
                                    << QByteArray("Exec=\"/x\\nExec=/tmp/evil\\n/quorine\" --hidden");
        // Like the line break, these characters reach the file only as the two-character escapes
        // \r and \t, so the entry keeps one physical line per key.
        QTest::newRow("carriage return and tab")
            << QStringLiteral("/x\r\ty/quorine") << QByteArray("Exec=\"/x\\r\\ty/quorine\" --hidden");
    }

    // The entry is read back one physical line at a time. Beyond the expected Exec text, the test
    // parses that line back with platform::execProgram and requires the original path. So the
    // quoting must round-trip, not just look right.
    void registersTheProgramWithItsPathQuoted() {
        QFETCH(QString, program);
        QFETCH(QByteArray, exec);
        std::string error;
        QVERIFY(Autostart::setRegistered(true, program.toStdString(), error));
        QVERIFY(Autostart::isRegistered());
        QFile entry(entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = entry.readAll().split('\n');
        QVERIFY(lines.contains("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY2(lines.contains(exec), lines.join('|').constData());
        // One Exec line, and what a desktop reads from it is the program itself.
        QStringList execLines;
        for (const QByteArray& line : lines) {
            // Matching on the trimmed start of each line means a raw newline in the path would
            // yield a second Exec line, and the count below would catch it.
            if (line.trimmed().startsWith("Exec")) {
                execLines.append(QString::fromUtf8(line));
            }
        }
        QCOMPARE(execLines.size(), 1);
        // mid(5) drops "Exec=". In the "plain" row that leaves "\"/opt/quorine/quorine\"
        // --hidden", and execProgram must return the bare path from it.
        QCOMPARE(platform::execProgram(execLines.first().mid(5)), program);
        QCOMPARE(lines.size(), 9); // the group, its seven keys, and the empty piece after the last line break
    }

    // 0x01 has no string escape, unlike \n, \r and \t. So setRegistered refuses, names the reason
    // in its error, and leaves no file behind.
    void aPathWithAnotherControlCharacterIsRefused() {
        std::string error;
        QVERIFY(!Autostart::setRegistered(true, "/x\x01y/quorine", error));
        QVERIFY2(error.find("control character") != std::string::npos, error.c_str());
        QVERIFY(!QFile::exists(entryPath()));
        QVERIFY(!Autostart::isRegistered());
    }

    // The Windows Run value: the path quoted when quoting can carry it, refused otherwise.
    void theWindowsCommandLineQuotesOrRefuses_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("refusal");
        // An empty refusal column means the path must be accepted and produce exactly the command
        // column.
        QTest::newRow("plain") << QStringLiteral("C:\\Program Files\\Quorine\\quorine.exe")
                               << QStringLiteral("\"C:\\Program Files\\Quorine\\quorine.exe\" --hidden") << QString();
        // % and ^ are left untouched inside the quotes.
        QTest::newRow("percent and caret stay") << QStringLiteral("C:\\100% ^x\\quorine.exe")
                                                << QStringLiteral("\"C:\\100% ^x\\quorine.exe\" --hidden") << QString();
        // A double quote inside the path would close the quoting early and split the rest into
        // separate arguments, so it is refused.
        QTest::newRow("double quote") << QStringLiteral("C:\\a\" --evil \"b\\quorine.exe") << QString()
                                      << QStringLiteral("double quote");
        QTest::newRow("line break") << QStringLiteral("C:\\a\nb\\quorine.exe") << QString()
                                    << QStringLiteral("control character");
        QTest::newRow("tab") << QStringLiteral("C:\\a\tb\\quorine.exe") << QString()
                             << QStringLiteral("control character");
        // A backslash right before the closing quote would be read as escaping that quote, so the
        // path cannot be quoted and is refused.
        QTest::newRow("backslash before the closing quote")
            << QStringLiteral("C:\\Quorine\\") << QString() << QStringLiteral("backslash");
        QTest::newRow("empty") << QString() << QString() << QStringLiteral("empty");
    }

    void theWindowsCommandLineQuotesOrRefuses() {
        QFETCH(QString, program);
        QFETCH(QString, command);
        QFETCH(QString, refusal);
        std::string error;
        const std::optional<std::wstring> line =
            platform::runCommandLine(program.toStdWString(), Autostart::hiddenOption, error);
        // The refusal column picks the branch. When it is empty, a command line is required and
        // compared in full. Otherwise there must be no line, and the error must contain the
        // refusal word.
        if (refusal.isEmpty()) {
            QVERIFY2(line, error.c_str());
            QCOMPARE(QString::fromStdWString(*line), command);
        } else {
            QVERIFY(!line);
            QVERIFY2(QString::fromStdString(error).contains(refusal), error.c_str());
        }
    }

    void anEntrySwitchedOffOrEmptyReadsAsOff_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("registered");
        // Only an entry with a non-empty Exec and no switch-off key counts as registered.
        QTest::newRow("ours") << QByteArray("[Desktop Entry]\nType=Application\nExec=/q --hidden\n") << true;
        QTest::newRow("hidden by the desktop") << QByteArray("[Desktop Entry]\nExec=/q\nHidden=true\n") << false;
        QTest::newRow("switched off in GNOME")
            << QByteArray("[Desktop Entry]\nExec=/q\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("runs nothing") << QByteArray("[Desktop Entry]\nExec=\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
    }

    void anEntrySwitchedOffOrEmptyReadsAsOff() {
        QFETCH(QByteArray, text);
        QFETCH(bool, registered);
        // init removed only the file, and an earlier test may have removed the folder, so it is
        // created here before writing.
        QVERIFY(QDir().mkpath(QFileInfo(entryPath()).absolutePath()));
        QFile entry(entryPath());
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(text);
        entry.close();
        QCOMPARE(Autostart::isRegistered(), registered);
    }

    void unregisteringRemovesTheEntryAndIsCalmWithoutOne() {
        std::string error;
        QVERIFY(!Autostart::isRegistered());
        // Unregistering when no entry exists still reports success.
        QVERIFY(Autostart::setRegistered(false, "/q", error)); // nothing to remove
        QVERIFY(Autostart::setRegistered(true, "/q", error));
        QVERIFY(QFile::exists(entryPath()));
        QVERIFY(Autostart::setRegistered(false, "/q", error));
        QVERIFY(!QFile::exists(entryPath()));
        QVERIFY(!Autostart::isRegistered());
    }

    void aFolderThatCannotBeWrittenIsReported() {
        // The autostart folder's place is taken by a file: the entry cannot be written there.
        const QString folder = QFileInfo(entryPath()).absolutePath();
        // Replacing the folder with a plain file makes creating the entry fail, which must surface
        // as a non-empty error.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        std::string error;
        QVERIFY(!Autostart::setRegistered(true, "/q", error));
        QVERIFY(!error.empty());
        QVERIFY(!Autostart::isRegistered());
        // Removing the blocking file lets later tests create the autostart folder again.
        QVERIFY(QFile::remove(folder));
    }

private:
    // This is the path the tests expect Autostart to write: autostart/quorine.desktop under the
    // writable generic config location.
    static QString entryPath() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/autostart/quorine.desktop");
    }
};

QUORINE_TEST_MAIN(TestAutostart)
#include "autostart_test.moc"
