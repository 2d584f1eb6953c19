#include "veskel/veskel.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

// Runtime ids whose proxy_start is running, and whether a stop was asked for.
std::mutex runningMutex;
std::condition_variable stopAsked;
std::map<uint16_t, bool> running;

} // namespace

int64_t proxy_start(uint16_t runtimeId, const char* configText) {
    if (configText == nullptr) {
        return -1;
    }
    std::unique_lock lock(runningMutex);
    if (running.contains(runtimeId)) {
        return -2;
    }
    running[runtimeId] = false;
    stopAsked.wait(lock, [&] { return running[runtimeId]; });
    running.erase(runtimeId);
    return 0;
}

uint8_t proxy_stop(uint16_t runtimeId) {
    std::lock_guard lock(runningMutex);
    auto it = running.find(runtimeId);
    if (it == running.end()) {
        return 0;
    }
    it->second = true;
    stopAsked.notify_all();
    return 1;
}
