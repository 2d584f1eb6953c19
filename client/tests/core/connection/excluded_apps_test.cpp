// The marks of the applications left out of acceleration: stored as a list, so that an identifier holding ";" is one
// mark and marks nothing else; the older ";"-joined text still reads; what would not read back as itself is refused.
#include <QtTest>

#include "core/connection/excluded_apps.h"
#include "core/prefs/preferences.h"
#include "core/prefs/shared_preferences_util.h"
#include "support/test_main.h"

// Each test function gets a fresh preferences store inside its own temporary folder, so no row
// sees what another row wrote.
class ExcludedAppsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _folder;
    // The store is rooted at the temporary folder's path and is built anew by init() before every
    // test function and every data row.
    std::unique_ptr<SharedPreferencesUtil> _store;

private slots:
    void init() {
        _folder = std::make_unique<QTemporaryDir>();
        _store = std::make_unique<SharedPreferencesUtil>(_folder->path());
    }

    // The store is released before the folder, so it is gone before the temporary directory is
    // deleted.
    void cleanup() {
        _store.reset();
        _folder.reset();
    }

    // Each row pairs raw stored text with the marks it must read as; parse() and read() must agree
    // on every row.
    void theStoredTextReads_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("marks");
        // A null text stands for a preference that was never written, and it reads as no marks.
        QTest::newRow("nothing") << QString() << QStringList();
        QTest::newRow("an empty list") << QStringLiteral("[]") << QStringList();
        QTest::newRow("a list") << QStringLiteral(R"(["org.example.Editor","mail.app"])")
                                << QStringList{QStringLiteral("org.example.Editor"), QStringLiteral("mail.app")};
        QTest::newRow("an identifier with a semicolon is one mark")
            << QStringLiteral(R"(["vendor;tool"])") << QStringList{QStringLiteral("vendor;tool")};
        // The empty mark is dropped, the second "a" is dropped, and the surviving marks keep the
        // order in which they first appear.
        QTest::newRow("empty and repeated marks of a list are skipped")
            << QStringLiteral(R"(["", "a", "a", "终端"])") << QStringList{QStringLiteral("a"), QStringLiteral("终端")};
        // The older form: identifiers joined with ";", where removing the last mark stored "".
        QTest::newRow("older: joined") << QStringLiteral(";org.example.Terminal;;other.app")
                                       << QStringList{QStringLiteral("org.example.Terminal"),
                                                      QStringLiteral("other.app")};
        // "123" is valid JSON but not a list, so it falls back to the older ";"-joined reading and
        // gives one mark.
        QTest::newRow("older: one identifier that reads as a JSON number")
            << QStringLiteral("123") << QStringList{QStringLiteral("123")};
        // A JSON string is not a list either, so it is taken as older text and keeps its quotes.
        QTest::newRow("older: one identifier that reads as a JSON text")
            << QStringLiteral(R"("quoted")") << QStringList{QStringLiteral(R"("quoted")")};
    }

    void theStoredTextReads() {
        QFETCH(QString, stored);
        QFETCH(QStringList, marks);
        QCOMPARE(ExcludedApps::parse(stored), marks);
        // The raw text is written directly under the preference, bypassing write(), so read() is
        // tested on text it did not produce.
        Prefs::notAllowAppList.set(*_store, stored);
        QCOMPARE(ExcludedApps::read(*_store), marks);
    }

    // Each mark would break a plain ";"-join or naive quoting: a semicolon, text that looks like a
    // JSON list, a backslash and a double quote.
    void marksComeBackAsWritten() {
        const QStringList marks{QStringLiteral("vendor;tool"), QStringLiteral("plain"), QStringLiteral("编辑器;2"),
                                QStringLiteral("[\"x\"]"), QStringLiteral("a\\b\"c")};
        // write() reports success with true; the check that follows proves the marks come back in
        // the same order.
        QVERIFY(ExcludedApps::write(*_store, marks));
        QCOMPARE(ExcludedApps::read(*_store), marks);
        // Written as a list, whatever was stored before.
        Prefs::notAllowAppList.set(*_store, QStringLiteral("old;marks"));
        QVERIFY(ExcludedApps::write(*_store, {QStringLiteral("old")}));
        QCOMPARE(Prefs::notAllowAppList.get(*_store), std::optional<QString>(QStringLiteral(R"(["old"])")));
        // Writing no marks succeeds, and the result reads back as an empty list.
        QVERIFY(ExcludedApps::write(*_store, {}));
        QCOMPARE(ExcludedApps::read(*_store), QStringList());
    }

    void aMarkThatWouldNotReadBackIsRefused_data() {
        QTest::addColumn<QString>("mark");
        QTest::newRow("empty") << QString();
        // A lone surrogate has no UTF-8 form, so it could not come back unchanged.
        QTest::newRow("a lone surrogate") << QString(QChar(0xd800)) + QStringLiteral("x");
    }

    void aMarkThatWouldNotReadBackIsRefused() {
        QFETCH(QString, mark);
        // A known good list is stored first so the refusal can be seen to leave it untouched.
        QVERIFY(ExcludedApps::write(*_store, {QStringLiteral("kept")}));
        // One bad mark refuses the whole write; "other" is not stored either.
        QVERIFY(!ExcludedApps::write(*_store, {QStringLiteral("other"), mark}));
        QCOMPARE(ExcludedApps::read(*_store), QStringList{QStringLiteral("kept")});
    }

    void aMarkExcludesOnlyItsOwnApplication_data() {
        QTest::addColumn<QStringList>("marks");
        QTest::addColumn<QStringList>("programs");
        // The mark "a;b" must give only AB's path, never the paths of A or B.
        QTest::newRow("the identifier with a semicolon")
            << QStringList{QStringLiteral("a;b")} << QStringList{QStringLiteral("/opt/ab")};
        QTest::newRow("its two halves") << QStringList{QStringLiteral("a"), QStringLiteral("b")}
                                        << QStringList{QStringLiteral("/opt/a"), QStringLiteral("/opt/b")};
        // An identifier that is not UTF-8 reads back as U+FFFD, as another such identifier would: it is never marked.
        QTest::newRow("what an identifier that is not UTF-8 reads as")
            << QStringList{QString(QChar(0xfffd))} << QStringList{QStringLiteral("/opt/replacement")};
    }

    void aMarkExcludesOnlyItsOwnApplication() {
        QFETCH(QStringList, marks);
        QFETCH(QStringList, programs);
        // The second field is what a mark is matched against, and the last field holds the paths
        // executablesOf() returns for a matched app.
        const std::vector<platform::InstalledApp> apps{{"A", "a", {}, {"/opt/a"}},
                                                       {"B", "b", {}, {"/opt/b"}},
                                                       {"AB", "a;b", {}, {"/opt/ab"}},
                                                       {"Bytes", "\xff", {}, {"/opt/bytes"}},
                                                       {"Replacement", "\xef\xbf\xbd", {}, {"/opt/replacement"}}};
        // markable() rejects the empty identifier and the identifier that is not UTF-8, but
        // accepts one that holds ";".
        QVERIFY(!ExcludedApps::markable("\xff"));
        QVERIFY(!ExcludedApps::markable(""));
        QVERIFY(ExcludedApps::markable("a;b"));
        QVERIFY(ExcludedApps::write(*_store, marks));
        // The marks go through a real write and read before matching, so any change made by
        // storage would show up here.
        QCOMPARE(ExcludedApps::executablesOf(apps, ExcludedApps::read(*_store)), programs);
    }
};

QUORINE_TEST_MAIN(ExcludedAppsTest)
#include "excluded_apps_test.moc"
