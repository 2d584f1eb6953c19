// The program behind a loopback connection, found through the system's own tables: sockets of this process, of a
// child running another program, of a process that has ended, and of nobody.
#include "system/process_lookup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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
    uint16_t port = loopback.acceptor.local_endpoint().port();
    pid_t child = ::fork();
    if (child == 0) {
        std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; exec sleep 60";
        ::execl("/bin/bash", "bash", "-c", script.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    tcp::socket fromChild(loopback.io);
    tcp::endpoint childPeer = loopback.accept(fromChild);
    // bash connects, then becomes sleep: wait (bounded) until it has.
    fs::path sleepProgram = fs::canonical("/bin/sleep");
    for (int wait = 0; wait < 200 && fs::read_symlink("/proc/" + std::to_string(child) + "/exe") != sleepProgram;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    tcp::socket own(loopback.io);
    own.connect(loopback.acceptor.local_endpoint());
    tcp::socket ownAccepted(loopback.io);
    tcp::endpoint ownPeer = loopback.accept(ownAccepted);

    ProcessLookup lookup(GetParam());
    tcp::endpoint server = loopback.acceptor.local_endpoint();
    EXPECT_EQ(lookup.executableOf(childPeer, server), sleepProgram.string());
    EXPECT_EQ(lookup.executableOf(ownPeer, server), ownExecutable());
    EXPECT_EQ(lookup.executableOf(childPeer, server), sleepProgram.string());

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(lookup.executableOf(childPeer, server), "");
    EXPECT_EQ(lookup.executableOf(ownPeer, server), ownExecutable());
}

INSTANTIATE_TEST_SUITE_P(Sources, ProcessLookupTest,
                         ::testing::Values(ProcessLookup::SocketSource::Query, ProcessLookup::SocketSource::Listing),
                         [](const auto& info) {
                             return std::string(info.param == ProcessLookup::SocketSource::Query ? "Query" : "Listing");
                         });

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
