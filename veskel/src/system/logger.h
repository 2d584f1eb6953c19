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

// Where the engine writes its log: $XDG_STATE_HOME/quorine/veskel.log (default ~/.local/state/...) on Linux,
// %LOCALAPPDATA%\Quorine\veskel.log on Windows. Creates the folder.
std::filesystem::path defaultLogPath();

} // namespace veskel
