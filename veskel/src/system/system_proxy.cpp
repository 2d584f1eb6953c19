#include "system/system_proxy.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "system/logger.h"
#include "system/system_proxy_backend.h"

namespace veskel {

namespace {

constexpr std::string_view stateHeader = "veskel system proxy state 1";

std::mutex heldMutex;
bool held = false; // an engine of this process has the settings pointed at it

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

// Written to a temporary file and renamed over the state file, so a crash leaves the old file or the new one.
bool writeState(const desktop::ProxySettings& settings, std::string& message) {
    std::filesystem::path path = systemProxyStatePath();
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << stateHeader << '\n';
        for (const auto& [name, value] : settings) {
            file << escape(name) << '\t' << escape(value) << '\n';
        }
        file.flush();
        if (!file) {
            message = "cannot write " + partial.string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        message = "cannot write " + path.string() + ": " + ec.message();
        std::filesystem::remove(partial, ec);
        return false;
    }
    return true;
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
    return defaultLogPath().parent_path() / "system-proxy.state";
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
        message = "another engine of this program holds the system proxy";
        return false;
    }
    if (!desktop::hasProxySettings()) {
        message = "this desktop has no proxy settings the engine knows";
        return false;
    }
    if (stateExists()) {
        // Only a failed repair leaves one here; saving over it would lose the user's settings for good.
        message = "earlier settings are still to be put back from " + systemProxyStatePath().string();
        return false;
    }
    desktop::ProxySettings previous;
    if (!desktop::readProxySettings(previous, message) || !writeState(previous, message)) {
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
    return true;
}

bool restoreSystemProxy(std::string& message) {
    std::lock_guard lock(heldMutex);
    if (!held) {
        return true;
    }
    held = false;
    desktop::ProxySettings saved;
    if (!readState(saved, message) || !desktop::writeProxySettings(saved, message)) {
        return false; // the state file stays for a later repair
    }
    removeState();
    return true;
}

RepairResult repairSystemProxy(std::string& message) {
    std::lock_guard lock(heldMutex);
    if (held || !stateExists()) {
        return RepairResult::NothingToDo;
    }
    desktop::ProxySettings saved;
    if (!readState(saved, message)) {
        removeState(); // a damaged file can never be put back; keeping it would block every later start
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
