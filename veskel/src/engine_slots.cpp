/*
 * Keeps the table of engines by runtime id, guarded by one mutex. An id is reserved first; a
 * Publication then exposes its engine until it is destroyed, and release frees the id. A stop for
 * an unknown id is remembered with its time, and a reserve of that id within _earlyStopWindow
 * starts with the stop already asked. Traffic is read under the same lock, so an engine cannot be
 * withdrawn mid-read.
 */
#include "engine_slots.h"

#include "engine.h"

namespace veskel {

// Fails for an id already present, whether or not its engine is published yet.
bool EngineSlots::reserve(uint16_t id) {
    std::lock_guard lock(_mutex);
    auto [slot, added] = _slots.try_emplace(id);
    if (!added) {
        return false;
    }
    if (auto early = _earlyStops.find(id); early != _earlyStops.end()) {
        // An early stop older than the window is dropped, not applied.
        slot->second.stopAsked = Clock::now() - early->second <= _earlyStopWindow;
        _earlyStops.erase(early);
    }
    return true;
}

void EngineSlots::release(uint16_t id) {
    std::lock_guard lock(_mutex);
    _slots.erase(id);
}

bool EngineSlots::stopAsked(uint16_t id) {
    std::lock_guard lock(_mutex);
    auto found = _slots.find(id);
    return found != _slots.end() && found->second.stopAsked;
}

// Returns true for a reserved but unpublished id; the flag then makes the Publication report that
// the engine should not run.
bool EngineSlots::stop(uint16_t id) {
    std::lock_guard lock(_mutex);
    auto found = _slots.find(id);
    if (found == _slots.end()) {
        _earlyStops[id] = Clock::now();
        return false;
    }
    found->second.stopAsked = true;
    if (found->second.engine != nullptr) {
        found->second.engine->stop();
    }
    return true;
}

bool EngineSlots::isPublished(uint16_t id) {
    std::lock_guard lock(_mutex);
    auto found = _slots.find(id);
    return found != _slots.end() && found->second.engine != nullptr;
}

bool EngineSlots::traffic(uint16_t id, uint64_t& received, uint64_t& sent) {
    std::lock_guard lock(_mutex); // keeps the engine from going while its counters are read
    auto found = _slots.find(id);
    if (found == _slots.end() || found->second.engine == nullptr) {
        return false;
    }
    const TrafficCounters& counters = found->second.engine->traffic();
    received = counters.received.load(std::memory_order_relaxed);
    sent = counters.sent.load(std::memory_order_relaxed);
    return true;
}

EngineSlots::Publication::Publication(EngineSlots& slots, uint16_t id, Engine& engine) : _slots(slots), _id(id) {
    std::lock_guard lock(_slots._mutex);
    // operator[] creates the slot if it was not reserved; _shouldRun is false when a stop came
    // first.
    Slot& slot = _slots._slots[id];
    slot.engine = &engine;
    _shouldRun = !slot.stopAsked;
}

// Clears only the engine pointer: the id stays reserved until release, and traffic reports not
// running meanwhile.
EngineSlots::Publication::~Publication() {
    std::lock_guard lock(_slots._mutex);
    if (auto found = _slots._slots.find(_id); found != _slots._slots.end()) {
        found->second.engine = nullptr;
    }
}

} // namespace veskel
