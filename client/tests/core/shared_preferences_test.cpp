#include "core/errors.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "support/test_main.h"

#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

using Json = SharedPreferencesUtil::Json;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class SharedPreferencesTest : public QObject {
    Q_OBJECT

private:
    QString folder() const { return _dir->path(); }
    std::unique_ptr<QTemporaryDir> _dir;

private slots:
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void absentKeysReadAsNothing() {
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(QCoro::waitFor(prefs.getString(PrefKeys::selectServerIndex)), std::nullopt);
        QCOMPARE(QCoro::waitFor(prefs.getInt(PrefKeys::globalMode)), std::nullopt);
        QCOMPARE(QCoro::waitFor(prefs.getBool(PrefKeys::privateState)), std::nullopt);
        QCOMPARE(QCoro::waitFor(prefs.getString(PrefKeys::token)), std::nullopt);
        QCOMPARE(QCoro::waitFor(prefs.getMap(PrefKeys::selectServer)), Json::object());
        QCOMPARE(QCoro::waitFor(prefs.getList(PrefKeys::payList)), Json::array());
    }

    void typesStayDistinctAcrossRestarts() {
        {
            SharedPreferencesUtil prefs(folder());
            QVERIFY(QCoro::waitFor(prefs.setString(PrefKeys::selectServerIndex, QStringLiteral("1"))));
            QVERIFY(QCoro::waitFor(prefs.setInt(PrefKeys::vpnStartTime, 9'007'199'254'740'993LL)));
            QVERIFY(QCoro::waitFor(prefs.setInt(PrefKeys::netTest, 1)));
            QVERIFY(QCoro::waitFor(prefs.setBool(PrefKeys::isCnip, false)));
            QVERIFY(QCoro::waitFor(prefs.setMap(PrefKeys::userInfo, Json{{"email", "a@b.c"}, {"level", 2}})));
            QVERIFY(QCoro::waitFor(prefs.setMap(PrefKeys::payList, Json::array({1, 2}))));
        }
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(QCoro::waitFor(prefs.getString(PrefKeys::selectServerIndex)), QStringLiteral("1"));
        QCOMPARE(QCoro::waitFor(prefs.getInt(PrefKeys::vpnStartTime)), 9'007'199'254'740'993LL);
        QCOMPARE(QCoro::waitFor(prefs.getInt(PrefKeys::netTest)), 1);
        QCOMPARE(QCoro::waitFor(prefs.getBool(PrefKeys::isCnip)), false);
        // An integer switch is not a boolean, and a text "1" is not an integer.
        QCOMPARE(QCoro::waitFor(prefs.getBool(PrefKeys::netTest)), std::nullopt);
        QCOMPARE(QCoro::waitFor(prefs.getInt(PrefKeys::selectServerIndex)), std::nullopt);
        const Json user = QCoro::waitFor(prefs.getMap(PrefKeys::userInfo));
        QCOMPARE(user.dump(), std::string(R"({"email":"a@b.c","level":2})"));
        QCOMPARE(QCoro::waitFor(prefs.getList(PrefKeys::payList)), Json::array({1, 2}));
    }

    void mapAndListRefuseTheOtherShape() {
        SharedPreferencesUtil prefs(folder());
        QCoro::waitFor(prefs.setString(PrefKeys::selectServer, QStringLiteral("[1]")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(prefs.getMap(PrefKeys::selectServer)));
        QCoro::waitFor(prefs.setString(PrefKeys::payList, QStringLiteral("not json")));
        QVERIFY_THROWS_EXCEPTION(DecodeError, await(prefs.getList(PrefKeys::payList)));
    }

    void writesAreVisibleBeforeTheyAreAwaited() {
        SharedPreferencesUtil prefs(folder());
        // Callers often do not wait for writes; the later of two writes wins, in memory and on disk.
        auto first = prefs.setString(PrefKeys::token, QStringLiteral("first"));
        auto second = prefs.setString(PrefKeys::token, QStringLiteral("second"));
        QCOMPARE(QCoro::waitFor(prefs.getString(PrefKeys::token)), QStringLiteral("second"));
        QCOMPARE(QCoro::waitFor(prefs.getString(PrefKeys::token)), QStringLiteral("second"));
        prefs.setInt(PrefKeys::globalMode, 1);
        QCOMPARE(QCoro::waitFor(prefs.getInt(PrefKeys::globalMode)), 1);
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        SharedPreferencesUtil reopened(folder());
        QCOMPARE(QCoro::waitFor(reopened.getString(PrefKeys::token)), QStringLiteral("second"));
    }

    void unawaitedWritesReachTheDiskOnFlushAndClose() {
        const QString list(150'000, u'7');
        {
            SharedPreferencesUtil prefs(folder());
            for (qint64 round = 0; round < 50; ++round) {
                prefs.setInt(PrefKeys::vpnStartTime, round);
            }
            prefs.setString(PrefKeys::ipcn, list);
            QVERIFY(prefs.flush());
            QVERIFY(readAll(prefs.filePath()).contains("\"QUORINE_VPN_START_TIME\": 49"));
            // Written, never awaited, and the store closes at once: the destructor writes it out.
            prefs.setInt(PrefKeys::globalMode, 1);
        }
        SharedPreferencesUtil reopened(folder());
        QCOMPARE(QCoro::waitFor(reopened.getInt(PrefKeys::vpnStartTime)), 49);
        QCOMPARE(QCoro::waitFor(reopened.getInt(PrefKeys::globalMode)), 1);
        QCOMPARE(QCoro::waitFor(reopened.getString(PrefKeys::ipcn)), list);
    }

    void clearErasesEveryProgramKey() {
        SharedPreferencesUtil prefs(folder());
        for (QLatin1StringView key : PrefKeys::all) {
            QCoro::waitFor(prefs.setString(key, QStringLiteral("x")));
        }
        QCoro::waitFor(prefs.setInt(QStringLiteral("SOMEONE_ELSES_KEY"), 7));
        QVERIFY(QCoro::waitFor(prefs.clear()));
        for (QLatin1StringView key : PrefKeys::all) {
            QVERIFY2(!QCoro::waitFor(prefs.getString(key)), qPrintable(QString(key)));
        }
        SharedPreferencesUtil reopened(folder());
        QCOMPARE(QCoro::waitFor(reopened.getString(PrefKeys::token)), std::nullopt);
        QCOMPARE(QCoro::waitFor(reopened.getInt(QStringLiteral("SOMEONE_ELSES_KEY"))), 7);
    }

    void fileIsReadableOnlyByItsOwner() {
        SharedPreferencesUtil prefs(folder());
        QCoro::waitFor(prefs.setBool(PrefKeys::privateState, true));
        const auto permissions = QFile::permissions(prefs.filePath());
        QCOMPARE(permissions & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOwner |
                                 QFileDevice::WriteOwner),
                 QFileDevice::Permissions());
    }

    void tokenIsNeverStoredInTheClear() {
        const QString token = QStringLiteral("tok-4c1a9e6f0b7d");
        {
            SharedPreferencesUtil prefs(folder());
            QVERIFY(QCoro::waitFor(prefs.setString(PrefKeys::token, token)));
            QVERIFY(!readAll(prefs.filePath()).contains(token.toUtf8()));
        }
        SharedPreferencesUtil reopened(folder());
        for (int read = 0; read < 3; ++read) {
            QCOMPARE(QCoro::waitFor(reopened.getString(PrefKeys::token)), token);
        }
    }

    void plainTokenOfAnEarlierVersionIsProtected() {
        const QString file = QDir(folder()).filePath(QStringLiteral("preferences.json"));
        writeAll(file, R"({"QUORINE_TOKEN": "legacy-plain-token", "QUORINE_GLOBAL_MODE": 1})");
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(QCoro::waitFor(prefs.getString(PrefKeys::token)), QStringLiteral("legacy-plain-token"));
        QVERIFY(!readAll(file).contains("legacy-plain-token"));
        QCOMPARE(QCoro::waitFor(prefs.getInt(PrefKeys::globalMode)), 1);
        SharedPreferencesUtil reopened(folder());
        QCOMPARE(QCoro::waitFor(reopened.getString(PrefKeys::token)), QStringLiteral("legacy-plain-token"));
    }

    void alteredTokenReadsAsLoggedOut() {
        const QString file = QDir(folder()).filePath(QStringLiteral("preferences.json"));
        {
            SharedPreferencesUtil prefs(folder());
            QCoro::waitFor(prefs.setString(PrefKeys::token, QStringLiteral("abc")));
        }
        QByteArray bytes = readAll(file);
        const qsizetype at = bytes.indexOf("aes-gcm:") + 12;
        bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
        writeAll(file, bytes);
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(QCoro::waitFor(prefs.getString(PrefKeys::token)), std::nullopt);
    }

    void corruptFileIsSetAsideAndTheStoreStartsEmpty() {
        const QString file = QDir(folder()).filePath(QStringLiteral("preferences.json"));
        writeAll(file, "{\"QUORINE_GLOBAL_MODE\": 1, trunc");
        SharedPreferencesUtil prefs(folder());
        QCOMPARE(QCoro::waitFor(prefs.getInt(PrefKeys::globalMode)), std::nullopt);
        const QStringList aside = QDir(folder()).entryList({QStringLiteral("preferences.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(folder()).filePath(aside.first())), QByteArray("{\"QUORINE_GLOBAL_MODE\": 1, trunc"));
        QVERIFY(QCoro::waitFor(prefs.setInt(PrefKeys::globalMode, 0)));
    }

    // A writer process is killed at random moments while it rewrites the store; every time, the file left behind
    // must be a complete store holding one of the values written.
    void killedWriterNeverLeavesABrokenFile() {
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(PREFS_WRITER_PATH), {folder()});
            QVERIFY(writer.waitForStarted());
            QVERIFY(writer.waitForReadyRead(5000)); // the first write is done
            QTest::qSleep(int(QRandomGenerator::global()->bounded(5, 60)));
            writer.kill();
            writer.waitForFinished();

            SharedPreferencesUtil prefs(folder());
            QVERIFY(QDir(folder()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
            const std::optional<QString> value = QCoro::waitFor(prefs.getString(PrefKeys::ipcn));
            QVERIFY(value.has_value());
            QVERIFY(value->startsWith(u"round-"));
            QVERIFY(value->endsWith(u"-end"));
        }
    }
};

QUORINE_TEST_MAIN(SharedPreferencesTest)
#include "shared_preferences_test.moc"
