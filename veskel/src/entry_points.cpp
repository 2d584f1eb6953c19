#include "veskel/veskel.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "engine.h"
#include "engine_slots.h"
#include "system/logger.h"
#include "system/logon_repair.h"
#include "system/system_proxy.h"

namespace {

veskel::EngineSlots& slots() {
    static veskel::EngineSlots table;
    return table;
}

// Whether some run of the engine (this one, another running one, or one that never stopped) still has the user's
// settings saved to put back.
bool settingsStillSaved() {
    std::error_code ignored;
    return std::filesystem::exists(veskel::systemProxyStatePath(), ignored);
}

int repairSystemProxy(veskel::Logger& logger) {
    std::string message;
    switch (veskel::repairSystemProxy(message)) {
    case veskel::RepairResult::NothingToDo:
        break;
    case veskel::RepairResult::Repaired:
        logger.info("system proxy settings left by an earlier run put back");
        break;
    case veskel::RepairResult::Reset:
        logger.warning("system proxy settings left by an earlier run unreadable: ", message);
        break;
    case veskel::RepairResult::Failed:
        logger.error("system proxy settings left by an earlier run not put back: ", message);
        return VESKEL_REPAIR_FAILED;
    }
    // With nothing left to put back, the entry of the next logon has no more work.
    if (!settingsStillSaved()) {
        veskel::unregisterLogonRepair();
    }
    return VESKEL_OK;
}

// Points the desktop's proxy settings at the listener while the engine runs (when wanted) and puts the user's back
// when it ends, however it ends.
class SystemProxyGuard {
public:
    explicit SystemProxyGuard(veskel::Logger& logger) : _logger(logger) {}
    SystemProxyGuard(const SystemProxyGuard&) = delete;
    SystemProxyGuard& operator=(const SystemProxyGuard&) = delete;

    void pointAt(const boost::asio::ip::tcp::endpoint& listener) {
        if (!veskel::systemProxyWanted()) {
            return;
        }
        // A listener on every interface is reached through loopback.
        std::string host = listener.address().is_unspecified() ? "127.0.0.1" : listener.address().to_string();
        std::string message;
        // Before anything changes: should the power go while the settings are ours, the next logon puts them back.
        if (!veskel::registerLogonRepair(message)) {
            _logger.warning("no repair at the next logon: ", message);
        }
        if (!veskel::applySystemProxy(host, listener.port(), message)) {
            _logger.warning("system proxy not set: ", message);
            if (!settingsStillSaved()) {
                veskel::unregisterLogonRepair();
            }
            return;
        }
        _applied = true;
        _logger.info("system proxy set to ", host, ":", listener.port());
    }

    ~SystemProxyGuard() {
        if (!_applied) {
            return;
        }
        std::string message;
        if (veskel::restoreSystemProxy(message)) {
            _logger.info("system proxy put back");
            veskel::unregisterLogonRepair();
        } else {
            _logger.error("system proxy not put back: ", message);
            // A state file that could not be put back is gone already; nothing is left for the next logon.
            if (!settingsStillSaved()) {
                veskel::unregisterLogonRepair();
            }
        }
    }

private:
    veskel::Logger& _logger;
    bool _applied = false;
};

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
        return VESKEL_UNUSABLE_CONFIGURATION;
    }
    logger.setLevel(parsed.config->general.logLevel);
    veskel::Engine engine(std::move(*parsed.config), logger);
    std::string message;
    veskel::StartResult started = engine.start(message);
    if (started != veskel::StartResult::Started) {
        logger.error("engine ", runtimeId, " not started: ", message);
        return started == veskel::StartResult::ListenFailed ? VESKEL_LISTEN_FAILED : VESKEL_UNUSABLE_CONFIGURATION;
    }
    logger.info("engine ", runtimeId, " listening on ", engine.listenEndpoint());
    SystemProxyGuard systemProxy(logger);
    veskel::EngineSlots::Publication published(slots(), runtimeId, engine);
    if (published.shouldRun()) {
        systemProxy.pointAt(engine.listenEndpoint());
        engine.run();
    }
    logger.info("engine ", runtimeId, " stopped");
    return VESKEL_OK;
}

} // namespace

int64_t proxy_start(uint16_t runtimeId, const char* configText) {
    if (configText == nullptr) {
        return VESKEL_NO_CONFIGURATION;
    }
    if (!slots().reserve(runtimeId)) {
        return VESKEL_ALREADY_RUNNING;
    }
    int64_t result = VESKEL_INTERNAL_ERROR;
    try {
        veskel::Logger logger(veskel::defaultLogPath());
        repairSystemProxy(logger); // a failure is logged; the engine runs without the system proxy then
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

#if defined(_WIN32)
void proxy_repair_at_logon(void*, void*, char*, int) {
    proxy_repair(666);
}
#endif

int proxy_traffic(uint16_t runtimeId, uint64_t* received, uint64_t* sent) {
    uint64_t in = 0;
    uint64_t out = 0;
    try {
        if (!slots().traffic(runtimeId, in, out)) {
            return VESKEL_NOT_RUNNING;
        }
    } catch (...) {
        return VESKEL_INTERNAL_ERROR; // a lock that cannot be taken; nothing may cross the C boundary
    }
    if (received != nullptr) {
        *received = in;
    }
    if (sent != nullptr) {
        *sent = out;
    }
    return VESKEL_OK;
}

int proxy_repair(int runtimeId) {
    (void)runtimeId; // the saved settings are the user's, whichever engine saved them
    try {
        veskel::Logger logger(veskel::defaultLogPath());
        return repairSystemProxy(logger);
    } catch (...) {
        return VESKEL_INTERNAL_ERROR;
    }
}
