// The program behind client connections, looked up away from the engine's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility> // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "system/process_lookup.h"

namespace veskel {

// What ProgramFinder lets one lookup spend.
struct LookupLimits {
    std::chrono::steady_clock::duration time = std::chrono::milliseconds(250);
    std::size_t descriptors = 50'000;
};

// Runs a ProcessLookup's two steps on two threads of its own, so that a slow lookup holds up neither the engine nor
// another connection's quick one: the first thread finds the socket and reads the processes that held the last
// connections; only a socket they do not hold goes on to the second, which reads every process.
//
// Budget: each lookup may spend `limits.time` from when it is asked (waiting in a queue included) and read
// `limits.descriptors` fds; one that spends it gives an empty path, as a program that cannot be found does.
// Thread: executableOf is called on an io_context's thread and completes on the caller's executor.
// Lifetime: destroy before the io_context of the callers. The destructor ends the lookup in progress at its next fd
// and drops the queued ones; their callers' coroutines are destroyed with that io_context.
class ProgramFinder {
public:
    explicit ProgramFinder(std::unique_ptr<ProcessLookup> lookup, LookupLimits limits = {});
    ~ProgramFinder();
    ProgramFinder(const ProgramFinder&) = delete;
    ProgramFinder& operator=(const ProgramFinder&) = delete;

    // The executable's full path, empty when unknown; the endpoints as ProcessLookup::findAmongRecent takes them.
    boost::asio::awaitable<std::string> executableOf(boost::asio::ip::tcp::endpoint client,
                                                     boost::asio::ip::tcp::endpoint server);

private:
    std::unique_ptr<ProcessLookup> _lookup;
    LookupLimits _limits;
    std::atomic<bool> _stopping = false;
    boost::asio::thread_pool _recent{1};
    boost::asio::thread_pool _anywhere{1};
};

} // namespace veskel
