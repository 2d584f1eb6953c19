// The bytes an engine has relayed, all its connections together: added on the engine's thread, read from any
// thread (proxy_traffic). Relaxed atomics: each count only grows, and nothing is ordered by them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace veskel {

struct TrafficCounters {
    std::atomic<uint64_t> received{0}; // from remotes towards local clients
    std::atomic<uint64_t> sent{0};     // from local clients towards remotes

    static void add(std::atomic<uint64_t>& counter, std::size_t bytes) {
        counter.fetch_add(bytes, std::memory_order_relaxed);
    }
};

} // namespace veskel
