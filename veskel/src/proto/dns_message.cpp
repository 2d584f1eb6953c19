/*
 * Builds a DNS query for one name and record type, and reads the reply back into addresses.
 * encodeDnsQuery writes the 12-byte header, the name as length-prefixed labels, then the type and
 * class. parseDnsAnswer walks a reply with the bounds-checked Reader. It skips the header counts
 * it does not need, the question section and every owner name, and keeps only records of the asked
 * type and class IN. Reader holds one read offset that all its methods advance, so a parse must
 * read each field in wire order.
 */
#include "proto/dns_message.h"

#include <algorithm>
#include <limits>

#include "proto/text_util.h"

namespace veskel {

namespace {

void putUint16(std::vector<uint8_t>& out, uint16_t value) {
    // Big-endian (network order): 0x1234 goes out as 0x12 then 0x34.
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xff));
}

// skip, uint16 and bytes check how many bytes are left before they move the offset. The offset
// therefore never passes the end, the subtraction cannot wrap, and a failed call of theirs leaves
// the offset where it was.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : _data(data) {}

    bool skip(std::size_t count) {
        if (_data.size() - _offset < count) {
            return false;
        }
        _offset += count;
        return true;
    }
    std::optional<uint16_t> uint16() {
        if (_data.size() - _offset < 2) {
            return std::nullopt;
        }
        uint16_t value = static_cast<uint16_t>(_data[_offset] << 8 | _data[_offset + 1]);
        _offset += 2;
        return value;
    }
    std::optional<uint32_t> uint32() {
        auto high = uint16();
        // The low half is read only if the high half was read. For example, bytes 00 00 01 2c give
        // 300.
        auto low = high ? uint16() : std::nullopt;
        if (!low) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(*high) << 16 | *low;
    }
    // Names are only skipped: the answer's owner names are not needed to collect addresses.
    bool skipName() {
        // A length byte with both top bits set is a compression pointer: two bytes that end the
        // name. The other nonzero top-bit patterns are refused. A zero length byte is the root
        // label, and it ends the name once it has been skipped.
        while (_offset < _data.size()) {
            uint8_t length = _data[_offset];
            if ((length & 0xc0) == 0xc0) {
                return skip(2);
            }
            if ((length & 0xc0) != 0) {
                return false;
            }
            // 1u + length covers the length byte plus its label, so 3 'w' 'w' 'w' is skipped as
            // four bytes.
            if (!skip(1u + length)) {
                return false;
            }
            if (length == 0) {
                return true;
            }
        }
        // Running out of bytes before a root label or a pointer means the name is cut off.
        return false;
    }
    std::span<const uint8_t> bytes(std::size_t count) {
        // When fewer than count bytes remain, the result is an empty span. The caller tells this
        // apart from success by comparing its size with count.
        if (_data.size() - _offset < count) {
            return {};
        }
        auto result = _data.subspan(_offset, count);
        _offset += count;
        return result;
    }

private:
    std::span<const uint8_t> _data;
    std::size_t _offset = 0;
};

} // namespace

std::optional<std::vector<uint8_t>> encodeDnsQuery(uint16_t id, std::string_view name, DnsType type) {
    // Dropping a trailing dot makes "example.com." and "example.com" encode alike.
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    // A name of 253 text bytes fits the 255-byte wire limit: each dot becomes a length byte, one
    // more length byte leads, and the root byte ends it, giving 253 + 1 + 1.
    if (name.empty() || name.size() > 253) {
        return std::nullopt;
    }
    std::vector<uint8_t> query;
    // The header is the id, the flags, then the four section counts: one question, and no answer,
    // authority or additional records.
    putUint16(query, id);
    putUint16(query, 0x0100); // recursion desired
    putUint16(query, 1);
    putUint16(query, 0);
    putUint16(query, 0);
    putUint16(query, 0);
    for (std::string_view label : split(name, '.')) {
        // An empty label cannot be written, because its zero length byte would end the name early.
        // Over 63 bytes, the length byte would carry the top bits used by pointers.
        if (label.empty() || label.size() > 63) {
            return std::nullopt;
        }
        query.push_back(static_cast<uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
    }
    query.push_back(0);
    putUint16(query, static_cast<uint16_t>(type));
    putUint16(query, 1); // class IN
    return query;
}

std::optional<DnsAnswer> parseDnsAnswer(std::span<const uint8_t> message, DnsType type) {
    Reader reader(message);
    DnsAnswer answer;
    auto id = reader.uint16();
    auto flags = reader.uint16();
    auto questions = reader.uint16();
    auto answers = reader.uint16();
    // Checking answers alone covers the three reads before it, since each of them fails once the
    // bytes run out. skip(4) passes the authority and additional counts. Without the QR bit
    // (0x8000) the message is a query, not a response.
    if (!answers || !reader.skip(4) || (*flags & 0x8000) == 0) {
        return std::nullopt;
    }
    answer.id = *id;
    // TC is bit 0x0200 and the response code is the low four bits. For example, flags 0x8183 give
    // response code 3 with TC clear.
    answer.truncated = (*flags & 0x0200) != 0;
    answer.responseCode = static_cast<uint8_t>(*flags & 0x000f);
    // Each question is a name plus four bytes of type and class. If a truncated reply is cut
    // inside the questions, its header fields are still returned, with no addresses.
    for (uint16_t i = 0; i < *questions; ++i) {
        if (!reader.skipName() || !reader.skip(4)) {
            return answer.truncated ? std::optional(answer) : std::nullopt;
        }
    }
    // Starting at the largest value lets the first kept record set it.
    uint32_t smallestTtl = std::numeric_limits<uint32_t>::max();
    for (uint16_t i = 0; i < *answers; ++i) {
        // Each read runs only if the one before it succeeded, so the first short read leaves
        // length empty.
        auto recordType = reader.skipName() ? reader.uint16() : std::nullopt;
        auto recordClass = recordType ? reader.uint16() : std::nullopt;
        auto ttl = recordClass ? reader.uint32() : std::nullopt;
        auto length = ttl ? reader.uint16() : std::nullopt;
        if (!length) {
            break; // a truncated answer may end mid-record; keep what was read
        }
        std::span<const uint8_t> data = reader.bytes(*length);
        // If a record's data runs past the end, the walk stops and the addresses already collected
        // are kept.
        if (data.size() != *length) {
            break;
        }
        if (*recordType != static_cast<uint16_t>(type) || *recordClass != 1) {
            continue; // CNAME and others: the addresses of the chain follow as their own records
        }
        // Data of the wrong size for the asked type is passed over rather than read.
        if (type == DnsType::A && data.size() == 4) {
            boost::asio::ip::address_v4::bytes_type bytes;
            std::copy(data.begin(), data.end(), bytes.begin());
            answer.addresses.emplace_back(boost::asio::ip::address_v4(bytes));
        } else if (type == DnsType::Aaaa && data.size() == 16) {
            boost::asio::ip::address_v6::bytes_type bytes;
            std::copy(data.begin(), data.end(), bytes.begin());
            answer.addresses.emplace_back(boost::asio::ip::address_v6(bytes));
        } else {
            continue;
        }
        // Only records that yielded an address count here. For example, A records with TTLs 300
        // and 60 give 60.
        smallestTtl = std::min(smallestTtl, *ttl);
    }
    // With no address, the TTL is 0 rather than the starting maximum.
    answer.ttlSeconds = answer.addresses.empty() ? 0 : smallestTtl;
    return answer;
}

} // namespace veskel
