/*
 * Table-driven checks of the SOCKS5 wire code: greeting, request and UDP header parsing, reply and
 * address encoding. Each parser takes a byte buffer and fills an out-structure. It answers
 * NeedMore while a message is only cut short, Malformed once the bytes can no longer become a
 * valid message, and Complete otherwise, with the count of bytes consumed. The request parser also
 * sets the Reply code a refusal should carry. Encoders are checked against literal bytes and, for
 * UDP headers, by a round trip through parseUdpHeader.
 */
#include "proto/socks5.h"

#include <gtest/gtest.h>

namespace veskel::socks5 {
namespace {

using Bytes = std::vector<uint8_t>;

// One greeting input with its expected status; noAuthentication is only compared when the status
// is Complete.
struct GreetingCase {
    const char* what;
    Bytes bytes;
    ParseStatus status;
    bool noAuthentication;
};

TEST(Socks5Greeting, parsesOffersAndRefusesOtherVersions) {
    // {5, 2, 0} announces two methods but carries one, so it waits for more. {5, 0} announces none
    // and is refused outright. A lone 4 is refused from the first byte, before any method count is
    // seen.
    const GreetingCase cases[] = {
        {"empty", {}, ParseStatus::NeedMore, false},
        {"versionOnly", {5}, ParseStatus::NeedMore, false},
        {"methodsCut", {5, 2, 0}, ParseStatus::NeedMore, false},
        {"noAuth", {5, 1, 0}, ParseStatus::Complete, true},
        {"noAuthAmongOthers", {5, 3, 2, 1, 0}, ParseStatus::Complete, true},
        {"onlyPassword", {5, 1, 2}, ParseStatus::Complete, false},
        {"socks4", {4, 1, 0, 80}, ParseStatus::Malformed, false},
        {"socks4Start", {4}, ParseStatus::Malformed, false},
        {"zeroMethods", {5, 0}, ParseStatus::Malformed, false},
        {"http", {'G', 'E', 'T', ' '}, ParseStatus::Malformed, false},
    };
    for (const auto& c : cases) {
        Greeting greeting;
        std::size_t consumed = 0;
        EXPECT_EQ(parseGreeting(c.bytes, greeting, consumed), c.status) << c.what;
        // Offer flag and consumed count are only meaningful on Complete; a Complete greeting must
        // consume exactly the whole input, which holds no trailing bytes here.
        if (c.status == ParseStatus::Complete) {
            EXPECT_EQ(greeting.offersNoAuthentication, c.noAuthentication) << c.what;
            EXPECT_EQ(consumed, c.bytes.size()) << c.what;
        }
    }
}

// Host and port are compared only for Complete cases, and reply only for Malformed ones; the other
// fields of a case are placeholders.
struct RequestCase {
    const char* what;
    Bytes bytes;
    ParseStatus status;
    std::string host;
    uint16_t port;
    Reply reply;
};

TEST(Socks5Request, parsesEveryAddressTypeAndRefusesBrokenOnes) {
    // Ports are big-endian, so 0x1f, 0x90 is 31 * 256 + 144 = 8080 and 0x01, 0xbb is 443. A domain
    // carries its length first (11 for "example.com"). An unknown address type maps to
    // AddressTypeNotSupported, an empty or control-character domain to HostUnreachable, and a bad
    // version or nonzero reserved byte to GeneralFailure.
    const RequestCase cases[] = {
        {"ipv4", {5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}, ParseStatus::Complete, "127.0.0.1", 8080, {}},
        {"ipv6",
         {5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xbb},
         ParseStatus::Complete,
         "2001:db8::1",
         443,
         {}},
        {"domain",
         {5, 1, 0, 3, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 0x01, 0xbb},
         ParseStatus::Complete,
         "example.com",
         443,
         {}},
        {"udpAssociate", {5, 3, 0, 1, 0, 0, 0, 0, 0, 0}, ParseStatus::Complete, "0.0.0.0", 0, {}},
        {"cutInAddress", {5, 1, 0, 1, 127, 0}, ParseStatus::NeedMore, "", 0, {}},
        {"cutInDomain", {5, 1, 0, 3, 11, 'e', 'x'}, ParseStatus::NeedMore, "", 0, {}},
        {"cutInPort", {5, 1, 0, 1, 127, 0, 0, 1, 0x1f}, ParseStatus::NeedMore, "", 0, {}},
        {"unknownAddressType", {5, 1, 0, 9, 1, 2}, ParseStatus::Malformed, "", 0, Reply::AddressTypeNotSupported},
        {"emptyDomain", {5, 1, 0, 3, 0, 0, 80}, ParseStatus::Malformed, "", 0, Reply::HostUnreachable},
        {"domainWithNul", {5, 1, 0, 3, 2, 'a', 0, 0, 80}, ParseStatus::Malformed, "", 0, Reply::HostUnreachable},
        {"domainWithNewline", {5, 1, 0, 3, 2, 'a', '\n', 0, 80}, ParseStatus::Malformed, "", 0, Reply::HostUnreachable},
        {"wrongVersion", {4, 1, 0, 1, 1, 2, 3, 4, 0, 80}, ParseStatus::Malformed, "", 0, Reply::GeneralFailure},
        {"reservedNotZero", {5, 1, 1, 1, 1, 2, 3, 4, 0, 80}, ParseStatus::Malformed, "", 0, Reply::GeneralFailure},
    };
    for (const auto& c : cases) {
        Request request;
        std::size_t consumed = 0;
        Reply reply{};
        // ASSERT ends the whole test on a status mismatch, so the field checks below never run
        // against a parse that went another way.
        ASSERT_EQ(parseRequest(c.bytes, request, consumed, reply), c.status) << c.what;
        if (c.status == ParseStatus::Complete) {
            EXPECT_EQ(request.target.host, c.host) << c.what;
            EXPECT_EQ(request.target.port, c.port) << c.what;
            EXPECT_EQ(consumed, c.bytes.size()) << c.what;
        } else if (c.status == ParseStatus::Malformed) {
            EXPECT_EQ(reply, c.reply) << c.what;
        }
    }
}

// A complete 10-byte request (4 head, 4 address, 2 port) followed by "GET": only the request is
// consumed, leaving the payload for the relay.
TEST(Socks5Request, leavesPipelinedPayloadUnconsumed) {
    Bytes bytes{5, 1, 0, 1, 10, 0, 0, 1, 0, 80, 'G', 'E', 'T'};
    Request request;
    std::size_t consumed = 0;
    Reply reply{};
    ASSERT_EQ(parseRequest(bytes, request, consumed, reply), ParseStatus::Complete);
    EXPECT_EQ(consumed, 10u);
}

TEST(Socks5Reply, encodesBothAddressFamilies) {
    // Layout is version 5, code, reserved 0, address type 1, four address bytes, then the port
    // 0x5f71 high byte first.
    EXPECT_EQ(encodeReply(Reply::Succeeded, boost::asio::ip::make_address("127.0.0.1"), 0x5f71),
              (Bytes{5, 0, 0, 1, 127, 0, 0, 1, 0x5f, 0x71}));
    Bytes v6 = encodeReply(Reply::ConnectionRefused, boost::asio::ip::make_address("::1"), 1);
    // 22 = 4 head bytes + 16 address bytes + 2 port bytes. Byte 1 is the reply code, byte 3 the
    // IPv6 type 4, and byte 19 the last address byte (4 + 15), which is 1 for ::1.
    ASSERT_EQ(v6.size(), 22u);
    EXPECT_EQ(v6[1], 5);
    EXPECT_EQ(v6[3], 4);
    EXPECT_EQ(v6[19], 1);
}

TEST(Socks5Address, encodesEveryAddressKind) {
    struct Case {
        Target target;
        Bytes expected;
    };
    // 18081 is 0x46a1 (70 * 256 + 161). "a.b" is not a numeric address, so it goes out as type 3
    // with length byte 3.
    const Case cases[] = {
        {{"127.0.0.1", 18081}, {1, 127, 0, 0, 1, 0x46, 0xa1}},
        {{"::1", 80}, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}},
        {{"0.0.0.0", 0}, {1, 0, 0, 0, 0, 0, 0}},
        {{"a.b", 443}, {3, 3, 'a', '.', 'b', 1, 0xbb}},
    };
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_TRUE(appendAddress(out, c.target)) << c.target.host;
        EXPECT_EQ(out, c.expected) << c.target.host;
    }
    // 255 is the longest host a single length byte can carry: 1 type + 1 length + 255 + 2 port =
    // 259 bytes.
    Bytes longest;
    ASSERT_TRUE(appendAddress(longest, {std::string(255, 'a'), 1}));
    EXPECT_EQ(longest.size(), 1 + 1 + 255 + 2u);
    // A 256-byte host and an empty host are both refused: out stays untouched and encodeUdpHeader
    // returns no bytes at all.
    for (const std::string& host : {std::string(256, 'a'), std::string()}) {
        Bytes out;
        EXPECT_FALSE(appendAddress(out, {host, 1}));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(encodeUdpHeader({host, 1}).empty());
    }
}

TEST(Socks5Udp, headerRoundTripsAndBrokenHeadersAreRefused) {
    // One trailing payload byte after each encoded header shows that header.size stops where the
    // payload starts, for each of the three address kinds.
    for (const char* host : {"127.0.0.1", "2001:db8::5", "example.com"}) {
        Bytes datagram = encodeUdpHeader({host, 18081});
        std::size_t headerSize = datagram.size();
        datagram.push_back('x');
        UdpHeader header;
        ASSERT_EQ(parseUdpHeader(datagram, header), ParseStatus::Complete) << host;
        EXPECT_EQ(header.target.host, host);
        EXPECT_EQ(header.target.port, 18081);
        EXPECT_EQ(header.size, headerSize);
        EXPECT_EQ(header.fragment, 0);
    }
    UdpHeader header;
    // A datagram cut inside the address is Malformed rather than NeedMore, and so is a nonzero
    // second reserved byte. A nonzero fragment byte (the third) still parses and is reported as
    // is.
    EXPECT_EQ(parseUdpHeader(Bytes{0, 0, 0, 1, 127, 0}, header), ParseStatus::Malformed);
    EXPECT_EQ(parseUdpHeader(Bytes{0, 1, 0, 1, 127, 0, 0, 1, 0, 53}, header), ParseStatus::Malformed);
    EXPECT_EQ(parseUdpHeader(Bytes{0, 0, 2, 1, 127, 0, 0, 1, 0, 53}, header), ParseStatus::Complete);
    EXPECT_EQ(header.fragment, 2);
}

} // namespace
} // namespace veskel::socks5
