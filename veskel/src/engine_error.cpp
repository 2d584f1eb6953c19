/*
 * Gives EngineError values their own Boost error category, so they travel in the same error_code
 * as Asio and system errors and print a readable message.
 */
#include "engine_error.h"

namespace veskel {

namespace {

// Boost's error_category has a protected non-virtual destructor by design; categories are never deleted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EngineErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "veskel"; }

    // An integer outside the enum falls through to the generic text.
    std::string message(int value) const override {
        switch (static_cast<EngineError>(value)) {
        case EngineError::Rejected:
            return "rejected by the rules";
        case EngineError::Dropped:
            return "dropped by the rules";
        case EngineError::NoRoute:
            return "no rule matches";
        case EngineError::ProxyUnusable:
            return "the proxy's configuration cannot be used";
        case EngineError::DnsFailure:
            return "no DNS server answered";
        case EngineError::NoAddress:
            return "the name has no address";
        }
        return "unknown engine error";
    }
};
#pragma GCC diagnostic pop

} // namespace

// Every call returns the same function-local instance, created once on first use and alive until
// the program ends.
const boost::system::error_category& engineErrorCategory() {
    static const EngineErrorCategory category;
    return category;
}

} // namespace veskel
