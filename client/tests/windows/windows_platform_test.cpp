// The client's Windows code against the real Windows API, run under Wine in a prefix of the test's own
// (windows_platform_test.sh makes it): the preference store and its DPAPI-protected token, the machine's identity,
// the Run entry, the installed programs and the program rule the engine applies to them, the Authenticode check of
// a downloaded installer, the Downloads folder and the hand-over, the single instance and the system's events.
// SIGNED_FILES names the folder of installers the driver signed with osslsigncode.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on

#include <algorithm>
#include <thread>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <QtTest>

#include "core/connection/core_binding.h"
#include "core/connection/excluded_apps.h"
#include "core/connection/veskel_config.h"
#include "core/platform/autostart.h"
#include "core/platform/code_signature.h"
#include "core/platform/installed_apps.h"
#include "core/platform/machine_id.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "shell/single_instance.h"
#include "shell/system_events.h"
#include "support/await.h"

namespace {

// Makes this program hold a single instance of the given key until asked to end (singleInstanceGoesWithItsProcess).
constexpr char holdInstanceOption[] = "--hold-instance";
// What the hand-over test's installer leaves beside itself when the system runs it.
constexpr char handedOverMark[] = "handed-over.txt";
// The name under which this program plays the downloaded installer.
const QString installerName = QStringLiteral("quorine-setup-test.exe");

const wchar_t* const uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorineWineTestApp";
const wchar_t* const sqmClientKey = L"SOFTWARE\\Microsoft\\SQMClient";

bool setString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(root, key, name, type, value.c_str(), bytes) == ERROR_SUCCESS;
}

std::wstring readString(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

QString knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) != S_OK) {
        return {};
    }
    const QString folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder;
}

// The engine (veskel.dll beside this program) running `config` on a thread of its own until the object goes.
class RunningEngine {
public:
    RunningEngine(CoreBinding& engine, const QByteArray& config) : _engine(engine) {
        _thread = std::thread([this, config] { _result = _engine.start(config); });
    }
    ~RunningEngine() {
        _engine.stop();
        _thread.join();
    }

private:
    CoreBinding& _engine;
    std::thread _thread;
    qint64 _result = 0;
};

bool listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(300);
}

// Connects through the SOCKS5 listener at `proxyPort` to `server` and reads its greeting: what arrived.
QByteArray greetingThrough(quint16 proxyPort, QTcpServer& server) {
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket* accepted = server.nextPendingConnection();
        accepted->write("hello through the engine");
        accepted->flush();
    });
    QTcpSocket client;
    client.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxyPort));
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(10000)) {
        return {};
    }
    QByteArray received;
    for (int round = 0; round < 100 && received.size() < 24; ++round) {
        if (client.bytesAvailable() > 0 || client.waitForReadyRead(100)) {
            received += client.readAll();
        }
        QCoreApplication::processEvents();
    }
    return received;
}

// This program as another process that holds the instance `key` and ends when asked to.
bool startHolder(QProcess& holder, const QString& key) {
    holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(holdInstanceOption), key});
    if (!holder.waitForStarted(10000)) {
        return false;
    }
    SingleInstance probe(key);
    for (int tries = 0; tries < 100; ++tries) {
        if (probe.notifyRunning()) {
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

} // namespace

class WindowsPlatformTest : public QObject {
    Q_OBJECT

private slots:
    // The store lives in %APPDATA%\Quorine; the token is kept under DPAPI and read back. A blob that DPAPI refuses
    // (altered, or not one of this user's) reads as logged out, and nothing else of the store is lost.
    void preferencesKeepTheTokenUnderDpapiInAppData() {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QCOMPARE(QDir(folder), QDir(knownFolder(FOLDERID_RoamingAppData) + QStringLiteral("/Quorine")));
        const QString token = QStringLiteral("tok-5e2b7c91d04a");
        QString stored;
        {
            SharedPreferencesUtil prefs(folder);
            QVERIFY(await(prefs.writeToken(token)));
            prefs.setInt(PrefKeys::globalMode, 1);
            QVERIFY(prefs.flush());
            QFile file(prefs.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            QVERIFY(!text.contains(token.toUtf8()));
            QVERIFY(text.contains("dpapi:"));
        }
        {
            SharedPreferencesUtil reopened(folder);
            QCOMPARE(await(reopened.readToken()), token);
        }

        const QString path = QDir(folder).filePath(QStringLiteral("preferences.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        const int start = original.indexOf("dpapi:") + 6;
        QVERIFY(start > 6);
        const int end = original.indexOf('"', start);
        const QByteArray blob = QByteArray::fromBase64(original.mid(start, end - start));
        // A byte of the encrypted token and its signature, at the blob's end. (Wine, which has no master keys, reads
        // past changes to the header's key and description fields that Windows refuses; the payload it checks.)
        QByteArray altered = blob;
        const qsizetype changed = altered.size() - 40;
        altered[changed] = char(altered.at(changed) ^ 0x5a);
        const QByteArray foreign(blob.size(), '\x42');
        for (const QByteArray& bad : {altered, foreign}) {
            QByteArray text = original;
            text.replace(start, end - start, bad.toBase64());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
            file.close();
            SharedPreferencesUtil reopened(folder);
            QCOMPARE(await(reopened.readToken()), std::nullopt);
            QCOMPARE(reopened.getInt(PrefKeys::globalMode), std::optional<qint64>(1));
        }
    }

    void machineIdComesFromTheSqmClientKeyWithoutBraces() {
        const std::wstring id = L"{8E3F2A10-55C4-4B1E-9D7A-0F6C2B913A77}";
        QVERIFY(setString(HKEY_LOCAL_MACHINE, sqmClientKey, L"MachineId", id));
        QCOMPARE(QString::fromStdString(platform::machineId()), QStringLiteral("8E3F2A10-55C4-4B1E-9D7A-0F6C2B913A77"));
        QCOMPARE(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, sqmClientKey, L"MachineId"), LSTATUS(ERROR_SUCCESS));
        QCOMPARE(platform::machineId(), std::string());

        wchar_t name[256] = {};
        DWORD size = 256;
        QVERIFY(GetComputerNameExW(ComputerNameDnsHostname, name, &size));
        const QString deviceName = QString::fromStdString(platform::deviceName());
        QVERIFY2(deviceName.startsWith(QString::fromWCharArray(name), Qt::CaseInsensitive), qPrintable(deviceName));
    }

    // "开机自动启动": the user's Run value starts this program hidden in the tray; off removes it; both read back.
    void runEntryStartsTheProgramHidden() {
        const std::filesystem::path program = QCoreApplication::applicationFilePath().toStdWString();
        const wchar_t* const runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
        std::string error;
        QVERIFY(!Autostart::isRegistered());
        QVERIFY2(Autostart::setRegistered(true, program, error), error.c_str());
        QVERIFY(Autostart::isRegistered());
        const QString command = QString::fromStdWString(readString(HKEY_CURRENT_USER, runKey, L"Quorine"));
        QCOMPARE(command, u'"' + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) +
                              QStringLiteral("\" ") + QLatin1String(Autostart::hiddenOption));
        QVERIFY2(Autostart::setRegistered(false, program, error), error.c_str());
        QVERIFY(!Autostart::isRegistered());
        QVERIFY(readString(HKEY_CURRENT_USER, runKey, L"Quorine").empty());
    }

    // An uninstall entry names this program (DisplayIcon, an expandable value as installers often write it) and its
    // folder (InstallLocation); leaving it out of the acceleration writes a program rule that the engine applies to
    // this very process: its connection goes direct while every other connection is refused.
    void anInstalledProgramLeftOutGoesDirectThroughTheEngine() {
        const QString self = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
        QVERIFY(setString(HKEY_CURRENT_USER, uninstallKey, L"DisplayName", L"Quorine Wine Test App"));
        QVERIFY(SetEnvironmentVariableW(L"QUORINE_TEST_FOLDER", folder.toStdWString().c_str()));
        const QString icon =
            QStringLiteral("%QUORINE_TEST_FOLDER%\\") + QFileInfo(self).fileName() + QStringLiteral(",0");
        QVERIFY(setString(HKEY_CURRENT_USER, uninstallKey, L"DisplayIcon", icon.toStdWString(), REG_EXPAND_SZ));
        QVERIFY(setString(HKEY_CURRENT_USER, uninstallKey, L"InstallLocation", folder.toStdWString()));
        const auto removeEntry = qScopeGuard([] { RegDeleteTreeW(HKEY_CURRENT_USER, uninstallKey); });

        std::vector<platform::InstalledApp> apps;
        try {
            apps = platform::installedApps();
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        const auto app = std::find_if(apps.begin(), apps.end(), [](const platform::InstalledApp& a) {
            return a.name == "Quorine Wine Test App";
        });
        QVERIFY(app != apps.end());
        const QStringList programs = ExcludedApps::executablesOf(apps, {QString::fromStdString(app->id)});
        // The expanded DisplayIcon's program first, then the folder's other programs.
        QVERIFY2(!programs.isEmpty() && programs.first().compare(self, Qt::CaseInsensitive) == 0,
                 qPrintable(programs.join(u'|')));
        const QString sibling = QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("quorine.exe")));
        QVERIFY2(programs.contains(sibling, Qt::CaseInsensitive), qPrintable(programs.join(u'|')));

        CoreBinding engine(CoreBinding::defaultLibraryPath());
        try {
            engine.load();
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 proxyPort = 17890;
        for (const bool leftOut : {true, false}) {
            Config config = Config::create();
            config.general->socksPort = proxyPort;
            Proxy direct;
            direct.name = QStringLiteral("Direct");
            direct.protocol = QStringLiteral("direct");
            Proxy refused;
            refused.name = QStringLiteral("Refused");
            refused.protocol = QStringLiteral("reject");
            config.proxies = std::vector<Proxy>{direct, refused};
            const QString program = leftOut ? programs.first() : QStringLiteral("C:\\Program Files\\Other\\other.exe");
            config.rules = std::vector<Rule>{Rule{QStringLiteral("PROCESS-PATH"), program, QStringLiteral("Direct")},
                                             Rule{QStringLiteral("FINAL"), std::nullopt, QStringLiteral("Refused")}};
            RunningEngine running(engine, config.toString().toUtf8());
            QTRY_VERIFY_WITH_TIMEOUT(listening(proxyPort), 15000);
            const QByteArray greeting = greetingThrough(proxyPort, server);
            QCOMPARE(greeting == "hello through the engine", leftOut);
        }
    }

    // The installer's Authenticode signature: only a chain the system trusts that ends in the deployment's
    // publisher passes; another publisher, no signature or a changed byte is refused.
    void authenticodeAcceptsOnlyThePublishersIntactSignature_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("valid");
        QTest::newRow("signed by the publisher") << QStringLiteral("publisher.exe") << true;
        QTest::newRow("signed by another publisher") << QStringLiteral("other-publisher.exe") << false;
        QTest::newRow("unsigned") << QStringLiteral("unsigned.exe") << false;
        QTest::newRow("a byte changed after signing") << QStringLiteral("tampered.exe") << false;
        QTest::newRow("signed by an authority the system does not trust")
            << QStringLiteral("untrusted-authority.exe") << false;
    }
    void authenticodeAcceptsOnlyThePublishersIntactSignature() {
        QFETCH(QString, file);
        QFETCH(bool, valid);
        const QString folder = qEnvironmentVariable("SIGNED_FILES");
        QVERIFY2(QFile::exists(QDir(folder).filePath(file)), qPrintable(folder + u'/' + file));
        const platform::SignatureCheck check = platform::verifyAuthenticode(
            QDir::toNativeSeparators(QDir(folder).filePath(file)).toStdWString(), L"Quorine Development");
        QVERIFY2(check.valid == valid, check.reason.c_str());
    }

    // The installer is saved in the user's Downloads folder and handed to the system, which runs it.
    void theInstallerInDownloadsIsHandedToTheSystem() {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QCOMPARE(QDir(downloads), QDir(knownFolder(FOLDERID_Downloads)));
        QVERIFY(QDir().mkpath(downloads));
        const QString installer = QDir(downloads).filePath(installerName);
        QFile::remove(installer);
        QFile::remove(QDir(downloads).filePath(QLatin1String(handedOverMark)));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), installer));
        QVERIFY(QDesktopServices::openUrl(QUrl::fromLocalFile(installer)));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(downloads).filePath(QLatin1String(handedOverMark))), 20000);
    }

    // The lock is the system's and goes with its process: a second start hands over; once the holder is gone,
    // however it went, the next start claims at once. An installer's exit request returns once the holder's
    // process has ended, not before.
    void singleInstanceGoesWithItsProcess() {
        const QString key = QStringLiteral("quorine-wine-test-%1").arg(QCoreApplication::applicationPid());
        QProcess killed;
        QVERIFY(startHolder(killed, key));
        SingleInstance second(key);
        QVERIFY(!second.claim());
        killed.kill();
        QVERIFY(killed.waitForFinished(10000));
        SingleInstance next(key);
        QVERIFY(next.claim());

        const QString otherKey = key + QStringLiteral("-exit");
        QProcess asked;
        QVERIFY(startHolder(asked, otherKey));
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(asked.processId()));
        QVERIFY(process != nullptr);
        const auto closeProcess = qScopeGuard([process] { CloseHandle(process); });
        SingleInstance installer(otherKey);
        QCOMPARE(installer.askRunningToExit(15000), SingleInstance::ExitAnswer::ended);
        QCOMPARE(WaitForSingleObject(process, 0), DWORD(WAIT_OBJECT_0));
        // The wait above ran the event loop, so QProcess may have seen the end already.
        QTRY_COMPARE_WITH_TIMEOUT(asked.state(), QProcess::NotRunning, 5000);
        QCOMPARE(asked.exitCode(), 0);
        QCOMPARE(installer.askRunningToExit(1000), SingleInstance::ExitAnswer::noneRunning);
    }

    // Waking from sleep reaches the program's window as WM_POWERBROADCAST; network changes come from the IP helper.
    void wakeAndNetworkChangesAreFollowed() {
        SystemEvents events;
        QVERIFY(events.followsNetwork());
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy resumed(&events, &SystemEvents::resumed);
        const auto hwnd = reinterpret_cast<HWND>(window.winId());
        SendMessageW(hwnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        SendMessageW(hwnd, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        QVERIFY(resumed.wait(3000));
        QCOMPARE(resumed.count(), 1);
    }
};

int main(int argc, char* argv[]) {
    // Started by the system as the downloaded installer: leaves its mark and ends.
    wchar_t path[MAX_PATH] = {};
    const QString self = QString::fromWCharArray(path, int(GetModuleFileNameW(nullptr, path, MAX_PATH)));
    if (self.endsWith(installerName, Qt::CaseInsensitive)) {
        QFile mark(QDir(QFileInfo(self).absolutePath()).filePath(QLatin1String(handedOverMark)));
        return mark.open(QIODevice::WriteOnly) ? 0 : 1;
    }
    if (argc == 3 && QLatin1String(argv[1]) == QLatin1String(holdInstanceOption)) {
        QCoreApplication app(argc, argv);
        SingleInstance instance(QString::fromLocal8Bit(argv[2]));
        if (!instance.claim()) {
            return 1;
        }
        QObject::connect(&instance, &SingleInstance::exitRequested, &app, &QCoreApplication::quit);
        return QCoreApplication::exec();
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorine"));
    WindowsPlatformTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "windows_platform_test.moc"
