// Start-up time and memory of the client beside a minimal Qt Widgets window (bench/baseline_window), both started as
// child processes of this program, and the memory the web panel and a thousand connect/disconnect cycles leave.
// Starts what it needs: the local service (on its fixed port 18443: the client's compiled-in addresses name it) and
// Debian's trojan and v2ray on the ports the service's nodes name. Children run with a fresh HOME each and no
// session bus; without DISPLAY they use the offscreen platform. Usage: client_budgets [CYCLES] [RUNS]; the children's
// logs show with CLIENT_BUDGETS_VERBOSE set.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

namespace {

using namespace std::chrono_literals;

// Each port is checked free before the servers start and polled until they listen; the servers'
// configs below take their listening ports from these constants.
constexpr int servicePort = 18443;
constexpr int trojanPort = 18444;
constexpr int vmessPort = 8443;
constexpr int trojanWsPort = 2083;
// Time a child is left idle after its last step before its memory is read, so start-up work still
// in flight has finished; it is also printed in the start-up heading.
constexpr auto idleSettle = 4s;

const QString binDir = QStringLiteral(BENCH_BIN_DIR);
const QString sourceDir = QStringLiteral(BENCH_SOURCE_DIR);

// Same clock as the "painted" and "home-painted" stamps the children print; the steady clock is
// system-wide on Linux, so a child's stamp minus this process's reading is a true interval.
qint64 steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A field of a /proc file in kB ("VmRSS:", "Pss:"); 0 when the process is gone.
qint64 procKb(qint64 pid, const char* file, const char* field) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(file)));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // Example: "VmRSS:     51234 kB" loses its field name, is trimmed to "51234 kB", and the first
    // space-separated word gives 51234; a file without the field also gives 0.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// Collects `root` and every descendant by repeated passes over one /proc listing: each pass adds
// processes whose parent is already in the tree, and passes stop once one adds nothing, so
// grandchildren listed before their parents are still found on a later pass.
std::vector<qint64> processTree(qint64 root) {
    std::vector<qint64> tree{root};
    bool grew = true;
    // Listed once: a process started after this point is not part of the tree.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    while (grew) {
        grew = false;
        for (const QString& entry : entries) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric || std::find(tree.begin(), tree.end(), pid) != tree.end()) {
                continue;
            }
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray text = stat.readAll();
            // "pid (name) state ppid ...": the name may hold spaces, so count from its closing parenthesis.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // Example: "1234 (web engine) S 1200 ..." leaves "S 1200 ..." after ") ", so field 1
            // is the parent pid 1200.
            if (std::find(tree.begin(), tree.end(), fields.value(1).toLongLong()) != tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
        }
    }
    return tree;
}

struct Memory {
    double rssMb = 0;
    double pssMb = 0;
    int processes = 0;
};

// Sums over the whole tree; RSS counts shared pages once per process, while PSS splits each shared
// page among its users, so the PSS sum is the one that does not double-count libraries shared by
// the client and its engine processes. Both are converted from kB to MB.
Memory treeMemory(qint64 root) {
    Memory m;
    for (qint64 pid : processTree(root)) {
        m.rssMb += double(procKb(pid, "status", "VmRSS:")) / 1024;
        m.pssMb += double(procKb(pid, "smaps_rollup", "Pss:")) / 1024;
        ++m.processes;
    }
    return m;
}

// Takes the upper middle value for an even count: of {3, 5, 8, 9} it returns 8; an empty list
// gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// True when something on loopback accepts a connection within 300 ms; used both to refuse to start
// over servers already running and to wait until ours listen.
bool portTaken(int port) {
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return probe.waitForConnected(300);
}

// A child that reports on its standard output one line per step.
class Child {
public:
    // Only standard error is discarded or forwarded; standard output stays piped so
    // lineStartingWith can read the step lines.
    Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
        _process.setProcessEnvironment(env);
        _process.setWorkingDirectory(sourceDir); // the development settings name dev-ca/ relative to it
        // The client logs every request; CLIENT_BUDGETS_VERBOSE shows the children's logs.
        if (qEnvironmentVariableIsSet("CLIENT_BUDGETS_VERBOSE")) {
            _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        } else {
            _process.setStandardErrorFile(QProcess::nullDevice());
        }
        // Taken before start() so the measured first-paint time includes spawning the process.
        startedNs = steadyNowNs();
        _process.start(program, arguments);
        if (!_process.waitForStarted(10000)) {
            std::fprintf(stderr, "client_budgets: %s did not start\n", qPrintable(program));
        }
    }
    ~Child() {
        // Closing standard input first lets a driver waiting in nextLine read end of file and exit
        // by itself before terminate, with kill after 8 s as the last resort.
        _process.closeWriteChannel();
        _process.terminate();
        if (!_process.waitForFinished(8000)) {
            _process.kill();
            _process.waitForFinished();
        }
    }
    // The next line that starts with `prefix` (without it); nullopt at the time limit or when the child ended.
    std::optional<QString> lineStartingWith(const QString& prefix, int timeoutMs = 120000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Lines that do not match are consumed and lost, so an earlier step's line never
            // satisfies a later request.
            while (_process.canReadLine()) {
                const QString line = QString::fromUtf8(_process.readLine()).trimmed();
                if (line.startsWith(prefix)) {
                    return line.mid(prefix.size()).trimmed();
                }
            }
            // Checked after draining the buffer, so a line written just before the child exited is
            // still returned.
            if (timer.elapsed() > timeoutMs || _process.state() != QProcess::Running) {
                return std::nullopt;
            }
            _process.waitForReadyRead(200);
        }
    }
    // The driver's nextLine ignores content and returns at the newline.
    void next() {
        _process.write("next\n");
        _process.waitForBytesWritten(1000);
    }
    qint64 pid() const { return _process.processId(); }

    qint64 startedNs = 0;

private:
    QProcess _process;
};

class Bench {
public:
    Bench() {
        _env = QProcessEnvironment::systemEnvironment();
        // Without these the children would share the desktop's session bus and data folders;
        // removing them makes every path follow the fresh HOME each child gets, and removes the
        // home-paint flag so only the client runs that set it report.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "QUORINE_REPORT_HOME_PAINT"}) {
            _env.remove(QLatin1StringView(name));
        }
        if (!_env.contains(QStringLiteral("DISPLAY"))) {
            _env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        platform = _env.contains(QStringLiteral("DISPLAY")) ? u"X display " + _env.value(QStringLiteral("DISPLAY"))
                                                            : QStringLiteral("offscreen platform");
        // Children write their temporary files inside the bench's temporary folder, which is
        // removed with it.
        _env.insert(QStringLiteral("TMPDIR"), _tmp.path());
        // The proxy servers hold certificates of the development CA; the engine verifies against the system store.
        QFile bundle(_tmp.filePath(QStringLiteral("trust.pem")));
        QFile system(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
        QFile devCa(sourceDir + u"/dev-ca/ca.pem");
        // The bundle is the system store followed by the development CA; it is written only when
        // all three files open.
        if (bundle.open(QIODevice::WriteOnly) && system.open(QIODevice::ReadOnly) && devCa.open(QIODevice::ReadOnly)) {
            bundle.write(system.readAll() + devCa.readAll());
        }
        _env.insert(QStringLiteral("SSL_CERT_FILE"), bundle.fileName());
    }
    ~Bench() {
        // Servers are stopped in launch order, each given 5 s before it is killed.
        for (QProcess* server : _servers) {
            server->terminate();
            if (!server->waitForFinished(5000)) {
                server->kill();
                server->waitForFinished();
            }
            delete server;
        }
    }

    bool startServers() {
        for (int port : {servicePort, trojanPort, vmessPort, trojanWsPort}) {
            // A taken port is retried every 5 s; after 24 waits, about two minutes, the bench
            // gives up.
            for (int tries = 0; portTaken(port); ++tries) {
                if (tries == 24) {
                    std::fprintf(stderr, "client_budgets: port %d stays taken (scripts/dev-services running?)\n", port);
                    return false;
                }
                std::fprintf(stderr, "client_budgets: port %d is taken; waiting\n", port);
                std::this_thread::sleep_for(5s);
            }
        }
        // Fresh credentials per run, written both to the service's node secrets and to the server
        // configs, so the nodes the service hands out authenticate against these servers.
        const QString password = QUuid::createUuid().toString(QUuid::Id128);
        const QString vmessId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString secrets =
            write(QStringLiteral("node-secrets.json"),
                  QJsonObject{{QStringLiteral("trojanPassword"), password}, {QStringLiteral("vmessId"), vmessId}});
        QFile deployment(sourceDir + u"/deploy/dev.json");
        deployment.open(QIODevice::ReadOnly);
        // The WebSocket path comes from the same deployment file the service reads, so both
        // WebSocket inbounds match what the nodes name.
        const QString wsPath = QJsonDocument::fromJson(deployment.readAll())[u"webSocketPath"].toString();
        const QString cert = sourceDir + u"/dev-ca/server.pem";
        const QString key = sourceDir + u"/dev-ca/server.key";
        const QString trojanConfig = write(QStringLiteral("trojan.json"), QStringLiteral(R"({
  "run_type": "server", "local_addr": "127.0.0.1", "local_port": %1, "remote_addr": "127.0.0.1", "remote_port": 9,
  "password": ["%2"], "log_level": 3, "ssl": {"cert": "%3", "key": "%4", "alpn": ["http/1.1"]}})")
                                                                              .arg(trojanPort)
                                                                              .arg(password, cert, key));
        const QString v2rayConfig = write(QStringLiteral("v2ray.json"), QStringLiteral(R"({
  "log": {"loglevel": "error"},
  "inbounds": [
    {"listen": "127.0.0.1", "port": %1, "protocol": "vmess", "settings": {"clients": [{"id": "%2", "alterId": 0}]},
     "streamSettings": {"network": "ws", "security": "none", "wsSettings": {"path": "%3"}}},
    {"listen": "127.0.0.1", "port": %4, "protocol": "trojan", "settings": {"clients": [{"password": "%5"}]},
     "streamSettings": {"network": "ws", "security": "tls", "wsSettings": {"path": "%3"},
       "tlsSettings": {"alpn": ["http/1.1"], "certificates": [{"certificateFile": "%6", "keyFile": "%7"}]}}}],
  "outbounds": [{"protocol": "freedom", "settings": {}}]})")
                                                                            .arg(vmessPort)
                                                                            .arg(vmessId, wsPath)
                                                                            .arg(trojanWsPort)
                                                                            .arg(password, cert, key));
        // The service keeps its data inside the temporary folder, so every run starts from an
        // empty store.
        QProcess* service =
            launch(binDir + u"/devservice",
                   {QStringLiteral("--port"), QString::number(servicePort), QStringLiteral("--data-dir"),
                    _tmp.filePath(QStringLiteral("service-data")), QStringLiteral("--node-secrets"), secrets});
        launch(QStringLiteral("trojan"), {QStringLiteral("-c"), trojanConfig});
        launch(QStringLiteral("v2ray"), {QStringLiteral("-config"), v2rayConfig});
        QElapsedTimer timer;
        timer.start();
        // Fails after 15 s, or as soon as the service exits; the last 600 bytes of each server's
        // log then show why.
        while (!(portTaken(servicePort) && portTaken(trojanPort) && portTaken(vmessPort))) {
            if (timer.elapsed() > 15000 || service->state() != QProcess::Running) {
                std::fprintf(stderr, "client_budgets: the local servers did not start; their logs:\n");
                for (const QString& log : QDir(_tmp.path()).entryList({QStringLiteral("*.log")})) {
                    QFile file(_tmp.filePath(log));
                    file.open(QIODevice::ReadOnly);
                    std::fprintf(stderr, "%s:\n%s\n", qPrintable(log), file.readAll().right(600).constData());
                }
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // An environment with its own fresh HOME (and single-instance key); logged in and past the privacy terms when
    // `prepared`.
    QProcessEnvironment freshHome(bool prepared) {
        // Homes are numbered home-1, home-2, … and never reused, so no run sees another run's
        // stored data.
        const QString home = _tmp.filePath(QStringLiteral("home-%1").arg(++_homes));
        QDir().mkpath(home);
        QProcessEnvironment env = _env;
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("USER"), QStringLiteral("bench%1").arg(_homes));
        // Runtime files land in the same fresh folder instead of the desktop's runtime directory.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        if (prepared) {
            QProcess prepare;
            prepare.setProcessEnvironment(env);
            prepare.setWorkingDirectory(sourceDir);
            if (qEnvironmentVariableIsSet("CLIENT_BUDGETS_VERBOSE")) {
                prepare.setProcessChannelMode(QProcess::ForwardedChannels);
            } else {
                prepare.setStandardErrorFile(QProcess::nullDevice());
            }
            prepare.start(binDir + u"/client_driver", {QStringLiteral("prepare"), QStringLiteral("demo@quorine.dev"),
                                                       QStringLiteral("quorine-demo")});
            // A failed preparation is only reported; the environment is returned anyway and the
            // later wait for the client's marker is what fails.
            if (!prepare.waitForFinished(30000) || prepare.exitCode() != 0) {
                std::fprintf(stderr, "client_budgets: preparing a logged-in HOME failed\n");
            }
        }
        return env;
    }

    QString platform;

private:
    // Writes the JSON as indented text and returns the file's path, as the text overload does.
    QString write(const QString& name, const QJsonObject& json) {
        return write(name, QString::fromUtf8(QJsonDocument(json).toJson()));
    }
    QString write(const QString& name, const QString& text) {
        QFile file(_tmp.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
        return file.fileName();
    }
    QProcess* launch(const QString& program, const QStringList& arguments) {
        auto* process = new QProcess;
        process->setProcessChannelMode(QProcess::MergedChannels);
        // Output and errors of each server go to "<program name>.log" in the temporary folder, the
        // files startServers prints when the servers fail to start.
        process->setStandardOutputFile(_tmp.filePath(QFileInfo(program).fileName() + u".log"));
        process->start(program, arguments);
        process->waitForStarted(10000);
        // Owned by _servers and deleted in the destructor.
        _servers.push_back(process);
        return process;
    }

    QTemporaryDir _tmp;
    QProcessEnvironment _env;
    std::vector<QProcess*> _servers;
    int _homes = 0;
};

struct StartUp {
    double firstPaintMs = 0;
    Memory idle;
};

// Starts `program`, waits for its "<marker> <ns>" line, lets it idle, reads its memory.
std::optional<StartUp> measureStartUp(const QString& program, const QString& marker, QProcessEnvironment env) {
    Child child(program, {}, env);
    const std::optional<QString> stamp = child.lineStartingWith(marker);
    if (!stamp) {
        std::fprintf(stderr, "client_budgets: %s never reported \"%s\"\n", qPrintable(program), qPrintable(marker));
        return std::nullopt;
    }
    StartUp result;
    // Example: spawned at 1 000 000 000 ns and stamped 1 450 000 000 ns gives 450.0 ms.
    result.firstPaintMs = double(stamp->toLongLong() - child.startedNs) / 1e6;
    std::this_thread::sleep_for(idleSettle);
    // Read while the child still runs; it is ended when `child` goes out of scope at return.
    result.idle = treeMemory(child.pid());
    return result;
}

void printStartUps(const char* name, const std::vector<StartUp>& runs, const StartUp* baseline) {
    std::vector<double> paint, rss, pss;
    for (const StartUp& run : runs) {
        paint.push_back(run.firstPaintMs);
        rss.push_back(run.idle.rssMb);
        pss.push_back(run.idle.pssMb);
    }
    // Each column is the median of its own values, so the printed figures may come from different
    // runs.
    std::printf("%-24s first paint %7.1f ms   idle RSS %6.1f MB   idle PSS %6.1f MB", name, median(paint), median(rss),
                median(pss));
    if (baseline != nullptr) {
        // Ratios against the baseline medians: 600 ms against a 400 ms baseline prints 1.50 x.
        std::printf("   (%.2f x, %.2f x, %.2f x)", median(paint) / baseline->firstPaintMs,
                    median(rss) / baseline->idle.rssMb, median(pss) / baseline->idle.pssMb);
    }
    std::printf("\n");
}

std::vector<StartUp> startUps(int runs, const std::function<std::optional<StartUp>()>& once) {
    // Its result is discarded; a run that returns nothing is skipped, so the vector may hold fewer
    // than `runs` entries.
    once(); // untimed: brings the program's files into the page cache
    std::vector<StartUp> results;
    for (int i = 0; i < runs; ++i) {
        if (std::optional<StartUp> run = once()) {
            results.push_back(*run);
        }
    }
    return results;
}

void printMemory(const char* label, const Memory& m, const Memory& reference) {
    std::printf("  %-34s RSS %6.1f MB  PSS %6.1f MB  %d process(es)   PSS %+6.1f MB against idle\n", label, m.rssMb,
                m.pssMb, m.processes, m.pssMb - reference.pssMb);
}

// Memory of the driven client at three points: idle on its home page, with the hot-sites sheet
// open, and after it closed, each read after a pause so the state has settled.
void webPanelMemory(Bench& bench) {
    Child driver(binDir + u"/client_driver", {QStringLiteral("web")}, bench.freshHome(true));
    if (!driver.lineStartingWith(QStringLiteral("settled"))) {
        std::fprintf(stderr, "client_budgets: the driven client did not settle\n");
        return;
    }
    std::this_thread::sleep_for(idleSettle);
    const Memory idle = treeMemory(driver.pid());
    // Each next() advances the driver by one step; the final one lets it leave before the
    // destructor stops it.
    driver.next();
    const std::optional<QString> loaded = driver.lineStartingWith(QStringLiteral("loaded"));
    std::this_thread::sleep_for(2s);
    const Memory open = treeMemory(driver.pid());
    driver.next();
    driver.lineStartingWith(QStringLiteral("closed"));
    // Longer than the idle pause so pages freed on closing have time to be released before the
    // reading.
    std::this_thread::sleep_for(idleSettle + 2s);
    const Memory closed = treeMemory(driver.pid());
    std::printf("web panel (hot-sites sheet, page %s), client and its web engine processes:\n",
                loaded.value_or(QStringLiteral("never loaded")).toUtf8().constData());
    printMemory("home, idle", idle, idle);
    printMemory("hot-sites sheet open", open, idle);
    printMemory("sheet closed, idle again", closed, idle);
    std::printf("  closed against idle: %+.1f MB PSS, %+.1f MB RSS (target <= +15 MB)\n", closed.pssMb - idle.pssMb,
                closed.rssMb - idle.rssMb);
    driver.next();
}

void toggleGrowth(Bench& bench, int cycles) {
    constexpr int warmup = 50;
    Child driver(binDir + u"/client_driver",
                 {QStringLiteral("toggle"), QString::number(cycles), QString::number(warmup)}, bench.freshHome(true));
    if (!driver.lineStartingWith(QStringLiteral("settled"))) {
        std::fprintf(stderr, "client_budgets: the driven client did not settle\n");
        return;
    }
    // Up to ten minutes for the warm-up; the driver prints "warm with failures" when any warm-up
    // cycle failed, which leaves "with failures" after the prefix and sets the flag below.
    const std::optional<QString> warm = driver.lineStartingWith(QStringLiteral("warm"), 600000);
    std::this_thread::sleep_for(2s);
    // Read after the warm-up so one-time allocations of the first connections do not count as
    // growth.
    const Memory before = treeMemory(driver.pid());
    QElapsedTimer timer;
    timer.start();
    driver.next();
    // Up to an hour; the text after "cycled" is the count of failed cycles, e.g. "cycled 3" prints
    // 3.
    const std::optional<QString> failed = driver.lineStartingWith(QStringLiteral("cycled"), 3600000);
    // Includes the time the driver takes to print its result line.
    const double seconds = double(timer.elapsed()) / 1000;
    std::this_thread::sleep_for(2s);
    const Memory after = treeMemory(driver.pid());
    std::printf("connect/disconnect cycles (engine veskel, demo account's first node, %d warm-up%s):\n", warmup,
                warm && !warm->isEmpty() ? " WITH FAILURES" : "");
    std::printf("  %d cycles in %.0f s, failed cycles: %s\n", cycles, seconds,
                failed.value_or(QStringLiteral("(did not finish)")).toUtf8().constData());
    std::printf("  RSS %.1f -> %.1f MB (%+.1f MB), PSS %.1f -> %.1f MB (%+.1f MB) (target growth <= 5 MB)\n",
                before.rssMb, after.rssMb, after.rssMb - before.rssMb, before.pssMb, after.pssMb,
                after.pssMb - before.pssMb);
    driver.next();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // std::atoi gives 0 for a non-number: 0 cycles skips the toggle measurement, and 0 runs leaves
    // every start-up list empty, so main returns 1.
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    Bench bench;
    if (!bench.startServers()) {
        return 1;
    }
    std::printf("client budgets: children on the %s; medians of %d runs after one untimed run\n",
                qPrintable(bench.platform), runs);

    const std::vector<StartUp> baseline = startUps(runs, [&] {
        return measureStartUp(binDir + u"/baseline_window", QStringLiteral("painted"), bench.freshHome(false));
    });
    // Each run starts the client twice in one HOME: the first start has nothing stored and waits for the service;
    // the second shows the nodes the first one stored, as every start after the first does.
    std::vector<StartUp> firstStarts;
    // The lambda records the first start in firstStarts and returns the second, so the two lists
    // grow together, one entry per successful run.
    const std::vector<StartUp> client = startUps(runs, [&]() -> std::optional<StartUp> {
        QProcessEnvironment env = bench.freshHome(true);
        env.insert(QStringLiteral("QUORINE_REPORT_HOME_PAINT"), QStringLiteral("1"));
        const std::optional<StartUp> first = measureStartUp(binDir + u"/quorine", QStringLiteral("home-painted"), env);
        if (!first) {
            return std::nullopt;
        }
        firstStarts.push_back(*first);
        return measureStartUp(binDir + u"/quorine", QStringLiteral("home-painted"), env);
    });
    if (!firstStarts.empty()) {
        // The untimed call of startUps also pushed a first start; dropping the earliest entry
        // removes it.
        firstStarts.erase(firstStarts.begin()); // the untimed run's
    }
    if (baseline.empty() || client.empty() || firstStarts.empty()) {
        return 1;
    }
    // The baseline's medians, computed as printStartUps computes them, are the denominators of the
    // client's ratios.
    StartUp base;
    {
        std::vector<double> paint, rss, pss;
        for (const StartUp& run : baseline) {
            paint.push_back(run.firstPaintMs);
            rss.push_back(run.idle.rssMb);
            pss.push_back(run.idle.pssMb);
        }
        base.firstPaintMs = median(paint);
        base.idle.rssMb = median(rss);
        base.idle.pssMb = median(pss);
    }
    std::printf("start-up, spawn to first paint (client: home with its data, stored or fetched), memory idle %lld s "
                "after:\n",
                static_cast<long long>(idleSettle.count()));
    printStartUps("  baseline window", baseline, nullptr);
    printStartUps("  client, first start", firstStarts, &base);
    printStartUps("  client, later starts", client, &base);
    std::printf("  targets: first paint <= 1.5 x, idle memory <= 1.5 x\n");

    // Run after the start-up runs so its extra homes and processes do not disturb the timings.
    webPanelMemory(bench);
    if (cycles > 0) {
        toggleGrowth(bench, cycles);
    }
    return 0;
}
