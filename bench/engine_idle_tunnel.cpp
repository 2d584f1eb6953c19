// What one idle tunnel costs the engine, as a SOCKS5 CONNECT and as an HTTP CONNECT (what the Windows system proxy
// sends browsers through): 1,000 tunnels to an echo server, each carrying one message both ways and then left
// quiet, and the engine's heap in use and resident memory before and after, per tunnel. Target: HTTP CONNECT
// <= SOCKS5 + 1 kB. Each kind runs in a fresh engine (libveskel in a child process), both in the same run.
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <iomanip>
#include <thread>

#include "engine_bench_util.h"
#include "veskel/veskel.h"

using namespace enginebench;

namespace {

constexpr int tunnels = 1000;
constexpr std::size_t messageSize = 200;

struct Memory {
    double heapBytes = 0;
    double residentKilobytes = 0;
};

// Sends every byte back, for any number of connections, on one thread.
[[noreturn]] void serveEcho(int listener) {
    int poller = ::epoll_create1(0);
    epoll_event event{EPOLLIN, {.fd = listener}};
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    epoll_event ready[64];
    char buffer[4096];
    while (true) {
        int count = ::epoll_wait(poller, ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            int fd = ready[i].data.fd;
            if (fd == listener) {
                int client = ::accept(listener, nullptr, nullptr);
                epoll_event clientEvent{EPOLLIN, {.fd = client}};
                ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &clientEvent);
                continue;
            }
            ssize_t size = ::read(fd, buffer, sizeof buffer);
            if (size <= 0 || ::write(fd, buffer, static_cast<std::size_t>(size)) != size) {
                ::close(fd);
            }
        }
    }
}

// In the child: runs the engine; every byte on `askPipe` is answered with the memory in use on `answerPipe`, and
// end of file there stops the engine.
[[noreturn]] void runEngineChild(uint16_t port, int askPipe, int answerPipe) {
    std::string text =
        "[General]\nloglevel = warning\nsocks-interface = 127.0.0.1\nsocks-port = " + std::to_string(port) +
        "\n[Proxy]\nDirect = direct\n[Rule]\nFINAL, Direct\n";
    std::thread asker([&] {
        char byte = 0;
        while (::read(askPipe, &byte, 1) == 1) {
            Memory memory{static_cast<double>(mallinfo2().uordblks),
                          static_cast<double>(statusKilobytes("self", "VmRSS"))};
            if (::write(answerPipe, &memory, sizeof memory) != sizeof memory) {
                break;
            }
        }
        proxy_stop(666);
    });
    int64_t result = proxy_start(666, text.c_str());
    asker.join();
    std::_Exit(result == 0 ? 0 : 1);
}

bool httpConnect(int fd, uint16_t port) {
    std::string request = "CONNECT 127.0.0.1:" + std::to_string(port) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return false;
    }
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &byte, 1) == 1) {
        head += byte;
    }
    return head.rfind("HTTP/1.1 200", 0) == 0;
}

// Per tunnel: heap bytes and resident kilobytes the engine holds for it while it is idle.
Memory measure(bool http, uint16_t echoPort) {
    uint16_t port = 0;
    ::close(listenLoopback(port)); // a free port for the engine
    int askPipe[2];
    int answerPipe[2];
    if (::pipe(askPipe) != 0 || ::pipe(answerPipe) != 0) {
        fail("pipe");
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(askPipe[1]);
        runEngineChild(port, askPipe[0], answerPipe[1]);
    }
    ::close(askPipe[0]);
    auto ask = [&] {
        Memory memory;
        if (::write(askPipe[1], "m", 1) != 1 || ::read(answerPipe[0], &memory, sizeof memory) != sizeof memory) {
            fail("the engine reported nothing");
        }
        return memory;
    };
    auto open = [&] {
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 500; ++attempt) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = loopback(port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                fd = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (fd < 0 || !(http ? httpConnect(fd, echoPort) : socksConnect(fd, echoPort))) {
            fail("tunnel");
        }
        std::string message(messageSize, 'q');
        std::vector<uint8_t> echoed(messageSize);
        if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size()) ||
            !readExactly(fd, echoed.data(), echoed.size())) {
            fail("echo through the tunnel");
        }
        return fd;
    };
    // One tunnel first, so that what every engine allocates once (the first session's pools) is in the baseline.
    std::vector<int> clients{open()};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Memory before = ask();
    for (int i = 0; i < tunnels; ++i) {
        clients.push_back(open());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Memory after = ask();
    ::close(askPipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : clients) {
        ::close(fd);
    }
    ::close(answerPipe[0]);
    ::close(answerPipe[1]);
    return {(after.heapBytes - before.heapBytes) / tunnels,
            (after.residentKilobytes - before.residentKilobytes) / tunnels};
}

} // namespace

int main() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    uint16_t echoPort = 0;
    int echoListener = listenLoopback(echoPort);
    std::thread(serveEcho, echoListener).detach();

    Memory socks = measure(false, echoPort);
    Memory http = measure(true, echoPort);
    double difference = (http.heapBytes - socks.heapBytes) / 1024;
    std::cout << std::fixed << std::setprecision(2) << tunnels << " idle tunnels to a direct target, per tunnel:\n"
              << "  SOCKS5 CONNECT : heap " << socks.heapBytes / 1024 << " kB, resident " << socks.residentKilobytes
              << " kB\n"
              << "  HTTP CONNECT   : heap " << http.heapBytes / 1024 << " kB, resident " << http.residentKilobytes
              << " kB\n"
              << "  HTTP CONNECT - SOCKS5 : " << difference << " kB heap (target <= 1), ratio "
              << http.heapBytes / socks.heapBytes << "x " << (difference <= 1 ? "(met)" : "(NOT met)") << "\n";
    return 0;
}
