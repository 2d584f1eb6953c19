// The connection's socket inode and owner from sock_diag (one exact lookup in the kernel's tables; /proc/net/tcp and
// tcp6, which list every socket of the machine, only where netlink is refused), then, for a socket of this user, the
// process holding that inode among the fds of /proc/<pid>/fd, the processes that matched last first.
#include "system/process_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace veskel {

namespace {

using boost::asio::ip::tcp;

constexpr std::size_t rememberedProcesses = 8;

// A socket as the kernel lists it: inode 0 when there is none with those endpoints.
struct SocketEntry {
    ino_t inode = 0;
    uid_t owner = 0;
};

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The address as the kernel keeps it: IPv4 in the first word, IPv6 in four, both in network byte order.
std::array<uint32_t, 4> kernelWords(const boost::asio::ip::address& address) {
    std::array<uint32_t, 4> words{};
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        std::memcpy(words.data(), bytes.data(), bytes.size());
    } else {
        auto bytes = address.to_v6().to_bytes();
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    return words;
}

std::optional<SocketEntry> socketByNetlink(int netlink, uint32_t sequence, const tcp::endpoint& client,
                                           const tcp::endpoint& server) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = client.address().is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(client.port());
    message.request.id.idiag_dport = htons(server.port());
    auto source = kernelWords(client.address());
    auto destination = kernelWords(server.address());
    std::memcpy(message.request.id.idiag_src, source.data(), sizeof source);
    std::memcpy(message.request.id.idiag_dst, destination.data(), sizeof destination);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    char answer[8192];
    // Answers to earlier requests that timed out may still be queued: skip what carries another sequence number.
    for (int reads = 0; reads < 4; ++reads) {
        ssize_t size = ::recv(netlink, answer, sizeof answer, 0);
        if (size <= 0) {
            return std::nullopt;
        }
        // The NLMSG_* macros cast in C style; the same walk by hand.
        std::size_t at = 0;
        auto total = static_cast<std::size_t>(size);
        while (at + sizeof(nlmsghdr) <= total) {
            nlmsghdr header;
            std::memcpy(&header, answer + at, sizeof header);
            if (header.nlmsg_len < sizeof(nlmsghdr) || at + header.nlmsg_len > total) {
                break;
            }
            if (header.nlmsg_seq == sequence) {
                constexpr std::size_t dataAt = (sizeof(nlmsghdr) + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
                if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && header.nlmsg_len >= dataAt + sizeof(inet_diag_msg)) {
                    inet_diag_msg found;
                    std::memcpy(&found, answer + at + dataAt, sizeof found);
                    return SocketEntry{static_cast<ino_t>(found.idiag_inode), static_cast<uid_t>(found.idiag_uid)};
                }
                return SocketEntry{}; // NLMSG_ERROR (no such socket) or anything else: asked and answered
            }
            at += (header.nlmsg_len + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1);
        }
    }
    return std::nullopt;
}

// /proc/net/tcp and tcp6 hold "sl local rem st ... uid timeout inode": addresses as the kernel's words in hex,
// each word printed as a native-endian number, then ":" and the port in hex.
std::string procAddress(const tcp::endpoint& endpoint) {
    auto words = kernelWords(endpoint.address());
    std::size_t count = endpoint.address().is_v4() ? 1 : 4;
    std::string text;
    char part[16];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(part, sizeof part, "%08X", words[i]);
        text += part;
    }
    std::snprintf(part, sizeof part, ":%04X", endpoint.port());
    return text + part;
}

SocketEntry socketByProcNet(const tcp::endpoint& client, const tcp::endpoint& server) {
    std::string local = procAddress(client);
    std::string remote = procAddress(server);
    std::ifstream table(client.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        char slot[16];
        char localText[64];
        char remoteText[64];
        unsigned owner = 0;
        unsigned long long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line.c_str(), "%15s %63s %63s %*s %*s %*s %*s %u %*s %llu", slot, localText, remoteText, &owner,
                        &inode) == 5 &&
            local == localText && remote == remoteText) {
            return {static_cast<ino_t>(inode), static_cast<uid_t>(owner)};
        }
    }
    return {};
}

// The fd of a process that holds the socket, or -1 (also once the budget is spent). A process's new socket most often
// takes the number its last connection had (the lowest free one), or else the highest: `hint` is tried first, then
// the others from the top. Every fd read is taken from `budget` and counted in `read`.
int socketFd(int procFolder, const std::string& pid, std::string_view wanted, int hint, LookupBudget& budget,
             std::atomic<std::size_t>& read) {
    std::string folder = pid + "/fd";
    int fdFolder = ::openat(procFolder, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0) {
        return -1; // ended, or another user's
    }
    Dir fds(::fdopendir(fdFolder));
    if (!fds) {
        ::close(fdFolder);
        return -1;
    }
    char target[64];
    auto holds = [&](int fd) {
        ++read;
        std::string name = std::to_string(fd);
        ssize_t size = ::readlinkat(fdFolder, name.c_str(), target, sizeof target);
        return size > 0 && std::string_view(target, static_cast<std::size_t>(size)) == wanted;
    };
    if (hint >= 0 && budget.take() && holds(hint)) {
        return hint;
    }
    std::vector<int> numbers;
    while (dirent* entry = ::readdir(fds.get())) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') {
            numbers.push_back(std::atoi(entry->d_name));
        }
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    for (int fd : numbers) {
        if (fd == hint) {
            continue;
        }
        if (!budget.take()) {
            return -1;
        }
        if (holds(fd)) {
            return fd;
        }
    }
    return -1;
}

std::string executableOfPid(int procFolder, const std::string& pid) {
    std::string link = pid + "/exe";
    std::string path(4096, '\0');
    ssize_t size = ::readlinkat(procFolder, link.c_str(), path.data(), path.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(size));
    // A program replaced on disk while it runs reads "<path> (deleted)": it is still that program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

std::string socketLink(uint64_t inode) {
    return "socket:[" + std::to_string(inode) + "]";
}

Descriptor openProc() {
    return Descriptor(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

struct ProcessLookup::State {
    SocketSource source = SocketSource::Query;
    std::mutex netlinkMutex;
    std::optional<Descriptor> netlink; // opened on first use; invalid when the system refused it
    uint32_t sequence = 0;

    struct Holder {
        std::string pid;
        int lastFd = -1;
    };
    std::mutex recentMutex;
    std::deque<Holder> recent; // the processes that held the last connections, the latest first

    SocketEntry socketOf(const tcp::endpoint& client, const tcp::endpoint& server);
    std::deque<Holder> recentHolders();
    void remember(const std::string& pid, int fd);
};

SocketEntry ProcessLookup::State::socketOf(const tcp::endpoint& client, const tcp::endpoint& server) {
    std::optional<SocketEntry> entry;
    if (source == SocketSource::Query) {
        std::lock_guard lock(netlinkMutex);
        if (!netlink) {
            netlink.emplace(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
            if (netlink->get() >= 0) {
                timeval limit{0, 200 * 1000}; // the kernel answers at once; never hang a lookup on it
                ::setsockopt(netlink->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            }
        }
        if (netlink->get() >= 0) {
            entry = socketByNetlink(netlink->get(), ++sequence, client, server);
        }
    }
    return entry ? *entry : socketByProcNet(client, server);
}

std::deque<ProcessLookup::State::Holder> ProcessLookup::State::recentHolders() {
    std::lock_guard lock(recentMutex);
    return recent;
}

void ProcessLookup::State::remember(const std::string& pid, int fd) {
    std::lock_guard lock(recentMutex);
    auto at = std::find_if(recent.begin(), recent.end(), [&](const Holder& holder) { return holder.pid == pid; });
    if (at != recent.end()) {
        recent.erase(at);
    }
    recent.push_front({pid, fd});
    if (recent.size() > rememberedProcesses) {
        recent.pop_back();
    }
}

ProcessLookup::ProcessLookup(SocketSource source) : _state(std::make_unique<State>()) {
    _state->source = source;
}
ProcessLookup::~ProcessLookup() = default;

ProcessLookup::FirstLook ProcessLookup::findAmongRecent(const tcp::endpoint& client, const tcp::endpoint& server,
                                                        LookupBudget& budget) {
    SocketEntry socket = _state->socketOf(unmappedEndpoint(client), unmappedEndpoint(server));
    // Nobody's, or another user's: that user's processes are not this one's to read, and searching them for a
    // socket they hold would cost a read of every descriptor of every process that can be read.
    if (socket.inode == 0 || socket.owner != ::geteuid()) {
        return {};
    }
    Descriptor proc = openProc();
    if (proc.get() < 0) {
        return {};
    }
    std::string wanted = socketLink(socket.inode);
    FirstLook look;
    // A program that opened one connection usually opens the next: its fds are read first.
    for (const State::Holder& holder : _state->recentHolders()) {
        if (int fd = socketFd(proc.get(), holder.pid, wanted, holder.lastFd, budget, _descriptorsRead); fd >= 0) {
            _state->remember(holder.pid, fd);
            return {executableOfPid(proc.get(), holder.pid), 0, {}};
        }
        if (budget.spent()) {
            return {};
        }
        look.searched.push_back(std::atoi(holder.pid.c_str()));
    }
    look.socket = socket.inode;
    return look;
}

std::string ProcessLookup::findAnywhere(const FirstLook& first, LookupBudget& budget) {
    Descriptor proc = openProc();
    Dir processes(::opendir("/proc"));
    if (proc.get() < 0 || !processes) {
        return {};
    }
    std::string wanted = socketLink(first.socket);
    while (dirent* entry = ::readdir(processes.get())) {
        std::string pid = entry->d_name;
        if (pid[0] < '1' || pid[0] > '9' ||
            std::find(first.searched.begin(), first.searched.end(), std::atoi(pid.c_str())) != first.searched.end()) {
            continue;
        }
        if (int fd = socketFd(proc.get(), pid, wanted, -1, budget, _descriptorsRead); fd >= 0) {
            _state->remember(pid, fd);
            return executableOfPid(proc.get(), pid);
        }
        if (budget.spent()) {
            return {};
        }
    }
    return {};
}

} // namespace veskel
