// The installed programs of the XDG data folders against hostile files: an icon or an entry that is a device, a
// FIFO or larger than its limit is left unread (the program is listed without an icon, or the entry not at all),
// and nothing of it makes the listing block or fill the memory.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <QThread>
#include <QtTest>

#include "core/platform/installed_apps.h"
#include "support/test_main.h"

namespace {

constexpr qint64 iconLimit = 256 * 1024;
constexpr qint64 entryLimit = 256 * 1024;
// Far more than listing a handful of entries needs; only a blocked listing reaches it.
constexpr unsigned long patienceMs = 20'000;

} // namespace

class InstalledAppsTest : public QObject {
    Q_OBJECT

    QTemporaryDir _data;

    QString path(const QString& name) const { return _data.filePath(name); }

    void write(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // The listing, run on a thread of its own. A listing still running after the patience counts as blocked: the
    // FIFO (when there is one) then gets a writer, which frees it, and the result is nothing.
    std::optional<std::vector<platform::InstalledApp>> listOrUnblock(const QString& fifo) {
        std::vector<platform::InstalledApp> apps;
        QThread* lister = QThread::create([&apps] { apps = platform::installedApps(); });
        lister->start();
        if (lister->wait(QDeadlineTimer(patienceMs))) {
            delete lister;
            return apps;
        }
        if (!fifo.isEmpty()) {
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        lister->wait();
        delete lister;
        return std::nullopt;
    }

private slots:
    void init() {
        QVERIFY(QDir(_data.path()).removeRecursively());
        QVERIFY(QDir().mkpath(_data.path()));
        qputenv("XDG_DATA_HOME", _data.path().toUtf8());
        qputenv("XDG_DATA_DIRS", path(QStringLiteral("none")).toUtf8());
    }

    void anIconThatIsNotASmallRegularFileIsLeftOut_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::newRow("a picture at the limit") << QStringLiteral("at the limit") << true;
        QTest::newRow("one byte past the limit") << QStringLiteral("past the limit") << false;
        QTest::newRow("an endless device") << QStringLiteral("/dev/zero") << false;
        QTest::newRow("a link to an endless device") << QStringLiteral("link to /dev/zero") << false;
        QTest::newRow("a FIFO without a writer") << QStringLiteral("fifo") << false;
    }

    void anIconThatIsNotASmallRegularFileIsLeftOut() {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        const QByteArray picture(kind == u"past the limit" ? iconLimit + 1 : iconLimit, 'p');
        QString icon = path(QStringLiteral("icons/editor.png"));
        QString fifo;
        if (kind == u"/dev/zero") {
            icon = kind;
        } else if (kind == u"link to /dev/zero") {
            QDir().mkpath(path(QStringLiteral("icons")));
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), icon));
        } else if (kind == u"fifo") {
            QDir().mkpath(path(QStringLiteral("icons")));
            QCOMPARE(::mkfifo(QFile::encodeName(icon).constData(), 0600), 0);
            fifo = icon;
        } else {
            write(QStringLiteral("icons/editor.png"), picture);
        }
        write(QStringLiteral("applications/editor.desktop"),
              "[Desktop Entry]\nType=Application\nName=Editor\nIcon=" + icon.toUtf8() + "\n");
        write(QStringLiteral("applications/tool.desktop"), "[Desktop Entry]\nType=Application\nName=Tool\n");

        const auto apps = listOrUnblock(fifo);
        QVERIFY2(apps, "the listing blocked");
        QCOMPARE(apps->size(), std::size_t(2));
        QCOMPARE(apps->at(0).name, std::string("Editor"));
        QCOMPARE(apps->at(0).iconBytes, read ? picture.toStdString() : std::string());
        QCOMPARE(apps->at(1).name, std::string("Tool"));
    }

    void anEntryPastItsLimitIsNotRead_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("listed");
        QTest::newRow("at the limit") << entryLimit << true;
        QTest::newRow("one byte past the limit") << entryLimit + 1 << false;
    }

    void anEntryPastItsLimitIsNotRead() {
        QFETCH(qint64, size);
        QFETCH(bool, listed);
        QByteArray entry = "[Desktop Entry]\nType=Application\nName=Padded\n#";
        entry += QByteArray(size - entry.size() - 1, 'x') + '\n';
        QCOMPARE(entry.size(), size);
        write(QStringLiteral("applications/padded.desktop"), entry);
        write(QStringLiteral("applications/tool.desktop"), "[Desktop Entry]\nType=Application\nName=Tool\n");
        const auto apps = listOrUnblock({});
        QVERIFY(apps);
        QStringList names;
        for (const platform::InstalledApp& app : *apps) {
            names.append(QString::fromStdString(app.name));
        }
        QCOMPARE(names, listed ? QStringList({QStringLiteral("Padded"), QStringLiteral("Tool")})
                               : QStringList{QStringLiteral("Tool")});
    }
};

QUORINE_TEST_MAIN(InstalledAppsTest)
#include "installed_apps_test.moc"
