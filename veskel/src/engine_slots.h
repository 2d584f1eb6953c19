// The engines whose proxy_start is running, by runtime id, so that proxy_stop on another thread can reach them.
// Thread-safe; one table per process behind the C entry points.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace veskel {

class Engine;

class EngineSlots {
public:
    using Clock = std::chrono::steady_clock;

    // A stop that finds no engine is kept this long for a proxy_start that is about to begin: the client may stop
    // right after starting its worker thread, before that thread got into proxy_start.
    explicit EngineSlots(Clock::duration earlyStopWindow = std::chrono::milliseconds(500))
        : _earlyStopWindow(earlyStopWindow) {}

    // False when an engine with this id already runs.
    bool reserve(uint16_t id);
    void release(uint16_t id);
    // True when a stop for this reserved id has been asked for.
    bool stopAsked(uint16_t id);
    // Stops the engine of `id`, or marks it to stop as soon as it is published; with nothing reserved, keeps the stop
    // for the early-stop window. Returns whether an id was reserved.
    bool stop(uint16_t id);
    bool isPublished(uint16_t id);
    // The bytes the engine of `id` has relayed; false when no engine with that id is published (running).
    bool traffic(uint16_t id, uint64_t& received, uint64_t& sent);

    // Makes an engine reachable by stop() for as long as it lives. Declared after the engine, it is destroyed first,
    // also when an exception leaves the event loop, so stop() never reaches a destroyed engine.
    class Publication {
    public:
        Publication(EngineSlots& slots, uint16_t id, Engine& engine);
        ~Publication();
        Publication(const Publication&) = delete;
        Publication& operator=(const Publication&) = delete;
        // False when a stop came first: the engine must not run.
        bool shouldRun() const { return _shouldRun; }

    private:
        EngineSlots& _slots;
        uint16_t _id;
        bool _shouldRun = false;
    };

private:
    struct Slot {
        Engine* engine = nullptr;
        bool stopAsked = false;
    };

    std::mutex _mutex;
    std::map<uint16_t, Slot> _slots;
    std::map<uint16_t, Clock::time_point> _earlyStops;
    Clock::duration _earlyStopWindow;
};

} // namespace veskel
