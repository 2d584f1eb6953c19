// The keys of a desktop entry's text: only the [Desktop Entry] group counts, values are trimmed and kept with their
// escapes, the last of a repeated key wins, and an entry is shown only as a named application that does not hide.
#include <QtTest>

#include "core/platform/desktop_entry.h"
#include "support/test_main.h"

class DesktopEntryTest : public QObject {
    Q_OBJECT

private slots:
    void keysOfTheEntryGroup() {
        const platform::DesktopEntry entry = platform::parseDesktopEntry("# a comment=not a key\r\n"
                                                                         "Name=Before any group\n"
                                                                         "[Desktop Entry]\r\n"
                                                                         "Type = Application\n"
                                                                         "Name=Draft\n"
                                                                         "  Name =  Odd Editor  \r\n"
                                                                         "Icon=odd\n"
                                                                         "Exec=\"/opt/My\\sApps/odd\" %F\n"
                                                                         "TryExec=/opt/My\\sApps/odd\n"
                                                                         "#Exec=commented\n"
                                                                         "=no key\n"
                                                                         "[Desktop Action new]\n"
                                                                         "Name=New Window\n"
                                                                         "Exec=odd --new\n");
        QCOMPARE(entry.name, QStringLiteral("Odd Editor"));
        QCOMPARE(entry.icon, QStringLiteral("odd"));
        QCOMPARE(entry.exec, QStringLiteral("\"/opt/My\\sApps/odd\" %F"));
        QCOMPARE(entry.tryExec, QStringLiteral("/opt/My\\sApps/odd"));
        QVERIFY(entry.shown);
    }

    void whenShown_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("shown");
        QTest::newRow("named application") << QByteArray("[Desktop Entry]\nType=Application\nName=A\n") << true;
        QTest::newRow("no name") << QByteArray("[Desktop Entry]\nType=Application\nName=\n") << false;
        QTest::newRow("a link") << QByteArray("[Desktop Entry]\nType=Link\nName=A\n") << false;
        QTest::newRow("NoDisplay") << QByteArray("[Desktop Entry]\nType=Application\nName=A\nNoDisplay=true\n")
                                   << false;
        QTest::newRow("Hidden") << QByteArray("[Desktop Entry]\nHidden=true\nType=Application\nName=A\n") << false;
        QTest::newRow("NoDisplay=false") << QByteArray("[Desktop Entry]\nType=Application\nName=A\nNoDisplay=false\n")
                                         << true;
        QTest::newRow("keys of another group") << QByteArray("[Other]\nType=Application\nName=A\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void whenShown() {
        QFETCH(QByteArray, text);
        QFETCH(bool, shown);
        QCOMPARE(platform::parseDesktopEntry(std::string_view(text.constData(), std::size_t(text.size()))).shown,
                 shown);
    }
};

QUORINE_TEST_MAIN(DesktopEntryTest)
#include "desktop_entry_test.moc"
