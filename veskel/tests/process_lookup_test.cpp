// The program behind a loopback connection, found through the system's own tables: sockets of this process, of a
// child running another program, of a process that has ended, of another user and of nobody; what a lookup may
// spend; and an engine whose slow lookup holds up no other connection.
#include "system/process_lookup.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "loopback_servers.h"
#include "socks_client.h"
#include "system/program_finder.h"

namespace veskel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

std::string ownExecutable() {
    return fs::read_symlink("/proc/self/exe").string();
}

// A listener and connections to it, all in this process.
struct Loopback {
    explicit Loopback(const asio::ip::address& address) : acceptor(io, tcp::endpoint(address, 0)) {}

    // The accepted end's view of a new connection from `client`: its peer (the client's own endpoint).
    tcp::endpoint accept(tcp::socket& accepted) {
        acceptor.accept(accepted);
        return accepted.remote_endpoint();
    }

    asio::io_context io;
    tcp::acceptor acceptor;
};

// A child that connects to `port` on 127.0.0.1 and then becomes sleep, holding the connection on fd 3, as user
// `uid` (unchanged when negative). Killed when destroyed.
class SleepingClient {
public:
    SleepingClient(uint16_t port, int uid = -1) {
        _pid = ::fork();
        if (_pid == 0) {
            if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)) {
                ::_exit(126);
            }
            std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; exec sleep 60";
            ::execl("/bin/bash", "bash", "-c", script.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~SleepingClient() { end(); }
    SleepingClient(const SleepingClient&) = delete;
    SleepingClient& operator=(const SleepingClient&) = delete;

    bool started() const { return _pid > 0; }
    // Waits (bounded) until bash has become sleep.
    void waitUntilSleeping() const {
        for (int wait = 0; wait < 200 && fs::read_symlink("/proc/" + std::to_string(_pid) + "/exe", _ignored) !=
                                             fs::canonical("/bin/sleep");
             ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void end() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
    }

private:
    pid_t _pid = -1;
    mutable std::error_code _ignored;
};

// The kernel asked for the one socket, and the fallback reading every socket of the machine.
class ProcessLookupTest : public ::testing::TestWithParam<ProcessLookup::SocketSource> {};

TEST_P(ProcessLookupTest, findsThisProcessBehindItsOwnConnections) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        boost::system::error_code ec;
        auto ip = asio::ip::make_address(address);
        Loopback loopback(ip);
        tcp::socket client(loopback.io);
        client.connect(loopback.acceptor.local_endpoint(), ec);
        ASSERT_FALSE(ec) << address;
        tcp::socket accepted(loopback.io);
        tcp::endpoint peer = loopback.accept(accepted);
        ProcessLookup lookup(GetParam());
        EXPECT_EQ(lookup.executableOf(peer, loopback.acceptor.local_endpoint()), ownExecutable()) << address;
        // The endpoints the other way round are the accepted socket's, which is this process's too.
        EXPECT_EQ(lookup.executableOf(loopback.acceptor.local_endpoint(), peer), ownExecutable()) << address;
    }
}

TEST_P(ProcessLookupTest, anEndpointNobodyHoldsGivesNothing) {
    Loopback loopback(asio::ip::address_v4::loopback());
    tcp::endpoint server = loopback.acceptor.local_endpoint();
    ProcessLookup lookup(GetParam());
    // Port 1 on loopback: no client of this listener has it.
    EXPECT_EQ(lookup.executableOf(tcp::endpoint(asio::ip::address_v4::loopback(), 1), server), "");
    EXPECT_EQ(lookup.executableOf(tcp::endpoint(asio::ip::make_address("::1"), 1),
                                  tcp::endpoint(asio::ip::make_address("::1"), server.port())),
              "");
}

// Another program (sleep, holding a connection bash opened before it became sleep), then this process again
// (the lookup's memory of the last process must not answer for the next), then sleep once it has ended.
TEST_P(ProcessLookupTest, tellsProgramsApartAndForgetsOnesThatEnded) {
    Loopback loopback(asio::ip::address_v4::loopback());
    SleepingClient child(loopback.acceptor.local_endpoint().port());
    ASSERT_TRUE(child.started());
    tcp::socket fromChild(loopback.io);
    tcp::endpoint childPeer = loopback.accept(fromChild);
    child.waitUntilSleeping();
    fs::path sleepProgram = fs::canonical("/bin/sleep");

    tcp::socket own(loopback.io);
    own.connect(loopback.acceptor.local_endpoint());
    tcp::socket ownAccepted(loopback.io);
    tcp::endpoint ownPeer = loopback.accept(ownAccepted);

    ProcessLookup lookup(GetParam());
    tcp::endpoint server = loopback.acceptor.local_endpoint();
    EXPECT_EQ(lookup.executableOf(childPeer, server), sleepProgram.string());
    EXPECT_EQ(lookup.executableOf(ownPeer, server), ownExecutable());
    EXPECT_EQ(lookup.executableOf(childPeer, server), sleepProgram.string());

    child.end();
    EXPECT_EQ(lookup.executableOf(childPeer, server), "");
    EXPECT_EQ(lookup.executableOf(ownPeer, server), ownExecutable());
}

// Another user's processes are not ours to read: their socket is unknown at once, without a descriptor read, even
// where this process could read them (as root).
TEST_P(ProcessLookupTest, anotherUsersConnectionIsUnknownWithoutReadingAnyProcess) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making another user's connection takes root";
    }
    constexpr int nobody = 65534;
    Loopback loopback(asio::ip::address_v4::loopback());
    SleepingClient child(loopback.acceptor.local_endpoint().port(), nobody);
    ASSERT_TRUE(child.started());
    tcp::socket fromChild(loopback.io);
    tcp::endpoint childPeer = loopback.accept(fromChild);
    child.waitUntilSleeping();
    ProcessLookup lookup(GetParam());
    EXPECT_EQ(lookup.executableOf(childPeer, loopback.acceptor.local_endpoint()), "");
    EXPECT_EQ(lookup.descriptorsRead(), 0u);
}

// A lookup that spends its budget (time or descriptors read) gives up as if nobody held the socket; a remembered
// process's connection costs one read.
TEST_P(ProcessLookupTest, aLookupPastItsBudgetGivesNothing) {
    Loopback loopback(asio::ip::address_v4::loopback());
    SleepingClient child(loopback.acceptor.local_endpoint().port());
    ASSERT_TRUE(child.started());
    tcp::socket fromChild(loopback.io);
    tcp::endpoint childPeer = loopback.accept(fromChild);
    child.waitUntilSleeping();
    const tcp::endpoint server = loopback.acceptor.local_endpoint();
    const auto now = LookupBudget::Clock::now();
    const auto later = now + std::chrono::minutes(1);
    struct Case {
        const char* name;
        LookupBudget budget;
        std::string path;
        std::size_t mostReads;
    };
    // In this order, on one lookup: the child is remembered from the third case on. Every process before the child
    // in /proc (this one among them) has more than two descriptors.
    const Case cases[] = {
        {"deadline passed", LookupBudget(now, 1000), "", 0},
        {"two descriptors", LookupBudget(later, 2), "", 2},
        {"enough", LookupBudget(later, 1'000'000), fs::canonical("/bin/sleep").string(), 1'000'000},
        {"remembered, one descriptor", LookupBudget(later, 1), fs::canonical("/bin/sleep").string(), 1},
    };
    ProcessLookup lookup(GetParam());
    for (const Case& c : cases) {
        std::size_t before = lookup.descriptorsRead();
        EXPECT_EQ(lookup.executableOf(childPeer, server, c.budget), c.path) << c.name;
        EXPECT_LE(lookup.descriptorsRead() - before, c.mostReads) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ProcessLookupTest,
                         ::testing::Values(ProcessLookup::SocketSource::Query, ProcessLookup::SocketSource::Listing),
                         [](const auto& info) {
                             return std::string(info.param == ProcessLookup::SocketSource::Query ? "Query" : "Listing");
                         });

// Where a lookup waits until the test lets it go, and for which client port.
class Gate {
public:
    void holdPort(uint16_t port) {
        std::lock_guard lock(_mutex);
        _port = port;
    }
    bool holds(uint16_t port) {
        std::lock_guard lock(_mutex);
        return port == _port;
    }
    // Bounded, so an engine that waits on the lookup fails the test instead of hanging it.
    void waitForRelease() {
        std::unique_lock lock(_mutex);
        _waiting = true;
        _changed.notify_all();
        _changed.wait_for(lock, std::chrono::seconds(10), [this] { return _released; });
    }
    bool waitUntilWaiting() {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(5), [this] { return _waiting; });
    }
    void release() {
        std::lock_guard lock(_mutex);
        _released = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    uint16_t _port = 0;
    bool _waiting = false;
    bool _released = false;
};

// Stands in for the system's lookup: the connection from the gate's port is found only by the slow step, which
// waits at the gate and then finds nothing; any other connection is the program "allowed", found at once.
class WaitingLookup : public ProcessLookup {
public:
    explicit WaitingLookup(std::shared_ptr<Gate> gate) : _gate(std::move(gate)) {}
    FirstLook findAmongRecent(const tcp::endpoint& client, const tcp::endpoint&, LookupBudget&) override {
        return _gate->holds(client.port()) ? FirstLook{"", 1, {}} : FirstLook{"/opt/test/allowed", 0, {}};
    }
    std::string findAnywhere(const FirstLook&, LookupBudget&) override {
        _gate->waitForRelease();
        return {};
    }

private:
    std::shared_ptr<Gate> _gate;
};

// A search that would never find the socket: it reads until its budget says stop (or, without one, 10 s pass).
class EndlessSearch : public ProcessLookup {
public:
    FirstLook findAmongRecent(const tcp::endpoint&, const tcp::endpoint&, LookupBudget&) override {
        return {"", 1, {}};
    }
    std::string findAnywhere(const FirstLook&, LookupBudget& budget) override {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (budget.take()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return "/no/budget";
            }
        }
        return {};
    }
};

// Whichever runs out first, the time or the descriptors, the lookup ends as a program not found, and the answer
// comes back on the caller's io_context, which runs until it has.
TEST(ProgramFinder, aSearchEndsWithItsBudgetAsAProgramNotFound) {
    const LookupLimits cases[] = {
        {std::chrono::milliseconds(100), std::numeric_limits<std::size_t>::max()},
        {std::chrono::minutes(1), 1000},
    };
    for (const LookupLimits& limits : cases) {
        asio::io_context io;
        ProgramFinder finder(std::make_unique<EndlessSearch>(), limits);
        std::optional<std::string> path;
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { path = co_await finder.executableOf({}, {}); }, asio::detached);
        io.run_for(std::chrono::seconds(15));
        EXPECT_EQ(path, std::optional<std::string>("")) << limits.descriptors;
    }
}

uint16_t localPort(const testing::TestSocket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// While one connection's program is being searched for, the engine sets up another connection and relays on an
// established one; the waiting connection, its program unknown, then goes by the rules after the program rule.
TEST(ProgramRules, aSlowLookupHoldsUpNoOtherConnection) {
    using namespace testing;
    auto gate = std::make_shared<Gate>();
    TcpEchoServer echo;
    RunningEngine engine(generalSection() + "[Proxy]\nDirect = direct\nBlock = reject\n\n"
                                            "[Rule]\nPROCESS-NAME, allowed, Direct\nFINAL, Block\n",
                         "", {}, std::make_unique<WaitingLookup>(gate));
    ASSERT_TRUE(engine.ok());
    struct ReleaseOnExit {
        Gate& gate;
        ~ReleaseOnExit() { gate.release(); }
    } releaseOnExit{*gate}; // before the engine ends, whatever fails
    constexpr uint8_t succeeded = 0;
    constexpr uint8_t notAllowed = 2;

    TestSocket flowing = connectTcp("127.0.0.1", engine.port());
    auto reply = socksConnect(flowing, "127.0.0.1", echo.port());
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->code, succeeded);

    TestSocket slow = connectTcp("127.0.0.1", engine.port());
    gate->holdPort(localPort(slow));
    ASSERT_TRUE(greet(slow));
    ASSERT_TRUE(slow.sendAll(requestBytes(1, "127.0.0.1", echo.port())));
    ASSERT_TRUE(gate->waitUntilWaiting());

    TestSocket quick = connectTcp("127.0.0.1", engine.port());
    reply = socksConnect(quick, "127.0.0.1", echo.port());
    ASSERT_TRUE(reply) << "a new connection waited for another's lookup";
    EXPECT_EQ(reply->code, succeeded);
    for (TestSocket* socket : {&flowing, &quick}) {
        ASSERT_TRUE(socket->sendAll("ping"));
        auto echoed = socket->receiveExactly(4);
        ASSERT_TRUE(echoed) << "relaying waited for another connection's lookup";
        EXPECT_EQ(toText(*echoed), "ping");
    }
    EXPECT_FALSE(slow.receiveExactly(1, 0)) << "answered before its lookup ended";

    gate->release();
    reply = readReply(slow);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, notAllowed);
}

TEST(ProgramPaths, compareAsTheSystemDoes) {
    struct Case {
        PathRules rules;
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {PathRules::Posix, "/usr/bin/curl", "/usr/bin/curl", true},
        {PathRules::Posix, "/usr/bin/curl", "/usr/bin/Curl", false},
        {PathRules::Posix, "/usr/bin/curl", "/usr/bin/curl ", false},
        {PathRules::Posix, "/usr/bin\\curl", "/usr/bin/curl", false},
        {PathRules::Windows, "C:\\Program Files\\App\\app.exe", "c:\\program files\\APP\\App.EXE", true},
        {PathRules::Windows, "C:/Program Files/App/app.exe", "C:\\Program Files\\App\\app.exe", true},
        {PathRules::Windows, "C:\\App\\app.exe", "C:\\App\\app.ex", false},
        {PathRules::Windows, "C:\\App\\app.exe", "D:\\App\\app.exe", false},
        {PathRules::Windows, "app.exe", "APP.exe", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(samePathText(c.a, c.b, c.rules), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(samePathText(c.b, c.a, c.rules), c.same) << c.b << " / " << c.a;
    }
}

TEST(ProgramPaths, theNameIsTheLastComponent) {
    struct Case {
        PathRules rules;
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {PathRules::Posix, "/usr/bin/curl", "curl"},
        {PathRules::Posix, "curl", "curl"},
        {PathRules::Posix, "/opt/a\\b", "a\\b"},
        {PathRules::Posix, "/opt/dir/", ""},
        {PathRules::Windows, "C:\\Program Files\\App\\app.exe", "app.exe"},
        {PathRules::Windows, "C:/Program Files/App/app.exe", "app.exe"},
        {PathRules::Windows, "C:\\mixed/sep\\tool.exe", "tool.exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileNameOf(c.path, c.rules), c.name) << c.path;
    }
}

TEST(ProgramPaths, aMappedClientIsLookedUpAsTheIpv4SocketItIs) {
    const std::pair<const char*, const char*> cases[] = {
        {"::ffff:127.0.0.1", "127.0.0.1"}, // a dual-stack listener's view of an IPv4 client
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"::127.0.0.1", "::127.0.0.1"}, // IPv4-compatible, not mapped: a real IPv6 address
    };
    for (const auto& [seen, listed] : cases) {
        const tcp::endpoint unmapped = unmappedEndpoint({asio::ip::make_address(seen), 40123});
        EXPECT_EQ(unmapped.address(), asio::ip::make_address(listed)) << seen;
        EXPECT_EQ(unmapped.port(), 40123) << seen;
    }
}

} // namespace
} // namespace veskel
