// 2,000 concurrent SOCKS5 connections held open through the engine (libveskel, in a child process), then
// proxy_stop: the engine's peak resident memory (target <= 64 MB) and how long proxy_start takes to return
// (target <= 200 ms), each beside the same figure for an engine with no connection, measured in the same run.
#include <sys/resource.h>
#include <sys/wait.h>

#include <iomanip>
#include <thread>

#include "engine_bench_util.h"
#include "veskel/veskel.h"

using namespace enginebench;

namespace {

constexpr int heldConnections = 2000;

struct EngineFigures {
    long peakKilobytes = 0;
    double stopMilliseconds = 0;
};

// Sends every byte back; enough for the engine's outbound connections to land somewhere.
void serveEcho(int listener) {
    while (true) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        // Connections are only held, never used; keep them open until the benchmark exits.
    }
}

// In the child: runs proxy_start until the parent writes to `stopPipe`, then reports the stop latency and peak
// memory on `resultPipe`.
[[noreturn]] void runEngineChild(uint16_t port, int stopPipe, int resultPipe) {
    std::string text =
        "[General]\nloglevel = warning\nsocks-interface = 127.0.0.1\nsocks-port = " + std::to_string(port) +
        "\n[Proxy]\nDirect = direct\n[Rule]\nFINAL, Direct\n";
    Clock::time_point stopAsked;
    std::thread stopper([&] {
        char byte = 0;
        if (::read(stopPipe, &byte, 1) == 1) {
            stopAsked = Clock::now();
            proxy_stop(666);
        }
    });
    int64_t result = proxy_start(666, text.c_str());
    EngineFigures figures;
    figures.stopMilliseconds = secondsSince(stopAsked) * 1000;
    figures.peakKilobytes = statusKilobytes("self", "VmHWM");
    stopper.join();
    if (result != 0 || ::write(resultPipe, &figures, sizeof figures) != sizeof figures) {
        std::_Exit(1);
    }
    std::_Exit(0);
}

EngineFigures measure(int connections, uint16_t echoPort) {
    uint16_t port = 0;
    ::close(listenLoopback(port)); // a free port for the engine
    int stopPipe[2];
    int resultPipe[2];
    if (::pipe(stopPipe) != 0 || ::pipe(resultPipe) != 0) {
        fail("pipe");
    }
    pid_t child = ::fork();
    if (child == 0) {
        runEngineChild(port, stopPipe[0], resultPipe[1]);
    }
    for (int attempt = 0;; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) {
            break;
        }
        if (attempt == 500) {
            fail("the engine did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<int> clients;
    for (int i = 0; i < connections; ++i) {
        int fd = connectLoopback(port);
        if (!socksConnect(fd, echoPort)) {
            fail("SOCKS5 connect " + std::to_string(i));
        }
        clients.push_back(fd);
    }
    if (::write(stopPipe[1], "s", 1) != 1) {
        fail("write");
    }
    EngineFigures figures;
    if (::read(resultPipe[0], &figures, sizeof figures) != sizeof figures) {
        fail("the engine reported nothing");
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : clients) {
        ::close(fd);
    }
    for (int fd : {stopPipe[0], stopPipe[1], resultPipe[0], resultPipe[1]}) {
        ::close(fd);
    }
    return figures;
}

} // namespace

int main() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    uint16_t echoPort = 0;
    int echoListener = listenLoopback(echoPort);
    std::thread echo(serveEcho, echoListener);
    echo.detach();

    EngineFigures idle = measure(0, echoPort);
    EngineFigures loaded = measure(heldConnections, echoPort);
    std::cout << std::fixed << std::setprecision(1) << heldConnections
              << " SOCKS5 connections held through the engine, then proxy_stop\n"
              << "  peak resident memory : " << loaded.peakKilobytes / 1024.0 << " MB (target <= 64), idle engine "
              << idle.peakKilobytes / 1024.0 << " MB, ratio "
              << static_cast<double>(loaded.peakKilobytes) / static_cast<double>(idle.peakKilobytes) << "x, "
              << (loaded.peakKilobytes - idle.peakKilobytes) * 1024.0 / heldConnections / 1024.0
              << " kB per connection\n"
              << "  stop latency         : " << loaded.stopMilliseconds << " ms (target <= 200), idle engine "
              << idle.stopMilliseconds << " ms\n";
    return 0;
}
