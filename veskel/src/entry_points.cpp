#include "veskel/veskel.h"

#include <map>
#include <mutex>

#include "engine.h"
#include "logger.h"
#include "system_proxy.h"

namespace {

// proxy_repair's negative results.
enum RepairError : int {
    RepairFailed = -1,
    RepairInternalError = -5,
};

// proxy_start's negative results.
enum StartError : int64_t {
    NoConfiguration = -1,
    AlreadyRunning = -2,
    UnusableConfiguration = -3,
    ListenFailed = -4,
    InternalError = -5,
};

// The engines whose proxy_start is running, by runtime id. The engine pointer is null while it is being set up;
// a stop that arrives then is remembered and honoured as soon as the engine exists.
struct Slot {
    veskel::Engine* engine = nullptr;
    bool stopAsked = false;
};
std::mutex slotsMutex;
std::map<uint16_t, Slot> slots;

bool reserveSlot(uint16_t runtimeId) {
    std::lock_guard lock(slotsMutex);
    return slots.try_emplace(runtimeId).second;
}

void releaseSlot(uint16_t runtimeId) {
    std::lock_guard lock(slotsMutex);
    slots.erase(runtimeId);
}

// Publishes the engine for proxy_stop; false when a stop was already asked for.
bool publishEngine(uint16_t runtimeId, veskel::Engine& engine) {
    std::lock_guard lock(slotsMutex);
    Slot& slot = slots[runtimeId];
    slot.engine = &engine;
    return !slot.stopAsked;
}

int repairSystemProxy(veskel::Logger& logger) {
    std::string message;
    switch (veskel::repairSystemProxy(message)) {
    case veskel::RepairResult::NothingToDo:
        return 0;
    case veskel::RepairResult::Repaired:
        logger.info("system proxy settings left by an earlier run put back");
        return 0;
    case veskel::RepairResult::Failed:
        break;
    }
    logger.error("system proxy settings left by an earlier run not put back: ", message);
    return RepairFailed;
}

// Points the desktop's proxy settings at the listener, when wanted; true when they were changed.
bool pointSystemProxyAt(const boost::asio::ip::tcp::endpoint& listener, veskel::Logger& logger) {
    if (!veskel::systemProxyWanted()) {
        return false;
    }
    // A listener on every interface is reached through loopback.
    std::string host = listener.address().is_unspecified() ? "127.0.0.1" : listener.address().to_string();
    std::string message;
    if (!veskel::applySystemProxy(host, listener.port(), message)) {
        logger.warning("system proxy not set: ", message);
        return false;
    }
    logger.info("system proxy set to ", host, ":", listener.port());
    return true;
}

int64_t runEngine(uint16_t runtimeId, const char* configText, veskel::Logger& logger) {
    veskel::ConfigParseResult parsed = veskel::parseConfig(configText);
    for (const auto& warning : parsed.warnings) {
        logger.warning("configuration line ", warning.line, ": ", warning.message);
    }
    for (const auto& error : parsed.errors) {
        logger.error("configuration line ", error.line, ": ", error.message);
    }
    if (!parsed.config) {
        logger.error("engine ", runtimeId, " not started: the configuration cannot be used");
        return UnusableConfiguration;
    }
    logger.setLevel(parsed.config->general.logLevel);
    veskel::Engine engine(std::move(*parsed.config), logger);
    std::string message;
    veskel::StartResult started = engine.start(message);
    if (started != veskel::StartResult::Started) {
        logger.error("engine ", runtimeId, " not started: ", message);
        return started == veskel::StartResult::ListenFailed ? ListenFailed : UnusableConfiguration;
    }
    logger.info("engine ", runtimeId, " listening on ", engine.listenEndpoint());
    bool systemProxy = false;
    if (publishEngine(runtimeId, engine)) {
        systemProxy = pointSystemProxyAt(engine.listenEndpoint(), logger);
        engine.run();
    }
    {
        std::lock_guard lock(slotsMutex);
        slots[runtimeId].engine = nullptr; // proxy_stop must not reach the engine once it is being destroyed
    }
    if (systemProxy && !veskel::restoreSystemProxy(message)) {
        logger.error("system proxy not put back: ", message);
    } else if (systemProxy) {
        logger.info("system proxy put back");
    }
    logger.info("engine ", runtimeId, " stopped");
    return 0;
}

} // namespace

int64_t proxy_start(uint16_t runtimeId, const char* configText) {
    if (configText == nullptr) {
        return NoConfiguration;
    }
    if (!reserveSlot(runtimeId)) {
        return AlreadyRunning;
    }
    int64_t result = InternalError;
    try {
        veskel::Logger logger(veskel::defaultLogPath());
        repairSystemProxy(logger); // a failure is logged; the engine runs without the system proxy then
        result = runEngine(runtimeId, configText, logger);
    } catch (...) {
        // Nothing may cross the C boundary; the slot is released below either way.
    }
    releaseSlot(runtimeId);
    return result;
}

uint8_t proxy_stop(uint16_t runtimeId) {
    std::lock_guard lock(slotsMutex);
    auto found = slots.find(runtimeId);
    if (found == slots.end()) {
        return 0;
    }
    found->second.stopAsked = true;
    if (found->second.engine != nullptr) {
        found->second.engine->stop();
    }
    return 1;
}

int proxy_repair(int runtimeId) {
    (void)runtimeId; // the saved settings are the user's, whichever engine saved them
    try {
        veskel::Logger logger(veskel::defaultLogPath());
        return repairSystemProxy(logger);
    } catch (...) {
        return RepairInternalError;
    }
}
