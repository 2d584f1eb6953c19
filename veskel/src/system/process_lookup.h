// Which program is behind a local client connection, for the rules that route by program (PROCESS-PATH,
// PROCESS-NAME), and how program paths compare on this system.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace veskel {

// What one lookup may spend: a deadline and a number of descriptors read. A lookup that spends it gives up as if
// no process held the socket. Also ends when `stopping` (optional, owned by the caller) turns true.
class LookupBudget {
public:
    using Clock = std::chrono::steady_clock;

    LookupBudget() = default; // unbounded
    LookupBudget(Clock::time_point deadline, std::size_t descriptors, const std::atomic<bool>* stopping = nullptr)
        : _deadline(deadline), _descriptors(descriptors), _stopping(stopping) {}

    bool spent() const {
        return (_stopping != nullptr && _stopping->load()) || _descriptors == 0 || Clock::now() >= _deadline;
    }
    // Takes one descriptor read; false once the budget is spent.
    bool take() {
        if (spent()) {
            return false;
        }
        --_descriptors;
        return true;
    }

private:
    Clock::time_point _deadline = Clock::time_point::max();
    std::size_t _descriptors = std::numeric_limits<std::size_t>::max();
    const std::atomic<bool>* _stopping = nullptr;
};

// Finds the executable of the process holding the client end of a TCP connection made on this machine, in two
// steps: the socket and the processes that held the last connections (quick), then every process (slow).
//
// Thread: any; calls may overlap (ProgramFinder runs the two steps on threads of their own). Blocking.
// Cost: Linux: one sock_diag request for the socket's inode and owner (a read of /proc/net/tcp and tcp6 where
// netlink is refused); a socket of another user ends there. Then the fd folders of the processes that matched last,
// and only on a miss every process's, each fd read taken from the budget. Windows: the system's TCP table with
// owner ids (GetExtendedTcpTable), then the process's image name, all in the first step.
// Failure: a connection or process that cannot be found (it ended, another user's, no permission, the budget
// spent) gives an empty path, never an error; the caller routes on as if no program rule matched.
// Seam: the steps are virtual so that tests can stand in a lookup that waits.
class ProcessLookup {
public:
    // Where the connection's socket is looked up. Linux: Query asks the kernel for that one socket (sock_diag);
    // Listing reads the system's list of every socket (/proc/net/tcp, tcp6), the fallback where netlink is refused,
    // chosen here by tests and benchmarks. Windows has only its TCP table.
    enum class SocketSource { Query, Listing };

    // The first step's answer: the program (empty: unknown), or, when `socket` is not 0, the system's id of a
    // socket of this user that the remembered processes (`searched`) do not hold, for the second step to look for.
    struct FirstLook {
        std::string path;
        uint64_t socket = 0;
        std::vector<int> searched;
    };

    explicit ProcessLookup(SocketSource source = SocketSource::Query);
    virtual ~ProcessLookup();
    ProcessLookup(const ProcessLookup&) = delete;
    ProcessLookup& operator=(const ProcessLookup&) = delete;

    // `client` is the connecting socket's own address and port (the accepted socket's remote endpoint), `server`
    // the address and port it connected to (the listener's). Paths are UTF-8, the system's full path.
    virtual FirstLook findAmongRecent(const boost::asio::ip::tcp::endpoint& client,
                                      const boost::asio::ip::tcp::endpoint& server, LookupBudget& budget);
    virtual std::string findAnywhere(const FirstLook& first, LookupBudget& budget);

    // Both steps on the calling thread.
    std::string executableOf(const boost::asio::ip::tcp::endpoint& client, const boost::asio::ip::tcp::endpoint& server,
                             LookupBudget budget = {});

    // Descriptors read so far, all calls together.
    std::size_t descriptorsRead() const { return _descriptorsRead; }

private:
    struct State;
    std::atomic<std::size_t> _descriptorsRead = 0;
    std::unique_ptr<State> _state;
};

// The endpoint as the system lists the socket: a dual-stack listener sees an IPv4 client as ::ffff:a.b.c.d, while
// the client's own socket, and the system's table of it, is an IPv4 one.
boost::asio::ip::tcp::endpoint unmappedEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

// How program paths compare: exactly on Linux; on Windows without regard to case, "/" taken as "\".
enum class PathRules { Posix, Windows };
#if defined(_WIN32)
inline constexpr PathRules nativePathRules = PathRules::Windows;
#else
inline constexpr PathRules nativePathRules = PathRules::Posix;
#endif

// The form a path is compared in: on Windows "/" turned into "\" (the case is left alone).
std::string normalisePath(std::string_view path, PathRules rules = nativePathRules);
// The final component of a path ("curl" of "/usr/bin/curl").
std::string_view fileNameOf(std::string_view path, PathRules rules = nativePathRules);
// Whether two paths or names name the same file. On Windows case is ignored the way the file system
// ignores it (CompareStringOrdinal); built elsewhere with PathRules::Windows, only ASCII letters fold.
bool samePathText(std::string_view a, std::string_view b, PathRules rules = nativePathRules);

} // namespace veskel
