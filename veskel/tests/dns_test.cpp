#include "proto/dns_message.h"
#include "transport/dns_resolver.h"

#if !defined(_WIN32)
#include <netinet/tcp.h>
#endif

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "engine_error.h"
#include "loopback_servers.h"
#include "system/logger.h"
#include "transport/tcp_stream.h"

namespace veskel {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Bytes = std::vector<uint8_t>;

// The answer to `query` with the given records: each record is its type and the raw address bytes.
Bytes answerTo(const Bytes& query, const std::vector<std::pair<DnsType, Bytes>>& records, bool truncated = false,
               uint8_t responseCode = 0) {
    // The reply reuses the query's id and question section unchanged. Only header bytes are
    // patched, so the question name stays at offset 12, where the compression pointers below
    // point.
    Bytes answer(query);
    // High flags byte: 0x80 marks a response and 0x01 keeps recursion desired. 0x02 adds the
    // truncation bit.
    answer[2] = static_cast<uint8_t>(0x81 | (truncated ? 0x02 : 0));
    // Low flags byte: 0x80 is recursion available, and the low four bits carry the response code.
    answer[3] = static_cast<uint8_t>(0x80 | responseCode);
    // Only the low byte of the answer count is written, so one call can declare at most 255
    // records.
    answer[7] = static_cast<uint8_t>(records.size());
    for (const auto& [type, address] : records) {
        // Each record holds a pointer to the question name at offset 12, the type, class IN, a TTL
        // of 0x00000e10 (3600 seconds, the value the first test reads back) and a data length
        // whose high byte is fixed at zero.
        Bytes record{0xc0, 0x0c, 0, static_cast<uint8_t>(type),          0, 1, 0, 0,
                     0x0e, 0x10, 0, static_cast<uint8_t>(address.size())};
        record.insert(record.end(), address.begin(), address.end());
        answer.insert(answer.end(), record.begin(), record.end());
    }
    return answer;
}

TEST(DnsMessage, encodesAQueryAndReadsAnswersOfTheAskedType) {
    auto query = encodeDnsQuery(0x1234, "www.example.com.", DnsType::A);
    ASSERT_TRUE(query);
    // The expected query is id 0x1234 with only recursion desired set and one question. The name
    // follows as length-prefixed labels ending in a zero byte, then type A and class IN.
    Bytes expected{0x12, 0x34, 1,   0,   0,   1,   0,   0, 0,   0,   0,   0, 3, 'w', 'w', 'w', 7,
                   'e',  'x',  'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1,   0,   1};
    EXPECT_EQ(*query, expected);

    // A CNAME record (type 5, TTL 60) whose data points back at the question name. It is appended
    // by hand and the answer count is raised to 3, so the parser must step over it and over the
    // AAAA record.
    Bytes cname{0xc0, 0x0c, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xc0, 0x0c};
    Bytes message = answerTo(*query, {{DnsType::A, {192, 0, 2, 7}}, {DnsType::Aaaa, Bytes(16, 1)}});
    message[7] = 3;
    message.insert(message.end(), cname.begin(), cname.end());
    auto answer = parseDnsAnswer(message, DnsType::A);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 0x1234);
    ASSERT_EQ(answer->addresses.size(), 1u);
    EXPECT_EQ(answer->addresses[0].to_string(), "192.0.2.7");
    // The TTL is the A record's 3600, not the CNAME's 60.
    EXPECT_EQ(answer->ttlSeconds, 3600u);
}

TEST(DnsMessage, refusesNamesAndMessagesThatCannotBeRight) {
    // An empty name, an empty label and a 64-byte label (one more than a label's 63-byte limit)
    // are all refused.
    EXPECT_FALSE(encodeDnsQuery(1, "", DnsType::A));
    EXPECT_FALSE(encodeDnsQuery(1, "a..b", DnsType::A));
    EXPECT_FALSE(encodeDnsQuery(1, std::string(64, 'a') + ".com", DnsType::A));
    auto query = *encodeDnsQuery(1, "a.example", DnsType::A);
    // The query lacks the response bit, so it parses as nothing.
    EXPECT_FALSE(parseDnsAnswer(query, DnsType::A)) << "a query is no answer";
    Bytes cut = answerTo(query, {{DnsType::A, {1, 2, 3, 4}}});
    // Dropping the last two address bytes leaves a record shorter than its declared length. The
    // message still parses, but that record yields no address.
    cut.resize(cut.size() - 2);
    auto answer = parseDnsAnswer(cut, DnsType::A);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->addresses.empty());
    Bytes loop = query; // a question name that points at itself must not loop
    // Marks the message as a response, so parsing goes on to the name.
    loop[2] = 0x81;
    // Overwrites the first label length with a compression pointer to offset 12, the pointer's own
    // position. The parser must notice the cycle and return.
    loop[12] = 0xc0;
    loop[13] = 12;
    EXPECT_NO_FATAL_FAILURE(parseDnsAnswer(loop, DnsType::A));
}

// A DNS server on loopback that answers A and AAAA for every name; with `truncateUdp` its UDP answers are empty and
// truncated, so only TCP gives the addresses.
// With `answerPairsOnly` it holds each question until the other family's question for the name arrives, as a
// server would look to a client that asks one after the other and gives up on the first.
class FakeDnsServer {
public:
    // Both sockets bind loopback: UDP on an OS-chosen port, then TCP on that same port number, so
    // a resolver given one port reaches either transport. The serving coroutines run detached on
    // io.
    FakeDnsServer(asio::io_context& io, bool truncateUdp, bool answerPairsOnly = false)
        : _udp(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
          _tcp(io, tcp::endpoint(asio::ip::address_v4::loopback(), _udp.local_endpoint().port())),
          _truncateUdp(truncateUdp), _answerPairsOnly(answerPairsOnly) {
        asio::co_spawn(io, serveUdp(), asio::detached);
        asio::co_spawn(io, serveTcp(), asio::detached);
    }
    uint16_t port() const { return _udp.local_endpoint().port(); }
    // Counters read by the tests. A UDP question held in pair mode is counted when it arrives.
    int udpQueries = 0;
    int tcpQueries = 0;

private:
    static Bytes answer(const Bytes& query, bool truncated) {
        DnsType type = query[query.size() - 3] == 28 ? DnsType::Aaaa : DnsType::A;
        if (truncated) {
            // The truncated form carries no records, only the truncation bit.
            return answerTo(query, {}, true);
        }
        Bytes address = type == DnsType::A ? Bytes{127, 0, 0, 1} : Bytes(16, 0);
        if (type == DnsType::Aaaa) {
            address[15] = 1;
        }
        return answerTo(query, {{type, address}});
    }
    asio::awaitable<void> serveUdp() {
        // 512 bytes, the classic size limit of a DNS message over UDP.
        Bytes buffer(512);
        while (true) {
            udp::endpoint sender;
            boost::system::error_code ec;
            std::size_t size = co_await _udp.async_receive_from(asio::buffer(buffer), sender,
                                                                asio::redirect_error(asio::use_awaitable, ec));
            // Any receive error ends the loop for good.
            if (ec) {
                co_return;
            }
            ++udpQueries;
            Bytes query(buffer.begin(), buffer.begin() + static_cast<long>(size));
            std::vector<std::pair<Bytes, udp::endpoint>> questions{{query, sender}};
            // In pair mode the first question waits in _held. The next question, of either family,
            // releases it, and both are answered, the newer one first. A third question starts a
            // new pair.
            if (_answerPairsOnly) {
                if (!_held) {
                    _held.emplace(query, sender);
                    continue;
                }
                questions.push_back(*std::exchange(_held, std::nullopt));
            }
            for (const auto& [question, asker] : questions) {
                // In truncating mode every UDP reply is empty, which sends the resolver over to
                // TCP.
                Bytes reply = answer(question, _truncateUdp);
                co_await _udp.async_send_to(asio::buffer(reply), asker, asio::redirect_error(asio::use_awaitable, ec));
            }
        }
    }
    asio::awaitable<void> serveTcp() {
        while (true) {
            boost::system::error_code ec;
            tcp::socket socket = co_await _tcp.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            // DNS over TCP frames each message with a two-byte big-endian length.
            uint8_t length[2];
            co_await asio::async_read(socket, asio::buffer(length), asio::redirect_error(asio::use_awaitable, ec));
            // For example, the bytes 0 and 33 give a 33-byte query.
            Bytes query(static_cast<std::size_t>(length[0] << 8 | length[1]));
            co_await asio::async_read(socket, asio::buffer(query), asio::redirect_error(asio::use_awaitable, ec));
            // Each accepted connection serves one question. The socket closes when it leaves scope
            // at the end of the loop body.
            ++tcpQueries;
            // TCP answers are never truncated, so they carry the addresses.
            Bytes reply = answer(query, false);
            Bytes framed{static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size())};
            framed.insert(framed.end(), reply.begin(), reply.end());
            co_await asio::async_write(socket, asio::buffer(framed), asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    udp::socket _udp;
    tcp::acceptor _tcp;
    bool _truncateUdp;
    bool _answerPairsOnly;
    // In pair mode, the unanswered question together with its sender.
    std::optional<std::pair<Bytes, udp::endpoint>> _held;
};

// The outcome of one lookup: the addresses and the error the resolver reported.
struct Resolution {
    std::vector<asio::ip::address> addresses;
    boost::system::error_code ec;
};

// Runs one resolve to completion. The fake servers' coroutines keep the io_context busy forever,
// so run would never return on its own, and the completion handler stops it instead. restart is
// needed because an earlier call left the context stopped, and run_for caps a hung lookup at 10
// seconds.
Resolution resolveOnce(asio::io_context& io, DnsResolver& resolver, const std::string& host) {
    Resolution result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.addresses = co_await resolver.resolve(host, result.ec); },
        [&](std::exception_ptr) { io.stop(); });
    io.restart();
    io.run_for(std::chrono::seconds(10));
    return result;
}

TEST(DnsResolver, asksTheConfiguredServerAndCachesTheAnswer) {
    // Runs twice: once plainly over UDP, and once with truncated UDP answers, so both families
    // must be asked again over TCP (hence two TCP questions).
    for (bool truncate : {false, true}) {
        asio::io_context io;
        Logger logger("");
        FakeDnsServer server(io, truncate);
        DnsResolver resolver(io, {{"127.0.0.1", server.port()}}, logger);
        Resolution first = resolveOnce(io, resolver, "Site.Example");
        ASSERT_FALSE(first.ec) << first.ec.message();
        ASSERT_EQ(first.addresses.size(), 2u);
        EXPECT_EQ(first.addresses[0].to_string(), "::1") << "IPv6 first";
        EXPECT_EQ(first.addresses[1].to_string(), "127.0.0.1");
        EXPECT_EQ(server.tcpQueries, truncate ? 2 : 0) << "a truncated answer is asked again over TCP";
        int queries = server.udpQueries;
        // The mixed-case name is asked again in lower case. The unchanged UDP count shows the
        // cache matched it without regard to case.
        Resolution second = resolveOnce(io, resolver, "site.example");
        EXPECT_EQ(second.addresses, first.addresses);
        EXPECT_EQ(server.udpQueries, queries) << "the second answer comes from the cache";
    }
}

TEST(DnsResolver, literalsNeedNoServerAndSilentServersFail) {
    asio::io_context io;
    Logger logger("");
    udp::socket silent(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    DnsResolver resolver(io, {{"127.0.0.1", silent.local_endpoint().port()}}, logger);
    // A short per-question timeout and overall budget keep the failing lookup to a fraction of a
    // second.
    resolver.setTimings({.query = std::chrono::milliseconds(100), .budget = std::chrono::milliseconds(300)});
    // The silent server could not have answered, so this address comes from the bracketed literal
    // itself.
    Resolution literal = resolveOnce(io, resolver, "[2001:db8::1]");
    ASSERT_EQ(literal.addresses.size(), 1u);
    EXPECT_EQ(literal.addresses[0].to_string(), "2001:db8::1");
    // The silent server never answers, so the lookup ends with DnsFailure once the 300 ms budget
    // runs out.
    Resolution failed = resolveOnce(io, resolver, "nobody.example");
    EXPECT_EQ(failed.ec, make_error_code(EngineError::DnsFailure));
    EXPECT_TRUE(failed.addresses.empty());
}

using Clock = std::chrono::steady_clock;

// Elapsed time as a double, for sub-second limits.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(DnsResolver, asksBothFamiliesAtOnce) {
    asio::io_context io;
    Logger logger("");
    // In pair mode, a resolver that waited for one family's answer before asking the other would
    // stall until its query timeout. Finishing in under a second with two UDP questions shows both
    // questions were in flight together.
    FakeDnsServer server(io, false, true);
    DnsResolver resolver(io, {{"127.0.0.1", server.port()}}, logger);
    auto start = Clock::now();
    Resolution result = resolveOnce(io, resolver, "pair.example");
    ASSERT_FALSE(result.ec) << result.ec.message();
    EXPECT_EQ(result.addresses.size(), 2u);
    EXPECT_LT(secondsSince(start), 1.0) << "one question waited for the other's answer";
    EXPECT_EQ(server.udpQueries, 2);
}

TEST(DnsResolver, aSilentPrimaryIsPassedOverForTheSecondaryWithinASecond) {
    asio::io_context io;
    Logger logger("");
    // Bound but never read, this socket swallows questions without answering.
    udp::socket silent(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    FakeDnsServer secondary(io, false);
    // The silent server is listed first, so with default timings the answer must come from the
    // second one within the one-second limit below.
    DnsResolver resolver(io, {{"127.0.0.1", silent.local_endpoint().port()}, {"127.0.0.1", secondary.port()}}, logger);
    auto start = Clock::now();
    Resolution result = resolveOnce(io, resolver, "second.example");
    ASSERT_FALSE(result.ec) << result.ec.message();
    EXPECT_EQ(result.addresses.size(), 2u);
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST(DnsResolver, silentServersCostAtMostTheBudgetAndTheFailureIsRemembered) {
    asio::io_context io;
    Logger logger("");
    udp::socket silent(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    udp::socket alsoSilent(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    DnsResolver resolver(
        io, {{"127.0.0.1", silent.local_endpoint().port()}, {"127.0.0.1", alsoSilent.local_endpoint().port()}}, logger);
    auto start = Clock::now();
    // With two silent servers and default timings, the lookup must fail near its three-second
    // budget.
    Resolution failed = resolveOnce(io, resolver, "nobody.example");
    double seconds = secondsSince(start);
    EXPECT_EQ(failed.ec, make_error_code(EngineError::DnsFailure));
    EXPECT_GE(seconds, 2.5) << "the default budget is three seconds";
    EXPECT_LE(seconds, 3.5) << "the lookup ran past its budget";

    start = Clock::now();
    // The same name again must fail at once, from the remembered failure rather than from new
    // questions.
    Resolution again = resolveOnce(io, resolver, "nobody.example");
    EXPECT_EQ(again.ec, make_error_code(EngineError::DnsFailure));
    EXPECT_LT(secondsSince(start), 0.5) << "a failed name was asked again instead of remembered";
}

// Two connects to the same uncached name start together. The second must share the first's lookup,
// so the server sees one AAAA and one A question in all.
TEST(DnsResolver, twoConnectionsToANewNameSendOneSetOfQuestions) {
    asio::io_context io;
    Logger logger("");
    FakeDnsServer server(io, false);
    testing::TcpEchoServer echo;
    DnsResolver resolver(io, {{"127.0.0.1", server.port()}}, logger);
    std::array<std::unique_ptr<TcpStream>, 2> streams;
    std::array<boost::system::error_code, 2> errors;
    int finished = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                Target target{"new.example", echo.port()}; // GCC 12: no braced temporary inside co_await
                streams[i] = co_await connectTcp(io, resolver, target, errors[i]);
                // Whichever connect finishes second stops the loop, which ends run_for early.
                if (++finished == 2) {
                    io.stop();
                }
            },
            asio::detached);
    }
    io.run_for(std::chrono::seconds(10));
    ASSERT_EQ(finished, 2);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        EXPECT_FALSE(errors[i]) << errors[i].message();
        EXPECT_TRUE(streams[i]) << "connection " << i;
    }
    EXPECT_EQ(server.udpQueries, 2) << "one AAAA and one A question for both connections";
}

#if defined(TCP_FASTOPEN_CONNECT)
// Fast Open only where asked and only to a target with one address: with several, a Fast Open attempt would "connect"
// at once and win the race before its server answered.
TEST(ConnectTcp, fastOpenIsAskedForOnlyWhenTheTargetHasOneAddress) {
    struct Case {
        const char* host;
        FastOpen fastOpen;
        bool expected;
    };
    // pair.example gets two addresses because the fake server answers both families for every
    // name. The literal has one address and needs no lookup.
    const Case cases[] = {
        {"127.0.0.1", FastOpen::whenSingleAddress, true},
        {"pair.example", FastOpen::whenSingleAddress, false}, // ::1 and 127.0.0.1
        {"127.0.0.1", FastOpen::no, false},
    };
    for (const Case& c : cases) {
        asio::io_context io;
        Logger logger("");
        FakeDnsServer server(io, false);
        testing::TcpEchoServer echo;
        DnsResolver resolver(io, {{"127.0.0.1", server.port()}}, logger);
        std::unique_ptr<TcpStream> stream;
        boost::system::error_code ec;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                Target target{c.host, echo.port()};
                stream = co_await connectTcp(io, resolver, target, ec, c.fastOpen);
                io.stop();
            },
            asio::detached);
        io.run_for(std::chrono::seconds(10));
        ASSERT_TRUE(stream) << c.host << ": " << ec.message();
        // Reads the TCP_FASTOPEN_CONNECT flag off the connected socket through Asio's boolean
        // option helper.
        asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_FASTOPEN_CONNECT> option;
        stream->socket().get_option(option);
        EXPECT_EQ(option.value(), c.expected) << c.host;
    }
}
#endif

TEST(DnsResolver, interleavesAddressFamilies) {
    auto a = [](const char* text) {
        return asio::ip::make_address(text);
    };
    auto result = interleaveFamilies({a("1.1.1.1"), a("2.2.2.2"), a("::1"), a("3.3.3.3"), a("::2")});
    std::vector<asio::ip::address> expected{a("::1"), a("1.1.1.1"), a("::2"), a("2.2.2.2"), a("3.3.3.3")};
    EXPECT_EQ(result, expected);
}

} // namespace
} // namespace veskel
