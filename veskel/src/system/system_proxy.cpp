#include "system/system_proxy.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "system/logger.h"
#include "system/system_proxy_backend.h"
#include "system/system_proxy_state.h"

namespace veskel {

namespace {

std::mutex heldMutex;
bool held = false;            // an engine of this process has the settings pointed at it
std::intptr_t ownerLock = -1; // held with `held`: engines of other processes neither set nor repair meanwhile

std::filesystem::path lockPath() {
    std::filesystem::path state = systemProxyStatePath();
    return state.empty() ? state : state.parent_path() / "system-proxy.lock";
}

// The lock that makes one process at a time the owner of the settings; released by the system if the owner dies.
class Ownership {
public:
    Ownership() {
        std::filesystem::path path = lockPath();
        _lock = path.empty() ? -1 : desktop::tryLock(path);
    }
    ~Ownership() {
        if (_lock != -1) {
            desktop::releaseLock(_lock);
        }
    }
    Ownership(const Ownership&) = delete;
    Ownership& operator=(const Ownership&) = delete;
    bool owned() const { return _lock != -1; }
    std::intptr_t keep() { return std::exchange(_lock, -1); }

private:
    std::intptr_t _lock = -1;
};

// On disk (file and folder flushed) before the settings change: a power cut must never leave the desktop pointed
// at the engine without the user's settings saved.
bool writeState(const desktop::ProxySettings& settings, std::string& message) {
    return desktop::writeFileDurably(systemProxyStatePath(), formatProxyState(settings), message);
}

// Only a file that puts back every setting this desktop's backend changes is read: one cut short, with a setting
// missing or unknown, a link or someone else's file would leave the desktop on the dead listener or be refused for
// good.
bool readState(desktop::ProxySettings& settings, std::string& message) {
    const std::filesystem::path path = systemProxyStatePath();
    std::string text;
    if (!desktop::readOwnFile(path, text, message)) {
        return false;
    }
    if (!parseProxyState(text, settings)) {
        message = path.string() + " is not a saved proxy state";
        return false;
    }
    if (!desktop::checkProxySettings(settings, message)) {
        message = path.string() + " cannot be put back: " + message;
        return false;
    }
    return true;
}

// A link counts, even one that leads nowhere: it is removed as any damaged file is.
bool stateExists() {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(systemProxyStatePath(), ec));
}

void removeState() {
    std::error_code ignored;
    std::filesystem::remove(systemProxyStatePath(), ignored);
}

// Puts back the saved settings and removes the file. A file that cannot be put back is removed too, as keeping it
// would refuse every later start; the desktop is then reset to no proxy if it points at an engine, whose listener
// is gone. The file stays only when the desktop refuses a write, for a later try.
RepairResult putBackSaved(std::string& message) {
    desktop::ProxySettings saved;
    if (readState(saved, message)) {
        if (!desktop::writeProxySettings(saved, message)) {
            return RepairResult::Failed;
        }
        removeState();
        return RepairResult::Repaired;
    }
    removeState();
    desktop::ProxySettings current;
    std::string ignored;
    if (!desktop::readProxySettings(current, ignored) || !desktop::pointsAtAnEngine(current)) {
        return RepairResult::Failed;
    }
    // No proxy beats a dead one.
    if (!desktop::writeProxySettings(desktop::noProxySettings(), message)) {
        return RepairResult::Failed;
    }
    message += "; the settings pointed at an engine and were reset to no proxy";
    return RepairResult::Reset;
}

} // namespace

std::filesystem::path systemProxyStatePath() {
    std::filesystem::path folder = engineStateFolder();
    return folder.empty() ? folder : folder / "system-proxy.state";
}

bool systemProxyWanted() {
#if defined(_WIN32)
    return true;
#else
    const char* wanted = std::getenv("VESKEL_SYSTEM_PROXY");
    return wanted != nullptr && std::string_view(wanted) == "1";
#endif
}

bool applySystemProxy(const std::string& host, uint16_t port, std::string& message) {
    std::lock_guard lock(heldMutex);
    if (held) {
        message = "another engine of this process holds the system proxy";
        return false;
    }
    if (!desktop::hasProxySettings()) {
        message = "this desktop has no proxy settings the engine knows";
        return false;
    }
    if (systemProxyStatePath().empty()) {
        message = "no private folder to save the user's settings in (HOME is not set)";
        return false;
    }
    Ownership ownership;
    if (!ownership.owned()) {
        message = "an engine of another process holds the system proxy";
        return false;
    }
    if (stateExists()) {
        // Only a failed repair leaves one here; saving over it would lose the user's settings for good.
        message = "earlier settings are still to be put back from " + systemProxyStatePath().string();
        return false;
    }
    desktop::ProxySettings previous;
    if (!desktop::readProxySettings(previous, message)) {
        return false;
    }
    if (desktop::pointsAtAnEngine(previous)) {
        // Left by a run whose saved settings were lost: saving these would make them the user's for good.
        previous = desktop::noProxySettings();
    }
    if (!writeState(previous, message)) {
        return false;
    }
    if (!desktop::pointProxyAt(host, port, message)) {
        std::string ignored;
        if (desktop::writeProxySettings(previous, ignored)) {
            removeState();
        }
        return false;
    }
    held = true;
    ownerLock = ownership.keep();
    return true;
}

bool restoreSystemProxy(std::string& message) {
    std::lock_guard lock(heldMutex);
    if (!held) {
        return true;
    }
    held = false;
    const bool restored = putBackSaved(message) == RepairResult::Repaired;
    desktop::releaseLock(std::exchange(ownerLock, -1));
    return restored;
}

RepairResult repairSystemProxy(std::string& message) {
    std::lock_guard lock(heldMutex);
    if (held || systemProxyStatePath().empty() || !stateExists()) {
        return RepairResult::NothingToDo;
    }
    // The file of a running engine in another process is not a leftover.
    Ownership ownership;
    if (!ownership.owned()) {
        return RepairResult::NothingToDo;
    }
    if (!desktop::hasProxySettings()) {
        message = "the saved proxy settings cannot be put back: this desktop has no proxy settings";
        return RepairResult::Failed;
    }
    return putBackSaved(message);
}

} // namespace veskel
