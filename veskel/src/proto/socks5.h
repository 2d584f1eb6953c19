// SOCKS5 messages (RFC 1928) as pure functions over bytes: the greeting, the request, replies and the header of
// UDP ASSOCIATE datagrams.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "stream.h"

namespace veskel::socks5 {

enum class Command : uint8_t { Connect = 1, Bind = 2, UdpAssociate = 3 };

enum class Reply : uint8_t {
    Succeeded = 0,
    GeneralFailure = 1,
    NotAllowed = 2,
    NetworkUnreachable = 3,
    HostUnreachable = 4,
    ConnectionRefused = 5,
    TtlExpired = 6,
    CommandNotSupported = 7,
    AddressTypeNotSupported = 8,
};

enum class ParseStatus { Complete, NeedMore, Malformed };

struct Greeting {
    bool offersNoAuthentication = false;
};

struct Request {
    uint8_t command = 0; // any value; the caller answers CommandNotSupported to those it does not serve
    Target target;       // an IPv6 literal without brackets
};

// `consumed` is set when Complete.
ParseStatus parseGreeting(std::span<const uint8_t> bytes, Greeting& greeting, std::size_t& consumed);

// ATYP ADDR PORT, the address layout shared by SOCKS5 requests, replies and UDP headers (Trojan reuses it).
// `size` is the number of bytes it took. Malformed covers an unknown address type and a name that is empty or not
// printable; `reply` then says which reply fits.
ParseStatus parseAddress(std::span<const uint8_t> bytes, Target& target, std::size_t& size, Reply& reply);
// False, appending nothing, when the host cannot be encoded (empty or longer than 255 bytes).
bool appendAddress(std::vector<uint8_t>& out, const Target& target);

// Malformed also covers an unknown address type; `reply` then says which reply to send before closing.
ParseStatus parseRequest(std::span<const uint8_t> bytes, Request& request, std::size_t& consumed, Reply& reply);

std::vector<uint8_t> encodeReply(Reply reply, const boost::asio::ip::address& address, uint16_t port);

// RSV(2) FRAG(1) ATYP ADDR PORT before each UDP ASSOCIATE datagram.
struct UdpHeader {
    uint8_t fragment = 0;
    Target target;
    std::size_t size = 0; // bytes of header; the payload follows
};
ParseStatus parseUdpHeader(std::span<const uint8_t> datagram, UdpHeader& header);
// Empty when the source cannot be encoded (see appendAddress).
std::vector<uint8_t> encodeUdpHeader(const Target& source);

} // namespace veskel::socks5
