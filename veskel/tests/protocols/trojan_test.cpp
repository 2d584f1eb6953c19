/*
 * Checks the Trojan encoder and UDP reader against fixed reference bytes: the password digest and
 * a connect request, one UDP packet, packets rebuilt from a stream cut at any size, and malformed
 * packets refused. Expected bytes are written in hex and go through fromHex and toHex, while
 * bytesOf turns plain text into bytes without decoding it.
 */
#include "outbound/trojan_outbound.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace veskel::trojan {
namespace {

using testing::fromHex;
using testing::toHex;

constexpr std::string_view referenceDigest = "c782fe7ad2cf20f0c7925dba2dbca727c6456b40962baac0df24e4a8";

// Copies each character as one byte, so the digest stays text; fromHex is only for bytes that are
// written in hex.
std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(TrojanRequest, MatchesTheReferenceBytes) {
    EXPECT_EQ(passwordDigest("pc-trojan-pass"), referenceDigest);
    // The request starts with the digest's own characters, not the bytes they would spell in hex,
    // and the hex tail follows them.
    std::vector<uint8_t> expected = bytesOf(referenceDigest);
    auto tail = fromHex("0d0a 01 03 0b 6578616d706c652e636f6d 01bb 0d0a");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(encodeRequest(passwordDigest("pc-trojan-pass"), Command::Connect, {"example.com", 443}), expected);
}

TEST(TrojanRequest, IsEmptyWhenTheTargetCannotBeEncoded) {
    // An empty vector is the only failure signal: an empty host and a 256-character host both give
    // no bytes at all, never a partial request.
    EXPECT_TRUE(encodeRequest(referenceDigest, Command::Connect, {"", 1}).empty());
    EXPECT_TRUE(encodeRequest(referenceDigest, Command::Connect, {std::string(256, 'a'), 1}).empty());
}

TEST(TrojanUdp, PacketMatchesTheReferenceBytes) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(appendUdpPacket(out, {"127.0.0.1", 18081}, bytesOf("hello-udp-1")));
    EXPECT_EQ(toHex(out), "017f00000146a1000b0d0a68656c6c6f2d7564702d31");
}

TEST(TrojanUdp, ReaderFindsPacketsWhereverTheStreamIsCut) {
    std::vector<uint8_t> wire;
    appendUdpPacket(wire, {"127.0.0.1", 18081}, bytesOf("ECHO:one"));
    appendUdpPacket(wire, {"echo.example", 7}, bytesOf(""));
    appendUdpPacket(wire, {"::1", 53}, std::vector<uint8_t>(3000, 0x41));
    // Steps of 1 and 5 bytes split every field, including the 3000-byte payload; the whole-wire
    // step delivers all three packets in one append.
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, wire.size()}) {
        UdpPacketReader reader;
        std::vector<std::pair<std::string, std::size_t>> packets;
        for (std::size_t offset = 0; offset < wire.size(); offset += step) {
            reader.append(std::span(wire).subspan(offset, std::min(step, wire.size() - offset)));
            Target from;
            std::span<const uint8_t> payload;
            UdpPacketReader::Status status;
            // Every complete packet is drained after each append. Once no packet is whole, the
            // reader must ask for more bytes and never report an error, wherever the cut fell.
            while ((status = reader.next(from, payload)) == UdpPacketReader::Status::Packet) {
                // Host and port are joined plainly, so the IPv6 target reads as ::1:53.
                packets.emplace_back(from.host + ":" + std::to_string(from.port), payload.size());
            }
            ASSERT_EQ(status, UdpPacketReader::Status::NeedMore);
        }
        std::vector<std::pair<std::string, std::size_t>> expected{
            {"127.0.0.1:18081", 8}, {"echo.example:7", 0}, {"::1:53", 3000}};
        EXPECT_EQ(packets, expected) << "step " << step;
    }
}

TEST(TrojanUdp, ReaderRejectsMalformedPackets) {
    const std::pair<const char*, std::string_view> cases[] = {
        {"unknown address type", "02 7f000001 46a1 0001 0d0a 41"},
        {"missing CRLF", "01 7f000001 46a1 0001 0a0d 41"},
    };
    for (const auto& [name, hex] : cases) {
        UdpPacketReader reader;
        reader.append(fromHex(hex));
        Target from;
        std::span<const uint8_t> payload;
        EXPECT_EQ(reader.next(from, payload), UdpPacketReader::Status::Error) << name;
    }
}

} // namespace
} // namespace veskel::trojan
