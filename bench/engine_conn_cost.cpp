// What a proxied connection costs, our engine beside Debian's trojan in client mode, both through one trojan-gfw
// server over TLS, measured side by side in one run:
//   memory: 2,000 connections opened through each, a few bytes echoed on each, then held; the resident memory of
//           the engine's process against the trojan client's (target: ratio <= 1.0);
//   rate:   2,000 short HTTP requests, 20 at a time, each on a new connection; connections per second
//           (target: ratio >= 1.0), in alternating rounds whose ratios are all printed, and the processor time each
//           side's process spent per connection, which a machine busy with other work disturbs far less.
// The engine runs in a process of its own (engine_host) so that both figures are a whole process's.
// With --instructions both proxies run under callgrind instead and the figure is the instructions each process
// spent per new connection (warm-up excluded): slow, but the same on a machine busy with other work.
// Usage: engine_conn_cost [connections held] [rounds]
//        engine_conn_cost --instructions [connections]
// ENGINE_HOST=<path> runs another build's engine_host in place of this build's.
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_bench_util.h"
#include "loopback_servers.h"
#include "peer_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace veskel::testing;
using enginebench::Clock;

constexpr int requests = 2000;
constexpr int concurrency = 20;

// Greeting, then CONNECT to 127.0.0.1:port, one step at a time (trojan's client does not take them pipelined).
bool socksConnectStepwise(int fd, uint16_t port) {
    uint8_t greeting[] = {5, 1, 0};
    uint8_t answer[10];
    if (::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != 3 || !enginebench::readExactly(fd, answer, 2) ||
        answer[1] != 0) {
        return false;
    }
    uint8_t request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    return ::send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
           enginebench::readExactly(fd, answer, 10) && answer[1] == 0;
}

struct Side {
    std::string name;
    uint16_t socksPort;
    pid_t pid;
};

// User plus system time the process has used so far.
double processorSeconds(const Side& side) {
    std::ifstream stat("/proc/" + std::to_string(side.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2)); // the command name may hold spaces
    std::string field;
    long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::stol(field); // utime, stime
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long residentKilobytes(const Side& side) {
    return enginebench::statusKilobytes(std::to_string(side.pid), "VmRSS");
}

struct MemoryFigures {
    long idleKilobytes = 0;
    long heldKilobytes = 0;
};

// Opens `count` connections to the echo server through the side, echoes a few bytes on each, keeps them all open
// and reads the side's resident memory.
MemoryFigures holdConnections(const Side& side, uint16_t echoPort, int count) {
    MemoryFigures figures;
    figures.idleKilobytes = residentKilobytes(side);
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        int fd = enginebench::connectLoopback(side.socksPort);
        std::string ping = "ping " + std::to_string(i);
        std::vector<uint8_t> echoed(ping.size());
        if (!socksConnectStepwise(fd, echoPort) ||
            ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ping.size()) ||
            !enginebench::readExactly(fd, echoed.data(), echoed.size())) {
            enginebench::fail(side.name + ": connection " + std::to_string(i));
        }
        held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    figures.heldKilobytes = residentKilobytes(side);
    for (int fd : held) {
        ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return figures;
}

// One GET on a new connection through the side, read to the end.
bool fetchOnce(const Side& side, uint16_t httpPort) {
    int fd = enginebench::connectLoopback(side.socksPort);
    bool ok = socksConnectStepwise(fd, httpPort);
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ok = ok && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::size_t total = 0;
    char buffer[4096];
    ssize_t got = 0;
    while (ok && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return ok && total > 1024;
}

// `count` requests, `concurrency` at a time; connections per second.
double connectionRate(const Side& side, uint16_t httpPort, int count) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < concurrency; ++worker) {
        workers.emplace_back([&] {
            while (next.fetch_add(1) < count) {
                if (!fetchOnce(side, httpPort)) {
                    failed.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    double seconds = enginebench::secondsSince(start);
    if (failed > 0) {
        enginebench::fail(side.name + ": " + std::to_string(failed.load()) + " requests failed");
    }
    return count / seconds;
}

// The command that runs a proxy under callgrind, its counts written to `outFile` (and outFile.N on each dump).
std::vector<std::string> underCallgrind(const fs::path& outFile) {
    return {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + outFile.string()};
}

// The instructions counted in the latest dump of a callgrind run.
long long dumpedInstructions(const fs::path& outFile) {
    for (int dump = 9; dump >= 1; --dump) {
        std::ifstream counts(outFile.string() + "." + std::to_string(dump));
        std::string line;
        while (counts && std::getline(counts, line)) {
            if (line.rfind("summary:", 0) == 0) {
                return std::stoll(line.substr(8));
            }
        }
    }
    return -1;
}

// Instructions the side's process spends per new connection: counters zeroed after the warm-up, then dumped.
double instructionsPerConnection(const Side& side, const fs::path& outFile, uint16_t httpPort, int count) {
    fs::path log = outFile.parent_path() / "callgrind-control.log";
    std::string pid = std::to_string(side.pid);
    if (!runToCompletion({"callgrind_control", "-z", pid}, log)) {
        enginebench::fail("callgrind_control could not reach " + side.name);
    }
    connectionRate(side, httpPort, count);
    if (!runToCompletion({"callgrind_control", "-d", pid}, log)) {
        enginebench::fail("callgrind_control could not reach " + side.name);
    }
    return static_cast<double>(dumpedInstructions(outFile)) / count;
}

std::unique_ptr<ChildProcess> startEngine(const fs::path& folder, uint16_t serverPort, uint16_t socksPort,
                                          std::vector<std::string> command) {
    fs::path config = folder / "engine.conf";
    std::ofstream(config) << "[General]\nloglevel = warning\nsocks-interface = 127.0.0.1\nsocks-port = " << socksPort
                          << "\n\n[Proxy]\nTrojanWS = trojan, 127.0.0.1, " << serverPort
                          << ", password = " << peerPassword << ", sni = " << peerServerName
                          << ", tls-insecure = false\n\n[Rule]\nFINAL, TrojanWS\n\n";
    // ENGINE_HOST names another build's engine_host, to compare two builds against the same peer.
    const char* host = std::getenv("ENGINE_HOST");
    command.insert(command.end(), {host != nullptr ? host : ENGINE_HOST_PATH, config.string()});
    auto process = std::make_unique<ChildProcess>(command, folder / "engine-host.log");
    return process->waitUntilListening(socksPort) ? std::move(process) : nullptr;
}

std::unique_ptr<ChildProcess> startTrojanClient(const fs::path& folder, const TestCertificates& certificates,
                                                uint16_t serverPort, uint16_t socksPort,
                                                std::vector<std::string> command) {
    fs::path config = folder / "trojan-client.json";
    std::ofstream(config) << R"({"run_type": "client", "local_addr": "127.0.0.1", "local_port": )" << socksPort
                          << R"(, "remote_addr": "127.0.0.1", "remote_port": )" << serverPort << R"(, "password": [")"
                          << peerPassword << R"("], "log_level": 2, "ssl": {"verify": true,)"
                          << R"( "verify_hostname": true, "cert": ")" << certificates.caCertificate.string()
                          << R"(", "sni": ")" << peerServerName << R"(", "alpn": ["http/1.1"]}})";
    command.insert(command.end(), {"trojan", "-c", config.string()});
    auto process = std::make_unique<ChildProcess>(command, folder / "trojan-client.log");
    return process->waitUntilListening(socksPort) ? std::move(process) : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    bool instructions = argc > 1 && std::string(argv[1]) == "--instructions";
    int held = argc > 1 && !instructions ? std::stoi(argv[1]) : 2000;
    int rounds = argc > 2 && !instructions ? std::max(1, std::stoi(argv[2])) : 5;
    int counted = instructions && argc > 2 ? std::stoi(argv[2]) : 400;
    // Every held connection costs descriptors in this process, the proxy and the server; children inherit this.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    fs::path folder = peerScratchFolder("engine-conn-cost");
    TestCertificates certificates = makeTestCertificates(folder);
    if (certificates.caCertificate.empty()) {
        enginebench::fail("openssl could not make the test certificates");
    }
    trustOnly(certificates.caCertificate);
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1); // the engine's log goes beside the other files
    TcpEchoServer echo;
    HttpServer page(4096);
    TrojanGfwServer server = startTrojanGfwServer(folder, certificates, unusedPort());
    std::vector<uint16_t> ports = unusedPorts(2);
    const fs::path callgrindOut[2] = {folder / "callgrind.veskel", folder / "callgrind.trojan"};
    auto engine = server.process
                      ? startEngine(folder, server.port, ports[0],
                                    instructions ? underCallgrind(callgrindOut[0]) : std::vector<std::string>{})
                      : nullptr;
    auto client = server.process
                      ? startTrojanClient(folder, certificates, server.port, ports[1],
                                          instructions ? underCallgrind(callgrindOut[1]) : std::vector<std::string>{})
                      : nullptr;
    if (!server.process || !engine || !client) {
        enginebench::fail("a process did not start; see " + folder.string());
    }
    Side sides[2] = {{"veskel", ports[0], engine->pid()}, {"trojan client", ports[1], client->pid()}};

    for (const Side& side : sides) {
        std::cerr << "warming up " << side.name << "\n";
        connectionRate(side, page.port(), 100); // warm up: TLS sessions, allocator, page cache
    }
    if (instructions) {
        double perConnection[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            std::cerr << "counting instructions of " << sides[side].name << "\n";
            perConnection[side] = instructionsPerConnection(sides[side], callgrindOut[side], page.port(), counted);
        }
        std::cout << std::fixed << std::setprecision(2)
                  << "Trojan over TLS to trojan-gfw: veskel beside trojan (client), both under callgrind\n"
                  << "  instructions per new connection (" << counted << " connections, " << concurrency
                  << " at a time): veskel " << perConnection[0] / 1000 << " k, trojan " << perConnection[1] / 1000
                  << " k, ratio (trojan / veskel) " << perConnection[1] / perConnection[0] << " (higher is better)\n";
        return 0;
    }
    MemoryFigures memory[2];
    for (int side = 0; side < 2; ++side) {
        std::cerr << "holding " << held << " connections through " << sides[side].name << "\n";
        memory[side] = holdConnections(sides[side], echo.port(), held);
    }
    // Alternating rounds so that neither side gets the quieter moments; each round's ratio is printed, the
    // median counts.
    std::vector<double> rates[2];
    std::vector<double> ratios;
    double processor[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        double rate[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            int side = round % 2 == 0 ? i : 1 - i;
            std::cerr << "new connections through " << sides[side].name << "\n";
            double before = processorSeconds(sides[side]);
            rate[side] = connectionRate(sides[side], page.port(), requests);
            processor[side] += processorSeconds(sides[side]) - before;
            rates[side].push_back(rate[side]);
        }
        ratios.push_back(rate[0] / rate[1]);
    }

    auto perConnection = [held](const MemoryFigures& figures) {
        return static_cast<double>(figures.heldKilobytes - figures.idleKilobytes) / held;
    };
    std::cout << std::fixed << std::setprecision(2) << "Trojan over TLS to trojan-gfw: veskel beside trojan (client)\n"
              << "  resident memory with " << held << " connections held: veskel " << memory[0].heldKilobytes / 1024.0
              << " MB, trojan " << memory[1].heldKilobytes / 1024.0 << " MB, ratio "
              << static_cast<double>(memory[0].heldKilobytes) / memory[1].heldKilobytes << " (target <= 1.0)\n"
              << "    per held connection: veskel " << perConnection(memory[0]) << " kB, trojan "
              << perConnection(memory[1]) << " kB (idle processes: " << memory[0].idleKilobytes / 1024.0 << " MB, "
              << memory[1].idleKilobytes / 1024.0 << " MB)\n"
              << "  new connections per second (" << requests << " requests, " << concurrency
              << " at a time, median of " << rounds << " rounds): veskel " << enginebench::median(rates[0])
              << ", trojan " << enginebench::median(rates[1]) << ", ratio " << enginebench::median(ratios)
              << " (target >= 1.0)\n"
              << "    ratio in each round:";
    for (double ratio : ratios) {
        std::cout << " " << ratio;
    }
    double connections = static_cast<double>(requests) * rounds;
    std::cout << "\n    processor time per connection: veskel " << processor[0] * 1e6 / connections << " us, trojan "
              << processor[1] * 1e6 / connections << " us, ratio (trojan / veskel) " << processor[1] / processor[0]
              << " (higher is better)\n";
    return 0;
}
