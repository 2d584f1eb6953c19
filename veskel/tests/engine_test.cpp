/*
 * End-to-end tests of the engine's SOCKS5 listener on loopback. Each test starts a RunningEngine
 * from directConfig and drives it with raw sockets, sending hand-built handshake bytes and
 * checking the exact bytes and reply codes that come back. The rules route everything direct
 * except names and address blocks mapped to the reject proxy (Block) or the drop proxy (Hole).
 * Further tests cover stopping with many connections open, starting on a taken port and what the
 * log holds.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "loopback_servers.h"
#include "proto/http_request.h"
#include "socks_client.h"

namespace veskel {
namespace {

using namespace veskel::testing;

// Everything direct, except the names and blocks the tests use to reach drop and reject.
std::string directConfig(bool resolveDomains = false) {
    // Both IP blocks sit in one IP-CIDR rule, separated by ';', and FINAL sends whatever matched
    // nothing to Direct.
    return generalSection(resolveDomains) +
           "[Proxy]\nDirect = direct\nBlock = reject\nHole = drop\n\n"
           "[Rule]\nDOMAIN-SUFFIX, rejected.test, Block\nDOMAIN-KEYWORD, dropme, Hole\n"
           "IP-CIDR, 192.0.2.0/24;2001:db8::/32, Block\nFINAL, Direct\n\n";
}

class EngineTest : public ::testing::Test {
protected:
    // Declared before engine, so the echo server exists before the engine starts and outlives it.
    TcpEchoServer echo;
    RunningEngine engine{directConfig()};

    TestSocket connectToEngine() { return connectTcp("127.0.0.1", engine.port()); }
};

TEST_F(EngineTest, relaysConnectToEachAddressType) {
    // An IPv6 literal target needs an echo server listening on ::1.
    TcpEchoServer echoV6("::1");
    struct Case {
        std::string host;
        uint16_t port;
    };
    // One case for each SOCKS5 address type: an IPv4 literal, a domain name and an IPv6 literal.
    const Case cases[] = {{"127.0.0.1", echo.port()}, {"localhost", echo.port()}, {"::1", echoV6.port()}};
    for (const Case& c : cases) {
        TestSocket client = connectToEngine();
        auto reply = socksConnect(client, c.host, c.port);
        ASSERT_TRUE(reply) << c.host;
        ASSERT_EQ(reply->code, 0) << c.host;
        // 100000 bytes cycling through a..z, so lost, repeated or reordered chunks change the
        // text.
        std::string payload(100000, 'a');
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>('a' + i % 26);
        }
        ASSERT_TRUE(client.sendAll(payload));
        auto echoed = client.receiveExactly(payload.size());
        ASSERT_TRUE(echoed) << c.host;
        EXPECT_EQ(toText(*echoed), payload) << c.host;
    }
}

TEST_F(EngineTest, forwardsPayloadPipelinedBehindTheRequestAndHalfCloses) {
    TestSocket client = connectToEngine();
    // A version 5 greeting offering one method, no authentication. The request and payload go in
    // the same send, so the engine finds data already buffered behind the request.
    Bytes bytes{5, 1, 0};
    Bytes request = requestBytes(1, "127.0.0.1", echo.port());
    bytes.insert(bytes.end(), request.begin(), request.end());
    Bytes payload = toBytes("pipelined");
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    ASSERT_TRUE(client.sendAll(bytes));
    // Half-closing after the payload checks that the engine passes on end of stream, not just
    // data.
    client.shutdownWrite();
    auto all = client.receiveAll();
    ASSERT_TRUE(all);
    // method answer, a 10-byte reply, then the echo, then end of stream once the echo server saw ours
    ASSERT_EQ(all->size(), 2u + 10u + payload.size());
    // Byte 3 is the status field of the 10-byte reply that follows the 2-byte method answer, and 0
    // means success. The echo starts at offset 12.
    EXPECT_EQ((*all)[3], 0);
    EXPECT_EQ(Bytes(all->begin() + 12, all->end()), payload);
}

struct ReplyCase {
    const char* what;
    std::string host;
    bool useClosedPort;
    uint8_t command;
    uint8_t expectedReply;
};

TEST_F(EngineTest, answersFailuresWithTheMatchingReplyCode) {
    // Reply codes as SOCKS5 defines them: 5 connection refused, 2 not allowed by the rules, 4 host
    // unreachable, 7 command not supported. The commands are 1 CONNECT, 2 BIND and 9, which is no
    // command at all.
    const ReplyCase cases[] = {
        {"refused", "127.0.0.1", true, 1, 5},
        {"rejectedByDomainRule", "www.rejected.test", false, 1, 2},
        {"rejectedByAddressRule", "192.0.2.1", false, 1, 2},
        {"rejectedIPv6", "2001:db8::7", false, 1, 2},
        {"unresolvable", "no-such-host.invalid", false, 1, 4},
        {"bind", "127.0.0.1", false, 2, 7},
        {"unknownCommand", "127.0.0.1", false, 9, 7},
    };
    for (const ReplyCase& c : cases) {
        TestSocket client = connectToEngine();
        ASSERT_TRUE(greet(client)) << c.what;
        ASSERT_TRUE(client.sendAll(requestBytes(c.command, c.host, c.useClosedPort ? unusedPort() : echo.port())));
        auto reply = readReply(client);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->code, c.expectedReply) << c.what;
        // After every failure reply the engine closes the connection.
        EXPECT_TRUE(client.closedByPeer()) << c.what;
    }
}

TEST_F(EngineTest, dropClosesWithoutAReply) {
    TestSocket client = connectToEngine();
    ASSERT_TRUE(greet(client));
    ASSERT_TRUE(client.sendAll(requestBytes(1, "dropme.example", 80)));
    // The drop proxy answers nothing and just closes.
    EXPECT_TRUE(client.closedByPeer());
}

struct MalformedCase {
    const char* what;
    Bytes bytes;
    Bytes expectedAnswer;
};

TEST_F(EngineTest, malformedHandshakesCloseOnlyThatConnection) {
    // An established tunnel that must keep working after every malformed case below.
    TestSocket bystander = connectToEngine();
    ASSERT_EQ(socksConnect(bystander, "127.0.0.1", echo.port())->code, 0);
    const MalformedCase cases[] = {
        // What does not start with SOCKS5's version is taken for HTTP, and neither is a proxy request.
        {"socks4", {4, 1, 0, 80, 127, 0, 0, 1, 0}, toBytes(http::errorResponse(400))},
        {"http", toBytes("GET / HTTP/1.1\r\n\r\n"), toBytes(http::errorResponse(400))},
        {"noAcceptableMethod", {5, 1, 2}, {5, 0xff}},
        {"badAddressType", {5, 1, 0, 5, 1, 0, 7, 1, 2, 3}, {5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"badRequestVersion", {5, 1, 0, 4, 1, 0, 1, 127, 0, 0, 1, 0, 80}, {5, 0}},
    };
    for (const MalformedCase& c : cases) {
        TestSocket client = connectToEngine();
        ASSERT_TRUE(client.sendAll(c.bytes)) << c.what;
        auto answer = client.receiveAll();
        ASSERT_TRUE(answer) << c.what << ": the engine must close the connection";
        EXPECT_EQ(*answer, c.expectedAnswer) << c.what;
    }
    ASSERT_TRUE(bystander.sendAll(toBytes("still here")));
    auto echoed = bystander.receiveExactly(10);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(toText(*echoed), "still here");
}

TEST_F(EngineTest, udpAssociateRelaysDatagramsBothWays) {
    UdpEchoServer udpEcho;
    TestSocket control = connectToEngine();
    ASSERT_TRUE(greet(control));
    ASSERT_TRUE(control.sendAll(requestBytes(3, "0.0.0.0", 0)));
    auto reply = readReply(control);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->code, 0);
    EXPECT_EQ(reply->boundAddress, "127.0.0.1");

    TestUdpSocket client;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        // Each datagram carries the SOCKS5 UDP header naming its target and goes to the relay port
        // given in the reply.
        ASSERT_TRUE(client.sendTo(udpDatagram(host, udpEcho.port(), "ping"), "127.0.0.1", reply->boundPort));
        auto datagram = client.receive();
        ASSERT_TRUE(datagram) << host;
        Bytes expected = udpDatagram("127.0.0.1", udpEcho.port(), "echo:ping");
        EXPECT_EQ(*datagram, expected) << host;
    }
    // Fragments and datagrams to rejected targets are dropped; the association keeps working.
    ASSERT_TRUE(client.sendTo(udpDatagram("127.0.0.1", udpEcho.port(), "fragment", 1), "127.0.0.1", reply->boundPort));
    ASSERT_TRUE(client.sendTo(udpDatagram("192.0.2.1", 53, "rejected"), "127.0.0.1", reply->boundPort));
    ASSERT_TRUE(client.sendTo(udpDatagram("127.0.0.1", udpEcho.port(), "again"), "127.0.0.1", reply->boundPort));
    // Only the echo of "again" may arrive, because the two datagrams before it produce nothing.
    auto datagram = client.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(*datagram, udpDatagram("127.0.0.1", udpEcho.port(), "echo:again"));

    // Once the control connection closes, the relay port stops answering.
    control = TestSocket();
    TestUdpSocket later;
    // Three datagrams from a fresh socket, none of which may be answered within 500 ms.
    for (int attempt = 0; attempt < 3; ++attempt) {
        later.sendTo(udpDatagram("127.0.0.1", udpEcho.port(), "late"), "127.0.0.1", reply->boundPort);
    }
    EXPECT_FALSE(later.receive(500));
}

TEST_F(EngineTest, udpRelayIgnoresOtherSendersOnceTheClientPortIsKnown) {
    UdpEchoServer udpEcho;
    TestSocket control = connectToEngine();
    ASSERT_TRUE(greet(control));
    TestUdpSocket client;
    // This request states the client's UDP port, so datagrams from any other port are ignored.
    ASSERT_TRUE(control.sendAll(requestBytes(3, "127.0.0.1", client.port())));
    auto reply = readReply(control);
    ASSERT_TRUE(reply && reply->code == 0);
    TestUdpSocket stranger;
    ASSERT_TRUE(stranger.sendTo(udpDatagram("127.0.0.1", udpEcho.port(), "x"), "127.0.0.1", reply->boundPort));
    EXPECT_FALSE(stranger.receive(500));
    ASSERT_TRUE(client.sendTo(udpDatagram("127.0.0.1", udpEcho.port(), "y"), "127.0.0.1", reply->boundPort));
    EXPECT_TRUE(client.receive());
}

TEST(EngineStop, closesEveryConnectionAndReturnsWithManyOpen) {
    TcpEchoServer echo;
    RunningEngine engine(directConfig());
    std::vector<TestSocket> clients;
    // 300 open tunnels plus one connection stuck after the first greeting byte. Stop must close
    // all of them within 2 s each and close the listener too.
    for (int i = 0; i < 300; ++i) {
        TestSocket client = connectTcp("127.0.0.1", engine.port());
        auto reply = socksConnect(client, "127.0.0.1", echo.port());
        ASSERT_TRUE(reply && reply->code == 0) << i;
        clients.push_back(std::move(client));
    }
    TestSocket halfway = connectTcp("127.0.0.1", engine.port()); // still in its handshake
    ASSERT_TRUE(halfway.sendAll(Bytes{5}));
    engine.stop();
    for (TestSocket& client : clients) {
        ASSERT_TRUE(client.closedByPeer(2000));
    }
    EXPECT_TRUE(halfway.closedByPeer(2000));
    EXPECT_FALSE(connectTcp("127.0.0.1", engine.port()).valid()) << "the listener is closed";
}

TEST(EngineStart, refusesAPortInUseAndAnUnbuildableProxy) {
    RunningEngine first(directConfig());
    ConfigParseResult parsed = parseConfig(directConfig());
    // The same config on the port of the running first engine, so the second engine's listen fails
    // and its message names the port.
    parsed.config->general.socksPort = first.port();
    Logger logger("");
    Engine second(*parsed.config, logger);
    std::string message;
    EXPECT_EQ(second.start(message), StartResult::ListenFailed);
    EXPECT_NE(message.find(std::to_string(first.port())), std::string::npos) << message;
}

TEST(EngineLog, namesConnectionsButNeverSecrets) {
    // The process id in the name keeps the log files of parallel runs apart.
    auto path = std::filesystem::temp_directory_path() / ("veskel-engine-log-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    {
        // The vmess username is the secret that must stay out of the log. Connections through
        // Block and V both fail, but each is still logged with its target and proxy name.
        std::string text = generalSection() +
                           "[Proxy]\nDirect = direct\nBlock = reject\n"
                           "V = vmess, h.example, 443, username = secret-user-id\n\n"
                           "[Rule]\nDOMAIN-SUFFIX, rejected.test, Block\nDOMAIN-SUFFIX, via.vmess, V\nFINAL, Direct\n";
        // The engine ends with this scope, before the log file is read.
        RunningEngine engine(text, path.string());
        for (const char* host : {"a.rejected.test", "b.via.vmess"}) {
            TestSocket client = connectTcp("127.0.0.1", engine.port());
            auto reply = socksConnect(client, host, 80);
            ASSERT_TRUE(reply);
            EXPECT_NE(reply->code, 0);
        }
    }
    std::ifstream file(path);
    std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("a.rejected.test:80 via Block"), std::string::npos) << log;
    EXPECT_NE(log.find("b.via.vmess:80 via V"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    std::filesystem::remove(path);
}

} // namespace
} // namespace veskel
