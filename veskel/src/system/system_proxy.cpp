#include "system/system_proxy.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "system/logger.h"
#include "system/system_proxy_backend.h"

namespace veskel {

namespace {

constexpr std::string_view stateHeader = "veskel system proxy state 1";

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

// One setting a line: name, a tab, the value; backslash, tab and line breaks escaped.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return false;
        }
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

// On disk (file and folder flushed) before the settings change: a power cut must never leave the desktop pointed
// at the engine without the user's settings saved.
bool writeState(const desktop::ProxySettings& settings, std::string& message) {
    std::ostringstream text;
    text << stateHeader << '\n';
    for (const auto& [name, value] : settings) {
        text << escape(name) << '\t' << escape(value) << '\n';
    }
    return desktop::writeFileDurably(systemProxyStatePath(), text.str(), message);
}

bool readState(desktop::ProxySettings& settings, std::string& message) {
    std::filesystem::path path = systemProxyStatePath();
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line != stateHeader) {
        message = path.string() + " is not a saved proxy state";
        return false;
    }
    settings.clear();
    while (std::getline(file, line)) {
        std::size_t tab = line.find('\t');
        std::string name;
        std::string value;
        if (tab == std::string::npos || !unescape(std::string_view(line).substr(0, tab), name) ||
            !unescape(std::string_view(line).substr(tab + 1), value)) {
            message = path.string() + " is damaged";
            return false;
        }
        settings.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

bool stateExists() {
    std::error_code ec;
    return std::filesystem::exists(systemProxyStatePath(), ec);
}

void removeState() {
    std::error_code ignored;
    std::filesystem::remove(systemProxyStatePath(), ignored);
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
    desktop::ProxySettings saved;
    bool restored = readState(saved, message) && desktop::writeProxySettings(saved, message);
    if (restored) {
        removeState();
    } // else the state file stays for a later repair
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
    desktop::ProxySettings saved;
    if (!readState(saved, message)) {
        removeState(); // a damaged file can never be put back; keeping it would block every later start
        desktop::ProxySettings current;
        std::string ignored;
        if (desktop::hasProxySettings() && desktop::readProxySettings(current, ignored) &&
            desktop::pointsAtAnEngine(current)) {
            // The desktop points at a listener that is gone: no proxy beats a dead one.
            if (!desktop::writeProxySettings(desktop::noProxySettings(), message)) {
                return RepairResult::Failed;
            }
            message += "; the settings pointed at an engine and were reset to no proxy";
            return RepairResult::Reset;
        }
        return RepairResult::Failed;
    }
    if (!desktop::hasProxySettings()) {
        message = "the saved proxy settings cannot be put back: this desktop has no proxy settings";
        return RepairResult::Failed;
    }
    if (!desktop::writeProxySettings(saved, message)) {
        return RepairResult::Failed;
    }
    removeState();
    return RepairResult::Repaired;
}

} // namespace veskel
