/*
 * Reads and writes SOCKS5 wire messages over byte spans with no I/O: the client greeting, the
 * request, the server reply and the header placed before UDP ASSOCIATE datagrams. Each parser
 * reports Complete, NeedMore or Malformed, so a caller can feed a growing buffer, retry until
 * Complete and then drop the reported number of bytes. The request and the UDP header both hand
 * their trailing ATYP ADDR PORT block to parseAddress. The encoders share appendIp and appendPort
 * with appendAddress, so the address layout is written in one place for both directions.
 */
#include "proto/socks5.h"

#include <algorithm>

namespace veskel::socks5 {

namespace asio = boost::asio;

namespace {

constexpr uint8_t version = 5;
constexpr uint8_t noAuthentication = 0;

enum AddressType : uint8_t { IPv4 = 1, DomainName = 3, IPv6 = 4 };

// Writes the ATYP byte, then the raw address in network order as to_bytes returns it: 4 bytes for
// IPv4, 16 for IPv6.
void appendIp(std::vector<uint8_t>& out, const asio::ip::address& address) {
    if (address.is_v4()) {
        out.push_back(IPv4);
        auto raw = address.to_v4().to_bytes();
        out.insert(out.end(), raw.begin(), raw.end());
    } else {
        out.push_back(IPv6);
        auto raw = address.to_v6().to_bytes();
        out.insert(out.end(), raw.begin(), raw.end());
    }
}

// Big-endian, as SOCKS5 requires: port 443 becomes 0x01 0xBB.
void appendPort(std::vector<uint8_t>& out, uint16_t port) {
    out.push_back(static_cast<uint8_t>(port >> 8));
    out.push_back(static_cast<uint8_t>(port & 0xff));
}

} // namespace

ParseStatus parseAddress(std::span<const uint8_t> bytes, Target& target, std::size_t& size, Reply& reply) {
    if (bytes.empty()) {
        return ParseStatus::NeedMore;
    }
    // For a domain name this also counts the length byte, so the name itself starts one byte into
    // the address.
    std::size_t addressSize = 0;
    switch (bytes[0]) {
    case IPv4:
        addressSize = 4;
        break;
    case IPv6:
        addressSize = 16;
        break;
    case DomainName:
        if (bytes.size() < 2) {
            return ParseStatus::NeedMore;
        }
        addressSize = 1u + bytes[1];
        break;
    // No other ATYP can be sized, so parsing stops here and tells the caller to answer
    // AddressTypeNotSupported.
    default:
        reply = Reply::AddressTypeNotSupported;
        return ParseStatus::Malformed;
    }
    // ATYP byte, address, two port bytes; e.g. 03 03 'a' '.' 'b' 00 50 gives addressSize 4 and
    // size 7, host "a.b", port 80.
    size = 1 + addressSize + 2;
    if (bytes.size() < size) {
        return ParseStatus::NeedMore;
    }
    auto address = bytes.subspan(1, addressSize);
    if (bytes[0] == IPv4) {
        asio::ip::address_v4::bytes_type raw;
        std::copy(address.begin(), address.end(), raw.begin());
        target.host = asio::ip::address_v4(raw).to_string();
    } else if (bytes[0] == IPv6) {
        asio::ip::address_v6::bytes_type raw;
        std::copy(address.begin(), address.end(), raw.begin());
        target.host = asio::ip::address_v6(raw).to_string();
    } else {
        auto name = address.subspan(1);
        // Names go into DNS queries and the log: only printable text without spaces.
        bool printable = std::all_of(name.begin(), name.end(), [](uint8_t c) { return c > 0x20 && c < 0x7f; });
        // A zero length byte leaves the name empty; that case and any control, space or high byte
        // are both answered HostUnreachable.
        if (name.empty() || !printable) {
            reply = Reply::HostUnreachable;
            return ParseStatus::Malformed;
        }
        target.host.assign(name.begin(), name.end());
    }
    // The port is always the last two bytes of the block, big-endian.
    target.port = static_cast<uint16_t>(bytes[size - 2] << 8 | bytes[size - 1]);
    return ParseStatus::Complete;
}

bool appendAddress(std::vector<uint8_t>& out, const Target& target) {
    boost::system::error_code ec;
    // make_address succeeds only for IP literals; any other host goes out as a domain name.
    auto address = asio::ip::make_address(target.host, ec);
    if (!ec) {
        appendIp(out, address);
    } else {
        // This check comes before any push_back, so a rejected host leaves `out` unchanged; 255 is
        // the most the single length byte can hold.
        if (target.host.empty() || target.host.size() > 255) {
            return false;
        }
        out.push_back(DomainName);
        out.push_back(static_cast<uint8_t>(target.host.size()));
        out.insert(out.end(), target.host.begin(), target.host.end());
    }
    appendPort(out, target.port);
    return true;
}

ParseStatus parseGreeting(std::span<const uint8_t> bytes, Greeting& greeting, std::size_t& consumed) {
    if (bytes.size() < 2) {
        // One byte is already enough to see a wrong version, so that case fails at once instead of
        // waiting for more.
        return bytes.empty() || bytes[0] == version ? ParseStatus::NeedMore : ParseStatus::Malformed;
    }
    if (bytes[0] != version || bytes[1] == 0) {
        return ParseStatus::Malformed;
    }
    // VER NMETHODS, then NMETHODS method bytes: 05 02 00 02 has size 4 and offers no
    // authentication.
    std::size_t size = 2u + bytes[1];
    if (bytes.size() < size) {
        return ParseStatus::NeedMore;
    }
    auto methods = bytes.subspan(2, bytes[1]);
    greeting.offersNoAuthentication = std::find(methods.begin(), methods.end(), noAuthentication) != methods.end();
    consumed = size;
    return ParseStatus::Complete;
}

ParseStatus parseRequest(std::span<const uint8_t> bytes, Request& request, std::size_t& consumed, Reply& reply) {
    // Set first so version and reserved-byte errors still leave a usable reply; parseAddress
    // overwrites it for address errors.
    reply = Reply::GeneralFailure;
    if (bytes.size() < 3) {
        return !bytes.empty() && bytes[0] != version ? ParseStatus::Malformed : ParseStatus::NeedMore;
    }
    // VER CMD RSV; the reserved byte must be zero.
    if (bytes[0] != version || bytes[2] != 0) {
        return ParseStatus::Malformed;
    }
    request.command = bytes[1];
    std::size_t addressSize = 0;
    ParseStatus status = parseAddress(bytes.subspan(3), request.target, addressSize, reply);
    if (status == ParseStatus::Complete) {
        // `consumed` is left untouched unless the whole request is present.
        consumed = 3 + addressSize;
    }
    return status;
}

std::vector<uint8_t> encodeReply(Reply reply, const asio::ip::address& address, uint16_t port) {
    // VER REP RSV, then the bound address and port in the same layout as a request.
    std::vector<uint8_t> out{version, static_cast<uint8_t>(reply), 0};
    appendIp(out, address);
    appendPort(out, port);
    return out;
}

ParseStatus parseUdpHeader(std::span<const uint8_t> datagram, UdpHeader& header) {
    // Four bytes is the least that can hold RSV, FRAG and an ATYP byte.
    if (datagram.size() < 4) {
        return ParseStatus::Malformed;
    }
    if (datagram[0] != 0 || datagram[1] != 0) {
        return ParseStatus::Malformed;
    }
    header.fragment = datagram[2];
    std::size_t addressSize = 0;
    // The reply only matters for TCP requests; a bad datagram is simply reported as Malformed.
    Reply ignored{};
    if (parseAddress(datagram.subspan(3), header.target, addressSize, ignored) != ParseStatus::Complete) {
        return ParseStatus::Malformed; // a datagram is whole: anything short of a full header is broken
    }
    // Counts the three leading bytes plus the address block, so the payload starts at
    // datagram[size].
    header.size = 3 + addressSize;
    return ParseStatus::Complete;
}

std::vector<uint8_t> encodeUdpHeader(const Target& source) {
    // RSV RSV, then FRAG zero, so the header announces an unfragmented datagram.
    std::vector<uint8_t> out{0, 0, 0};
    if (!appendAddress(out, source)) {
        return {};
    }
    return out;
}

} // namespace veskel::socks5
