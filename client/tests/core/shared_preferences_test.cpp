/*
 * Tests the preferences store against a fresh temporary folder per test. The tests cover typed
 * reads and writes, their survival when the store is reopened, and the stored shape of records and
 * lists. They also cover token writes left unawaited, `clear()`, the file's permissions, and the
 * token's encrypted form, including a plain token found in an older file. Finally, they check that
 * a corrupt file is set aside and that a writer process killed at random moments never leaves a
 * broken file. A block that ends one `SharedPreferencesUtil` before a second opens the same folder
 * is how a test checks what actually reached the disk.
 */
#include "core/api/pay_entity.h"
#include "core/api/server_entity.h"
#include "core/api/user_entity.h"
#include "core/base/errors.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/preferences.h"
#include "core/prefs/shared_preferences_util.h"
#include "support/test_main.h"

#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `QVERIFY` only returns from this helper on failure, so the calling test records the failure but
// keeps running.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class SharedPreferencesTest : public QObject {
    Q_OBJECT

private:
    // Valid only after `init()`, which replaces `_dir` before every test; the previous temporary
    // folder is removed when its `QTemporaryDir` is destroyed.
    QString folder() const { return _dir->path(); }
    std::unique_ptr<QTemporaryDir> _dir;

private slots:
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    // Every getter on a missing key yields `std::nullopt`, except `value()` on a list, which
    // yields an empty vector.
    void absentKeysReadAsNothing() {
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(prefs.getString(PrefKeys::selectServerIndex), std::nullopt);
        QCOMPARE(prefs.getInt(PrefKeys::globalMode), std::nullopt);
        QCOMPARE(prefs.getBool(PrefKeys::privateState), std::nullopt);
        QCOMPARE(QCoro::waitFor(prefs.readToken()), std::nullopt);
        QCOMPARE(Prefs::selectServer.get(prefs), std::nullopt);
        QCOMPARE(Prefs::userInfo.get(prefs), std::nullopt);
        QCOMPARE(Prefs::payList.value(prefs), std::vector<PayEntity>());
    }

    // The inner block destroys the first store, so every read below comes from the file on disk.
    void typesStayDistinctAcrossRestarts() {
        {
            SharedPreferencesUtil prefs(folder());
            prefs.setString(PrefKeys::selectServerIndex, QStringLiteral("1"));
            // 9,007,199,254,740,993 is one more than 2^53, so storing it by way of a double would
            // change it; the exact read below rules that out.
            prefs.setInt(PrefKeys::vpnStartTime, 9'007'199'254'740'993LL);
            prefs.setInt(PrefKeys::netTest, 1);
            prefs.setBool(PrefKeys::isCnip, false);
            prefs.setString(PrefKeys::userInfo, QStringLiteral(R"({"email":"a@b.c","level":2})"));
        }
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(prefs.getString(PrefKeys::selectServerIndex), QStringLiteral("1"));
        QCOMPARE(prefs.getInt(PrefKeys::vpnStartTime), 9'007'199'254'740'993LL);
        QCOMPARE(prefs.getInt(PrefKeys::netTest), 1);
        QCOMPARE(prefs.getBool(PrefKeys::isCnip), false);
        // An integer switch is not a boolean, and a text "1" is not an integer.
        QCOMPARE(prefs.getBool(PrefKeys::netTest), std::nullopt);
        QCOMPARE(prefs.getInt(PrefKeys::selectServerIndex), std::nullopt);
        QCOMPARE(prefs.getString(PrefKeys::userInfo), QStringLiteral(R"({"email":"a@b.c","level":2})"));
    }

    // Text of the wrong JSON shape throws `DecodeError` rather than reading as absent: an array
    // where an object is expected, text that is not JSON, and a list whose elements are objects
    // rather than strings.
    void recordsAndListsRefuseTheOtherShape() {
        SharedPreferencesUtil prefs(folder());
        prefs.setString(PrefKeys::selectServer, QStringLiteral("[1]"));
        QVERIFY_THROWS_EXCEPTION(DecodeError, Prefs::selectServer.get(prefs));
        prefs.setString(PrefKeys::payList, QStringLiteral("not json"));
        QVERIFY_THROWS_EXCEPTION(DecodeError, Prefs::payList.value(prefs));
        prefs.setString(PrefKeys::serverNode, QStringLiteral(R"([{"id": 1}])"));
        QVERIFY_THROWS_EXCEPTION(DecodeError, Prefs::serverNode.value(prefs));
    }

    // The stored forms of the records are those of earlier versions, so that an upgrade keeps them.
    void recordsKeepTheirStoredForm() {
        SharedPreferencesUtil prefs(folder());
        UserEntity user;
        user.email = "a@b.c";
        user.level = 2;
        Prefs::userInfo.set(prefs, user);
        // Fields left at their defaults are still written, with empty strings and zero, in a fixed
        // order.
        QCOMPARE(prefs.getString(PrefKeys::userInfo),
                 QStringLiteral(R"({"email":"a@b.c","level":2,"inviteCode":"","invitationPageLink":"","inviteNum":0,)"
                                R"("setMealExpiredTime":""})"));
        QCOMPARE(Prefs::userInfo.get(prefs), std::optional<UserEntity>(user));
        PayEntity method;
        method.id = 3;
        method.name = "Alipay";
        Prefs::payList.set(prefs, {method});
        // The list is a JSON array of strings, each string holding one escaped JSON object; unset
        // optional fields are written as null.
        QCOMPARE(prefs.getString(PrefKeys::payList),
                 QStringLiteral("[\"{\\\"id\\\":3,\\\"name\\\":\\\"Alipay\\\",\\\"iconUrl\\\":null,"
                                "\\\"busiCode\\\":null,\\\"isDefault\\\":null}\"]"));
        QCOMPARE(Prefs::payList.value(prefs), std::vector<PayEntity>{method});
        // An empty object for the selected server reads as no selection rather than as a decode
        // error.
        prefs.setString(PrefKeys::selectServer, QStringLiteral("{}"));
        QCOMPARE(Prefs::selectServer.get(prefs), std::nullopt);
    }

    void writesAreVisibleBeforeTheyAreAwaited() {
        SharedPreferencesUtil prefs(folder());
        // Callers often do not wait for token writes; the later of two wins, in memory and on disk.
        auto first = prefs.writeToken(QStringLiteral("first"));
        auto second = prefs.writeToken(QStringLiteral("second"));
        QCOMPARE(QCoro::waitFor(prefs.readToken()), QStringLiteral("second"));
        QCOMPARE(QCoro::waitFor(prefs.readToken()), QStringLiteral("second"));
        prefs.setInt(PrefKeys::globalMode, 1);
        QCOMPARE(prefs.getInt(PrefKeys::globalMode), 1);
        // Awaiting the writes only after the reads shows that reads never wait on pending disk
        // writes.
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        SharedPreferencesUtil reopened(folder());
        QCOMPARE(QCoro::waitFor(reopened.readToken()), QStringLiteral("second"));
    }

    void unawaitedWritesReachTheDiskOnFlushAndClose() {
        // A 150,000-character value makes the written file large.
        const QString list(150'000, u'7');
        {
            SharedPreferencesUtil prefs(folder());
            for (qint64 round = 0; round < 50; ++round) {
                prefs.setInt(PrefKeys::vpnStartTime, round);
            }
            prefs.setString(PrefKeys::ipcn, list);
            QVERIFY(prefs.flush());
            // The last of the 50 writes, with the value 49, is the one on disk after `flush()`.
            QVERIFY(readAll(prefs.filePath()).contains("\"QUORINE_VPN_START_TIME\": 49"));
            // Written, never awaited, and the store closes at once: the destructor writes it out.
            prefs.setInt(PrefKeys::globalMode, 1);
        }
        SharedPreferencesUtil reopened(folder());
        QCOMPARE(reopened.getInt(PrefKeys::vpnStartTime), 49);
        QCOMPARE(reopened.getInt(PrefKeys::globalMode), 1);
        QCOMPARE(reopened.getString(PrefKeys::ipcn), list);
    }

    // `clear()` removes every key listed in `PrefKeys::all`, the token included, but leaves keys
    // the program does not own, here `SOMEONE_ELSES_KEY` with 7.
    void clearErasesEveryProgramKey() {
        SharedPreferencesUtil prefs(folder());
        for (QLatin1StringView key : PrefKeys::all) {
            if (key == PrefKeys::token) {
                // The token goes only through `writeToken()`, so it is set that way rather than
                // with `setString()`.
                QVERIFY(QCoro::waitFor(prefs.writeToken(QStringLiteral("x"))));
            } else {
                prefs.setString(key, QStringLiteral("x"));
            }
        }
        prefs.setInt(QStringLiteral("SOMEONE_ELSES_KEY"), 7);
        prefs.clear();
        QVERIFY(prefs.flush());
        for (QLatin1StringView key : PrefKeys::all) {
            const bool absent = key == PrefKeys::token ? !QCoro::waitFor(prefs.readToken()) : !prefs.getString(key);
            QVERIFY2(absent, qPrintable(QString(key)));
        }
        SharedPreferencesUtil reopened(folder());
        QCOMPARE(QCoro::waitFor(reopened.readToken()), std::nullopt);
        QCOMPARE(reopened.getInt(QStringLiteral("SOMEONE_ELSES_KEY")), 7);
    }

    void fileIsReadableOnlyByItsOwner() {
        SharedPreferencesUtil prefs(folder());
        prefs.setBool(PrefKeys::privateState, true);
        const auto permissions = QFile::permissions(prefs.filePath());
        // Masking off the owner and user read/write bits leaves zero only if no group, other or
        // execute bit is set.
        QCOMPARE(permissions & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOwner |
                                 QFileDevice::WriteOwner),
                 QFileDevice::Permissions());
    }

    void tokenIsNeverStoredInTheClear() {
        const QString token = QStringLiteral("tok-4c1a9e6f0b7d");
        {
            SharedPreferencesUtil prefs(folder());
            QVERIFY(QCoro::waitFor(prefs.writeToken(token)));
            // After an awaited write, the token's UTF-8 text appears nowhere in the file.
            QVERIFY(!readAll(prefs.filePath()).contains(token.toUtf8()));
        }
        SharedPreferencesUtil reopened(folder());
        // Three reads in a row return the same token, so a read does not consume or alter the
        // stored value.
        for (int read = 0; read < 3; ++read) {
            QCOMPARE(QCoro::waitFor(reopened.readToken()), token);
        }
    }

    // A plaintext token in an existing file is still read, and is then rewritten so the file no
    // longer holds it in the clear; other keys in that file survive.
    void plainTokenOfAnEarlierVersionIsProtected() {
        const QString file = QDir(folder()).filePath(QStringLiteral("preferences.json"));
        writeAll(file, R"({"QUORINE_TOKEN": "legacy-plain-token", "QUORINE_GLOBAL_MODE": 1})");
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(QCoro::waitFor(prefs.readToken()), QStringLiteral("legacy-plain-token"));
        QVERIFY(!readAll(file).contains("legacy-plain-token"));
        QCOMPARE(prefs.getInt(PrefKeys::globalMode), 1);
        SharedPreferencesUtil reopened(folder());
        QCOMPARE(QCoro::waitFor(reopened.readToken()), QStringLiteral("legacy-plain-token"));
    }

    void alteredTokenReadsAsLoggedOut() {
        const QString file = QDir(folder()).filePath(QStringLiteral("preferences.json"));
        {
            SharedPreferencesUtil prefs(folder());
            QCoro::waitFor(prefs.writeToken(QStringLiteral("abc")));
        }
        QByteArray bytes = readAll(file);
        // Offset 12 from the start of the `aes-gcm:` marker is four characters past it; that one
        // character is swapped between `A` and `B`, so the file's length does not change.
        const qsizetype at = bytes.indexOf("aes-gcm:") + 12;
        bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
        writeAll(file, bytes);
        SharedPreferencesUtil prefs(folder());
        // A stored token that fails to decrypt reads as absent rather than throwing, which leaves
        // the user logged out.
        QCOMPARE(QCoro::waitFor(prefs.readToken()), std::nullopt);
    }

    void corruptFileIsSetAsideAndTheStoreStartsEmpty() {
        const QString file = QDir(folder()).filePath(QStringLiteral("preferences.json"));
        writeAll(file, "{\"QUORINE_GLOBAL_MODE\": 1, trunc");
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(prefs.getInt(PrefKeys::globalMode), std::nullopt);
        // The unreadable file is renamed to `preferences.json.corrupt-` plus a suffix, exactly one
        // such file is left, and its bytes are unchanged.
        const QStringList aside = QDir(folder()).entryList({QStringLiteral("preferences.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(folder()).filePath(aside.first())), QByteArray("{\"QUORINE_GLOBAL_MODE\": 1, trunc"));
        // After recovery the store can be written and flushed as usual.
        prefs.setInt(PrefKeys::globalMode, 0);
        QVERIFY(prefs.flush());
    }

    // A writer process is killed at random moments while it rewrites the store; every time, the file left behind
    // must be a complete store holding one of the values written.
    void killedWriterNeverLeavesABrokenFile() {
        // Twelve rounds, each with a different random kill delay, reusing the same folder.
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(PREFS_WRITER_PATH), {folder()});
            QVERIFY(writer.waitForStarted());
            QVERIFY(writer.waitForReadyRead(5000)); // the first write is done
            // Sleeps between 5 and 59 ms, since the upper bound of `bounded()` is excluded.
            QTest::qSleep(int(QRandomGenerator::global()->bounded(5, 60)));
            writer.kill();
            writer.waitForFinished();

            SharedPreferencesUtil prefs(folder());
            // A killed writer must leave no file that the next open would have to set aside as
            // corrupt.
            QVERIFY(QDir(folder()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
            const std::optional<QString> value = prefs.getString(PrefKeys::ipcn);
            QVERIFY(value.has_value());
            QVERIFY(value->startsWith(u"round-"));
            QVERIFY(value->endsWith(u"-end"));
        }
    }
};

QUORINE_TEST_MAIN(SharedPreferencesTest)
#include "shared_preferences_test.moc"
