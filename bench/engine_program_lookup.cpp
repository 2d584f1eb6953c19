// What rules by program cost a new connection on Linux, with 2,000 extra loopback connections (4,000 sockets) held
// open on the machine by another process:
//   - the lookup itself (sock_diag for the socket's inode, then the fds of the process that matched last), median
//     per connection (target <= 100 us), beside a lookup that finds no process to remember (every process's fds
//     read) and beside the same lookup finding the socket in /proc/net/tcp, which lists every socket of the
//     machine (the fallback where netlink is refused);
//   - a new SOCKS5 connection's set-up (connect, greeting, CONNECT to a local server, reply) through an engine whose
//     rules ask for the program, beside the same engine without such a rule, in alternating rounds;
//   - the lookup once the client process itself holds 1,000 more sockets: the fds of the process are read one by
//     one, so a client with many open descriptors costs more;
//   - a new SOCKS5 connection's set-up while other connections' lookups search every process and find nothing
//     (40 more processes with 2,000 descriptors each, and 24 connections no process holds, one every 25 ms),
//     beside the same set-up with no other lookup under way, in alternating rounds: no connection's set-up waits
//     on another's lookup.
// Usage: engine_program_lookup [extra connections]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <iomanip>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "engine.h"
#include "engine_bench_util.h"
#include "system/logger.h"
#include "system/process_lookup.h"

using namespace enginebench;
using boost::asio::ip::tcp;

namespace {

constexpr int lookups = 2000;
constexpr int fullScans = 50;
constexpr int connectionsPerRound = 300;
constexpr int rounds = 6;
constexpr int busyProcesses = 40;
constexpr int busyDescriptors = 2000;
constexpr int pacedPerRound = 150;
constexpr auto pace = std::chrono::milliseconds(2);
constexpr auto unfindableEvery = std::chrono::milliseconds(25);
constexpr int unfindablePerRound = 24; // bounded, so that an engine that searches on its own thread still ends

// A child process holding `count` loopback connections to itself until killed.
pid_t holdConnections(int count) {
    int ready[2];
    if (::pipe(ready) != 0) {
        fail("pipe");
    }
    pid_t child = ::fork();
    if (child == 0) {
        uint16_t port = 0;
        int listener = listenLoopback(port);
        std::vector<int> held;
        for (int i = 0; i < count; ++i) {
            held.push_back(connectLoopback(port));
            held.push_back(::accept(listener, nullptr, nullptr));
        }
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) {
        fail("the holding process did not start");
    }
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
}

// `count` child processes holding `descriptors` copies of /dev/null each until killed, as a desktop's programs hold
// files: a lookup that reads every process reads them all.
std::vector<pid_t> holdDescriptors(int count, int descriptors) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        int ready[2];
        if (::pipe(ready) != 0) {
            fail("pipe");
        }
        pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the benchmark, however it ends
            int null = ::open("/dev/null", O_RDONLY);
            for (int d = 0; d < descriptors; ++d) {
                (void)!::dup(null);
            }
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            ::pause();
            ::_exit(0);
        }
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1) {
            fail("a descriptor-holding process did not start");
        }
        ::close(ready[0]);
        ::close(ready[1]);
        children.push_back(child);
    }
    return children;
}

// Connections whose program no lookup can find: each is corked with its SOCKS5 request unsent, then its socket is
// parked in a Unix socket's queue (as a socket being handed to another process is) and closed here; the request
// leaves when the cork's 200 ms run out, and the engine's lookup then searches every process for a socket that no
// process holds. drain() takes the parked sockets back and closes them.
class Unfindable {
public:
    Unfindable() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, _queue) != 0) {
            fail("socketpair");
        }
    }
    ~Unfindable() {
        drain();
        ::close(_queue[0]);
        ::close(_queue[1]);
    }

    void open(uint16_t enginePort, uint16_t targetPort) {
        int fd = connectLoopback(enginePort);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
        uint8_t request[] = {5,
                             1,
                             0,
                             5,
                             1,
                             0,
                             1,
                             127,
                             0,
                             0,
                             1,
                             static_cast<uint8_t>(targetPort >> 8),
                             static_cast<uint8_t>(targetPort & 0xff)};
        if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
            fail("send");
        }
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        // A full queue (a round that runs long) is not waited for: that connection is closed instead.
        bool parked = ::sendmsg(_queue[0], &message, MSG_DONTWAIT) == 1;
        ::close(fd);
        opened += parked ? 1 : 0;
    }

    void drain() {
        while (true) {
            char byte = 0;
            iovec data{&byte, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            if (::recvmsg(_queue[1], &message, MSG_DONTWAIT) != 1) {
                return;
            }
            if (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
                ::close(fd);
            }
        }
    }

    int opened = 0;

private:
    int _queue[2] = {-1, -1};
};

tcp::endpoint endpointOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    (peer ? ::getpeername : ::getsockname)(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return {boost::asio::ip::address_v4(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port)};
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size());
}

// A waiting set-up is one slow sample among many quick ones: the mean and the longest show it, the median does not.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

double microsecondsSince(Clock::time_point start) {
    return secondsSince(start) * 1e6;
}

// Accepts and closes every connection until the listener is shut down, so the process keeps few descriptors,
// as a client such as curl does.
void acceptAndClose(int listener) {
    while (true) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        ::close(client);
    }
}

struct RunningEngine {
    explicit RunningEngine(const std::string& rules) {
        auto parsed = veskel::parseConfig("[General]\nloglevel = warning\nsocks-interface = 127.0.0.1\n"
                                          "socks-port = 7890\n[Proxy]\nDirect = direct\n[Rule]\n" +
                                          rules + "FINAL, Direct\n");
        if (!parsed.config) {
            fail("configuration: " + parsed.errors.front().message);
        }
        parsed.config->general.socksPort = 0;
        engine = std::make_unique<veskel::Engine>(std::move(*parsed.config), logger);
        std::string message;
        if (engine->start(message) != veskel::StartResult::Started) {
            fail(message);
        }
        port = engine->listenEndpoint().port();
        thread = std::thread([this] { engine->run(); });
    }
    ~RunningEngine() {
        engine->stop();
        thread.join();
    }
    veskel::Logger logger{""};
    std::unique_ptr<veskel::Engine> engine;
    uint16_t port = 0;
    std::thread thread;
};

// Microseconds from connect() to the SOCKS5 reply of a new connection through the engine on `port`.
double setUp(uint16_t enginePort, uint16_t targetPort) {
    auto start = Clock::now();
    int fd = connectLoopback(enginePort);
    if (!socksConnect(fd, targetPort)) {
        fail("SOCKS5 connect");
    }
    double took = microsecondsSince(start);
    ::close(fd);
    return took;
}

} // namespace

int main(int argc, char** argv) {
    int extra = argc > 1 ? std::max(0, std::stoi(argv[1])) : 2000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    pid_t holder = holdConnections(extra);

    // The lookup on its own: each new connection of this process, as the engine's listener sees it.
    uint16_t listenPort = 0;
    int listener = listenLoopback(listenPort);
    veskel::ProcessLookup lookup;
    veskel::ProcessLookup listing(veskel::ProcessLookup::SocketSource::Listing);
    std::vector<double> warm;
    std::vector<double> cold;
    std::vector<double> procNet;
    for (int i = 0; i < lookups; ++i) {
        int client = connectLoopback(listenPort);
        int accepted = ::accept(listener, nullptr, nullptr);
        tcp::endpoint peer = endpointOf(accepted, true);
        tcp::endpoint local = endpointOf(accepted, false);
        auto start = Clock::now();
        std::string found = lookup.executableOf(peer, local);
        warm.push_back(microsecondsSince(start));
        if (found.empty()) {
            fail("the lookup did not find this process");
        }
        if (i < fullScans) {
            veskel::ProcessLookup fresh; // nothing remembered: every process is read
            start = Clock::now();
            if (fresh.executableOf(peer, local) != found) {
                fail("a fresh lookup found another program");
            }
            cold.push_back(microsecondsSince(start));
            start = Clock::now();
            if (listing.executableOf(peer, local) != found) {
                fail("the lookup through /proc/net/tcp found another program");
            }
            procNet.push_back(microsecondsSince(start));
        }
        ::close(client);
        ::close(accepted);
    }
    ::close(listener);

    // A new connection's set-up through an engine that asks for every connection's program (the rule names no
    // program that runs, so every connection looks and then goes on to FINAL) beside one that never asks.
    uint16_t targetPort = 0;
    int target = listenLoopback(targetPort);
    std::thread server(acceptAndClose, target);
    RunningEngine plain("");
    RunningEngine asking("PROCESS-NAME, no-such-program, Direct\n");
    std::vector<double> plainSetUp;
    std::vector<double> askingSetUp;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < connectionsPerRound; ++i) {
            plainSetUp.push_back(setUp(plain.port, targetPort));
            askingSetUp.push_back(setUp(asking.port, targetPort));
        }
    }

    // Set-ups paced one every 2 ms, with no other lookup under way and while connections that no process holds are
    // searched for among 40 more processes of 2,000 descriptors each, in alternating rounds.
    std::vector<pid_t> holders = holdDescriptors(busyProcesses, busyDescriptors);
    Unfindable unfindable;
    std::vector<double> quietSetUp;
    std::vector<double> searchingSetUp;
    for (int round = 0; round < rounds; ++round) {
        for (bool searching : {false, true}) {
            std::atomic<bool> running = true;
            std::thread opener([&] {
                for (int i = 0; searching && running && i < unfindablePerRound; ++i) {
                    unfindable.open(asking.port, targetPort);
                    std::this_thread::sleep_for(unfindableEvery);
                }
            });
            if (searching) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250)); // the first requests leave their cork
            }
            for (int i = 0; i < pacedPerRound; ++i) {
                (searching ? searchingSetUp : quietSetUp).push_back(setUp(asking.port, targetPort));
                std::this_thread::sleep_for(pace);
            }
            running = false;
            opener.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(600)); // the last lookups run out of time
            unfindable.drain();
            setUp(asking.port, targetPort); // not counted: the next round starts with the engine's queue empty
        }
    }
    for (pid_t child : holders) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::shutdown(target, SHUT_RDWR);
    ::close(target);
    server.join();

    // The same lookup once this process (the client) holds 1,000 more sockets.
    constexpr int ownExtra = 500;
    uint16_t busyPort = 0;
    int busyListener = listenLoopback(busyPort);
    std::vector<int> busy;
    for (int i = 0; i < ownExtra; ++i) {
        busy.push_back(connectLoopback(busyPort));
        busy.push_back(::accept(busyListener, nullptr, nullptr));
    }
    std::vector<double> busyClient;
    for (int i = 0; i < fullScans * 4; ++i) {
        int client = connectLoopback(busyPort);
        int accepted = ::accept(busyListener, nullptr, nullptr);
        auto start = Clock::now();
        if (lookup.executableOf(endpointOf(accepted, true), endpointOf(accepted, false)).empty()) {
            fail("the lookup did not find this process");
        }
        busyClient.push_back(microsecondsSince(start));
        ::close(client);
        ::close(accepted);
    }
    for (int fd : busy) {
        ::close(fd);
    }
    ::close(busyListener);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    double warmMedian = median(warm);
    double plainMedian = median(plainSetUp);
    double askingMedian = median(askingSetUp);
    std::cout << std::fixed << std::setprecision(1) << "program lookup, Linux, " << extra
              << " extra loopback connections (" << 2 * extra << " sockets) held by another process, "
              << std::thread::hardware_concurrency() << " CPUs\n"
              << "  lookup, the last matching process first : " << warmMedian << " us median of " << lookups
              << " (target <= 100)\n"
              << "  lookup remembering nothing (all of /proc): " << median(cold) << " us median of " << fullScans
              << "\n"
              << "  lookup finding the socket in /proc/net/tcp: " << median(procNet) << " us median of " << fullScans
              << "\n"
              << "  lookup, the client holding " << 2 * ownExtra << " more sockets: " << median(busyClient)
              << " us median of " << busyClient.size() << "\n"
              << "  new SOCKS5 connection's set-up, no program rule : " << plainMedian << " us median of "
              << plainSetUp.size() << "\n"
              << "  the same with a program rule (lookup included)  : " << askingMedian << " us median\n"
              << std::setprecision(2) << "  lookup / set-up without program rules    : " << warmMedian / plainMedian
              << "\n"
              << "  set-up with / without program rules      : " << askingMedian / plainMedian << "\n"
              << std::setprecision(1) << "  set-up paced every 2 ms, no other lookup under way: mean "
              << mean(quietSetUp) << " us, p99 " << percentile(quietSetUp, 0.99) << " us, longest "
              << percentile(quietSetUp, 1.0) << " us, of " << quietSetUp.size() << "\n"
              << "  the same while lookups search " << busyProcesses << " processes x " << busyDescriptors
              << " fds for " << unfindable.opened << " connections no process holds: mean " << mean(searchingSetUp)
              << " us, p99 " << percentile(searchingSetUp, 0.99) << " us, longest " << percentile(searchingSetUp, 1.0)
              << " us\n"
              << std::setprecision(2)
              << "  set-up while others search / quiet, mean: " << mean(searchingSetUp) / mean(quietSetUp)
              << " (target <= 1.5), longest: " << percentile(searchingSetUp, 1.0) / percentile(quietSetUp, 1.0) << "\n";
    return 0;
}
