#include "veskel/veskel.h"

#include <exception>

#include "engine.h"
#include "engine_slots.h"
#include "logger.h"

namespace {

// proxy_start's negative results.
enum StartError : int64_t {
    NoConfiguration = -1,
    AlreadyRunning = -2,
    UnusableConfiguration = -3,
    ListenFailed = -4,
    InternalError = -5,
};

veskel::EngineSlots& slots() {
    static veskel::EngineSlots table;
    return table;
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
    veskel::EngineSlots::Publication published(slots(), runtimeId, engine);
    if (published.shouldRun()) {
        engine.run();
    }
    logger.info("engine ", runtimeId, " stopped");
    return 0;
}

} // namespace

int64_t proxy_start(uint16_t runtimeId, const char* configText) {
    if (configText == nullptr) {
        return NoConfiguration;
    }
    if (!slots().reserve(runtimeId)) {
        return AlreadyRunning;
    }
    int64_t result = InternalError;
    try {
        veskel::Logger logger(veskel::defaultLogPath());
        try {
            result = slots().stopAsked(runtimeId) ? 0 : runEngine(runtimeId, configText, logger);
        } catch (const std::exception& error) {
            logger.error("engine ", runtimeId, " ended by an internal error: ", error.what());
        }
    } catch (...) {
        // Nothing may cross the C boundary; the slot is released below either way.
    }
    slots().release(runtimeId);
    return result;
}

uint8_t proxy_stop(uint16_t runtimeId) {
    return slots().stop(runtimeId) ? 1 : 0;
}
