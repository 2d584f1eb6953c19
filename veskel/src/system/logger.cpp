#include "system/logger.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iomanip>

namespace veskel {

namespace {

// One previous file is kept, so the log never grows without bound across many connects.
constexpr std::uintmax_t rotateAboveBytes = 8 * 1024 * 1024;

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    case LogLevel::None:
        break;
    }
    return "";
}

void rotateIfLarge(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > rotateAboveBytes && !ec) {
        std::filesystem::path previous = path;
        previous += ".1";
        std::filesystem::rename(path, previous, ec);
    }
}

std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    std::ostringstream text;
    text << std::put_time(&utc, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << millis;
    return text.str();
}

} // namespace

Logger::Logger(const std::filesystem::path& path, LogLevel level) : _level(level) {
    if (path.empty()) {
        return;
    }
    rotateIfLarge(path);
    _file.open(path, std::ios::app);
}

void Logger::write(LogLevel level, std::string_view message) {
    if (!enabled(level) || !_file.is_open()) {
        return;
    }
    std::lock_guard lock(_mutex);
    _file << timestamp() << ' ' << levelName(level) << ' ' << message << '\n';
    _file.flush();
}

std::filesystem::path defaultLogPath() {
    std::filesystem::path folder;
#if defined(_WIN32)
    if (const char* localAppData = std::getenv("LOCALAPPDATA")) {
        folder = std::filesystem::path(localAppData) / "Quorine";
    }
#else
    if (const char* stateHome = std::getenv("XDG_STATE_HOME"); stateHome != nullptr && *stateHome != '\0') {
        folder = std::filesystem::path(stateHome) / "quorine";
    } else if (const char* home = std::getenv("HOME")) {
        folder = std::filesystem::path(home) / ".local" / "state" / "quorine";
    }
#endif
    if (folder.empty()) {
        folder = std::filesystem::temp_directory_path() / "quorine";
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder / "veskel.log";
}

} // namespace veskel
