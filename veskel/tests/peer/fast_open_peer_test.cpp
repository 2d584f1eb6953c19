// TCP Fast Open on the connections to proxy servers, against Debian's trojan and v2ray. The program runs in a network
// namespace of its own, where the system lets every listener accept data in a SYN (the servers need no setting of
// their own for it) and where the system's Fast Open counters count only this program's connections.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "outbound/basic_outbounds.h"
#include "outbound_fixture.h"

// GCC 12 reports a false mismatched new/delete on Boost.Asio coroutine frames created by lambdas.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace veskel::testing {
namespace {

// A counter of the system's TCP extension statistics, e.g. "TCPFastOpenActive": SYNs whose data the server took.
long tcpCounter(const std::string& name) {
    std::ifstream netstat("/proc/net/netstat");
    std::string names;
    std::string values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (!names.starts_with("TcpExt:")) {
            continue;
        }
        std::istringstream nameWords(names);
        std::istringstream valueWords(values);
        std::string word;
        valueWords >> word; // the "TcpExt:" label
        nameWords >> word;
        long value = 0;
        while (nameWords >> word && valueWords >> value) {
            if (word == name) {
                return value;
            }
        }
    }
    return -1;
}

long synDataTaken() {
    return tcpCounter("TCPFastOpenActive");
}

std::string namespaceFailure;

class FastOpenPeerTest : public PeerOutboundTest {
protected:
    static void SetUpTestSuite() {
        if (namespaceFailure.empty()) {
            startPeers("fast-open-peer");
        }
    }
    static void TearDownTestSuite() { stopPeers(); }

    void SetUp() override {
        if (!namespaceFailure.empty()) {
            GTEST_SKIP() << namespaceFailure;
        }
        PeerOutboundTest::SetUp();
        ASSERT_GE(synDataTaken(), 0) << "no Fast Open counter in /proc/net/netstat";
        // The first connection to a server only asks it for a cookie; later ones send data in their SYN.
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            auto outbound = outboundOf(trojanConfig(peers->trojanGfw.port, false), io, resolver);
            error_code ec;
            EXPECT_TRUE(isWholePage(co_await fetch(*outbound, peers->http->port(), ec))) << ec.message();
        });
    }
};

// Each proxy transport that opens with a handshake sends that handshake's first flight in its SYN; the page
// arrives whole.
TEST_F(FastOpenPeerTest, HandshakesRideInTheSyn) {
    for (const auto& [name, proxy] : handshakingProxies()) {
        long before = synDataTaken();
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            auto outbound = outboundOf(proxy, io, resolver);
            error_code ec;
            EXPECT_TRUE(isWholePage(co_await fetch(*outbound, peers->http->port(), ec)))
                << name << ": " << ec.message();
        });
        EXPECT_GT(synDataTaken(), before) << name;
    }
}

// Where the first bytes are the user's, the connection is an ordinary one: a refusing server must show as a failed
// connect before the user's program hears that it is connected.
TEST_F(FastOpenPeerTest, ConnectionsThatOpenWithTheUsersBytesWaitForTheHandshake) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Outbound>(asio::io_context&, DnsResolver&)> make;
    };
    const Case cases[] = {
        {"direct",
         [](asio::io_context& io, DnsResolver& resolver) -> std::shared_ptr<Outbound> {
             return std::make_shared<DirectOutbound>("DIRECT", io, resolver);
         }},
        {"vmess over plain TCP",
         [&](asio::io_context& io, DnsResolver& resolver) {
             return outboundOf(vmessConfig(peers->v2ray.vmessTcp, false, false), io, resolver);
         }},
    };
    for (const Case& c : cases) {
        long before = synDataTaken();
        run([&](asio::io_context& io, DnsResolver& resolver) -> asio::awaitable<void> {
            auto outbound = c.make(io, resolver);
            error_code ec;
            EXPECT_TRUE(isWholePage(co_await fetch(*outbound, peers->http->port(), ec)))
                << c.name << ": " << ec.message();
        });
        EXPECT_EQ(synDataTaken(), before) << c.name;
    }
}

// With a cookie for 127.0.0.1 at hand, a member whose port refuses "connects" at once; its TLS handshake fails
// instead, the member is marked failed and the next one carries the connection.
TEST_F(FastOpenPeerTest, ARefusingServerFailsTheHandshakeAndTheGroupMovesOn) {
    expectGroupCarriesConnectionsPastARefusingMember(1);
}

} // namespace
} // namespace veskel::testing

int main(int argc, char** argv) {
    // Before anything starts a thread: the namespace is this thread's, and only threads made later share it.
    veskel::testing::namespaceFailure = veskel::testing::enterFastOpenNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
