// A stand-in engine library that records its calls, for the tests of the shell's exit path.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<int> stopCalls{0};
std::atomic<int> startCalls{0};
void (*stopHook)(void*) = nullptr;
void* stopHookContext = nullptr;
std::mutex mutex;
std::condition_variable stopped;
bool running = false;
} // namespace

EXPORT int64_t proxy_start(uint16_t, const char*) {
    ++startCalls;
    std::unique_lock lock(mutex);
    running = true;
    stopped.wait(lock, [] { return !running; });
    return 0;
}

EXPORT uint8_t proxy_stop(uint16_t) {
    ++stopCalls;
    if (stopHook != nullptr) {
        stopHook(stopHookContext);
    }
    std::lock_guard lock(mutex);
    const bool wasRunning = running;
    running = false;
    stopped.notify_all();
    return wasRunning ? 1 : 0;
}

EXPORT int recording_stop_calls() {
    return stopCalls.load();
}

EXPORT int recording_start_calls() {
    return startCalls.load();
}

// Calls `hook(context)` inside every proxy_stop, before it returns.
EXPORT void recording_set_stop_hook(void (*hook)(void*), void* context) {
    stopHook = hook;
    stopHookContext = context;
}
