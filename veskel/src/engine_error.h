// Error codes of the engine's own making, beside the system and Asio codes that I/O reports.
#pragma once

#include <string>
#include <system_error>

#include <boost/system/error_code.hpp>

namespace veskel {

enum class EngineError {
    Rejected = 1,  // a `reject` outbound refused the connection
    Dropped,       // a `drop` outbound discarded it without an answer
    NoRoute,       // no rule matched
    ProxyUnusable, // the proxy's configuration cannot carry traffic
    DnsFailure,    // no DNS server gave an answer
    NoAddress,     // the name has no address
};

const boost::system::error_category& engineErrorCategory();

inline boost::system::error_code make_error_code(EngineError error) {
    return {static_cast<int>(error), engineErrorCategory()};
}

} // namespace veskel

namespace boost::system {
template <> struct is_error_code_enum<veskel::EngineError> : std::true_type {};
} // namespace boost::system
