// Which program is behind a local client connection, for the rules that route by program (PROCESS-PATH,
// PROCESS-NAME), and how program paths compare on this system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace veskel {

// Finds the executable of the process holding the client end of a TCP connection made on this machine.
//
// Thread: one object per thread (the engine's); it keeps a small cache, so calls on one object must not overlap.
// Cost: blocking and synchronous, called at most once per connection and only when a rule asks. Linux: one
// sock_diag request for the socket's inode (a read of /proc/net/tcp and tcp6 where netlink is refused), then the
// fd folders of the processes that matched last, and only on a miss every process's (milliseconds with hundreds of
// processes). Windows: the system's TCP table with owner ids (GetExtendedTcpTable), then the process's image name.
// Failure: a connection or process that cannot be found (it ended, another user's, no permission) gives an empty
// path, never an error; the caller routes on as if no program rule matched.
class ProcessLookup {
public:
    // Where the connection's socket is looked up. Linux: Query asks the kernel for that one socket (sock_diag);
    // Listing reads the system's list of every socket (/proc/net/tcp, tcp6), the fallback where netlink is refused,
    // chosen here by tests and benchmarks. Windows has only its TCP table.
    enum class SocketSource { Query, Listing };

    explicit ProcessLookup(SocketSource source = SocketSource::Query);
    ~ProcessLookup();
    ProcessLookup(const ProcessLookup&) = delete;
    ProcessLookup& operator=(const ProcessLookup&) = delete;

    // `client` is the connecting socket's own address and port (the accepted socket's remote endpoint), `server`
    // the address and port it connected to (the listener's). The result is UTF-8, the system's full path.
    std::string executableOf(const boost::asio::ip::tcp::endpoint& client,
                             const boost::asio::ip::tcp::endpoint& server);

private:
    struct State;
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
