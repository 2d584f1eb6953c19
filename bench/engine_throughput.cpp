// Bulk download from a local server, straight and through the engine's SOCKS5 port (rule FINAL -> direct), in
// the same run. Prints both rates and their ratio (target: through the engine >= 0.85 of straight).
//
// On loopback every path is bound by the CPU, not by a link: a relayed download crosses the TCP stack twice and
// needs a third busy thread. So the run also measures the least any relay can cost on this machine, a thread that
// only splices bytes inside the kernel, and prints the engine against that ceiling too.
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <iomanip>
#include <thread>

#include "engine.h"
#include "engine_bench_util.h"
#include "system/logger.h"

using namespace enginebench;

namespace {

constexpr std::size_t downloadBytes = std::size_t{1} << 30; // 1 GiB per download
constexpr int rounds = 7;

// Sends `downloadBytes` to every client that connects, then closes.
void serveBulk(int listener, std::atomic<bool>& stopping) {
    std::vector<uint8_t> chunk(256 * 1024, 'x');
    while (!stopping) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        std::size_t sent = 0;
        while (sent < downloadBytes) {
            ssize_t wrote = ::send(client, chunk.data(), std::min(chunk.size(), downloadBytes - sent), MSG_NOSIGNAL);
            if (wrote <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(wrote);
        }
        ::close(client);
    }
}

// The cheapest possible relay: for each client, connects to the server and splices its bytes to the client with
// blocking calls, no event loop, no protocol. Ends when the listener is shut down.
void relayInKernel(int listener, uint16_t serverPort) {
    while (true) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        int server = connectLoopback(serverPort);
        int pipe[2];
        if (::pipe(pipe) != 0) {
            fail("pipe");
        }
        ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);
        while (true) {
            ssize_t moved = ::splice(server, nullptr, pipe[1], nullptr, 1 << 20, SPLICE_F_MOVE);
            if (moved <= 0) {
                break;
            }
            while (moved > 0) {
                ssize_t sent =
                    ::splice(pipe[0], nullptr, client, nullptr, static_cast<std::size_t>(moved), SPLICE_F_MOVE);
                if (sent <= 0) {
                    fail("splice to the client");
                }
                moved -= sent;
            }
        }
        ::close(pipe[0]);
        ::close(pipe[1]);
        ::close(server);
        ::close(client);
    }
}

// Downloads everything from an open connection; returns bytes per second.
double download(int fd) {
    std::vector<uint8_t> buffer(256 * 1024);
    std::size_t total = 0;
    auto start = Clock::now();
    while (true) {
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    double seconds = secondsSince(start);
    ::close(fd);
    if (total != downloadBytes) {
        std::cerr << "short download: " << total << " bytes\n";
        std::exit(1);
    }
    return static_cast<double>(total) / seconds;
}

} // namespace

int main() {
    uint16_t serverPort = 0;
    int listener = listenLoopback(serverPort);
    std::atomic<bool> stopping{false};
    std::thread server(serveBulk, listener, std::ref(stopping));

    veskel::Logger logger("");
    auto parsed = veskel::parseConfig("[General]\nloglevel = warning\nsocks-interface = 127.0.0.1\n"
                                      "socks-port = 7890\n[Proxy]\nDirect = direct\n[Rule]\nFINAL, Direct\n");
    parsed.config->general.socksPort = 0;
    veskel::Engine engine(std::move(*parsed.config), logger);
    std::string message;
    if (engine.start(message) != veskel::StartResult::Started) {
        std::cerr << message << "\n";
        return 1;
    }
    uint16_t enginePort = engine.listenEndpoint().port();
    std::thread engineThread([&] { engine.run(); });

    uint16_t relayPort = 0;
    int relayListener = listenLoopback(relayPort);
    std::thread relay(relayInKernel, relayListener, serverPort);

    // The three paths take turns in every round, so a slow spell of the machine hits them alike.
    std::vector<double> straight;
    std::vector<double> kernelRelay;
    std::vector<double> proxied;
    for (int round = 0; round < rounds; ++round) {
        straight.push_back(download(connectLoopback(serverPort)));
        kernelRelay.push_back(download(connectLoopback(relayPort)));
        int viaEngine = connectLoopback(enginePort);
        if (!socksConnect(viaEngine, serverPort)) {
            fail("SOCKS5 connect");
        }
        proxied.push_back(download(viaEngine));
    }
    double straightRate = median(straight) / 1e6;
    double relayRate = median(kernelRelay) / 1e6;
    double proxiedRate = median(proxied) / 1e6;
    std::cout << std::fixed << std::setprecision(0) << "bulk download, 1 GiB, median of " << rounds << " rounds, "
              << std::thread::hardware_concurrency() << " CPUs\n"
              << "  straight from the server      : " << straightRate << " MB/s\n"
              << "  kernel-only splice relay      : " << relayRate << " MB/s\n"
              << "  through SOCKS5 -> direct      : " << proxiedRate << " MB/s\n"
              << std::setprecision(2) << "  engine / straight             : " << proxiedRate / straightRate
              << " (target >= 0.85)\n"
              << "  kernel-only relay / straight  : " << relayRate / straightRate
              << " (the most any relay reaches here)\n"
              << "  engine / kernel-only relay    : " << proxiedRate / relayRate << "\n";

    engine.stop();
    engineThread.join();
    ::shutdown(relayListener, SHUT_RDWR);
    ::close(relayListener);
    relay.join();
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
    return 0;
}
