// The engine's diagnostic log: one file, lines below the configured level dropped. Thread-safe.
// Callers never pass passwords or user ids of proxies.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "proto/config.h"

namespace veskel {

class Logger {
public:
    // An empty path logs nowhere.
    explicit Logger(const std::filesystem::path& path, LogLevel level = LogLevel::Info);

    void setLevel(LogLevel level) { _level = level; }
    bool enabled(LogLevel level) const { return level >= _level && level != LogLevel::None; }
    void write(LogLevel level, std::string_view message);

    template <typename... Parts> void debug(const Parts&... parts) { log(LogLevel::Debug, parts...); }
    template <typename... Parts> void info(const Parts&... parts) { log(LogLevel::Info, parts...); }
    template <typename... Parts> void warning(const Parts&... parts) { log(LogLevel::Warning, parts...); }
    template <typename... Parts> void error(const Parts&... parts) { log(LogLevel::Error, parts...); }

private:
    template <typename... Parts> void log(LogLevel level, const Parts&... parts) {
        if (!enabled(level)) {
            return;
        }
        std::ostringstream text;
        (text << ... << parts);
        write(level, text.str());
    }

    LogLevel _level;
    std::mutex _mutex;
    std::ofstream _file;
};

// The engine's own folder for its log and saved proxy settings: $XDG_STATE_HOME/quorine (default
// ~/.local/state/quorine) on Linux, %LOCALAPPDATA%\Quorine on Windows. Created readable by this user alone (0700).
// Empty when there is no such private place (HOME unset, or the folder is a link or belongs to someone else): a
// shared temporary folder would let another local user read the log or plant proxy settings.
std::filesystem::path engineStateFolder();

// Where the engine writes its log: veskel.log in engineStateFolder(); empty (no log) when there is none.
std::filesystem::path defaultLogPath();

// Creates `path` readable and writable by this user alone (0600), or narrows an existing file to that.
void makePrivateFile(const std::filesystem::path& path);

} // namespace veskel
