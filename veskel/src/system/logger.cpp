/*
 * Writes timestamped log lines to one append-mode file and finds the private per-user folder that
 * file lives in. The constructor moves an oversized file aside to a ".1" sibling, narrows the file
 * to owner-only through makePrivateFile, then opens it for appending. write filters by level and
 * writes each line under the mutex, flushing it at once. On POSIX systems engineStateFolder
 * accepts the folder only as a real directory owned by this user with mode 0700, and
 * defaultLogPath names the log inside it.
 */
#include "system/logger.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iomanip>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    // LogLevel::None and any value outside the switch give an empty name.
    return "";
}

void rotateIfLarge(const std::filesystem::path& path) {
    std::error_code ec;
    // For a missing file, file_size sets ec and returns the largest uintmax_t, which passes the
    // size test; the !ec check keeps that case from renaming. A failed rename is ignored and
    // logging goes on into the large file.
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
    // The reentrant forms fill the caller's tm rather than a shared static one.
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
    // Creating the file 0600 first means the ofstream below opens an existing file instead of
    // creating one with the umask's wider mode.
    makePrivateFile(path);
    _file.open(path, std::ios::app);
}

void Logger::write(LogLevel level, std::string_view message) {
    // An empty path or a failed open leaves _file closed, so every write returns here.
    if (!enabled(level) || !_file.is_open()) {
        return;
    }
    // The lock covers the timestamp, the line and the flush, so lines from several threads never
    // interleave. Flushing each line keeps the file complete if the process dies.
    std::lock_guard lock(_mutex);
    _file << timestamp() << ' ' << levelName(level) << ' ' << message << '\n';
    _file.flush();
}

std::filesystem::path engineStateFolder() {
    std::filesystem::path folder;
    std::error_code ec;
#if defined(_WIN32)
    if (const char* localAppData = std::getenv("LOCALAPPDATA"); localAppData != nullptr && *localAppData != '\0') {
        folder = std::filesystem::path(localAppData) / "Quorine";
    } else {
        folder = std::filesystem::temp_directory_path(ec) / "Quorine"; // %TEMP% is the user's own on Windows
    }
    std::filesystem::create_directories(folder, ec);
    return ec ? std::filesystem::path() : folder;
#else
    if (const char* stateHome = std::getenv("XDG_STATE_HOME"); stateHome != nullptr && *stateHome != '\0') {
        folder = std::filesystem::path(stateHome) / "quorine";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = std::filesystem::path(home) / ".local" / "state" / "quorine";
    } else {
        return {};
    }
    // Only the parents come from create_directories; the folder itself is made by mkdir with 0700
    // so it is never created with a wider mode. If it already exists mkdir fails quietly and the
    // checks below decide.
    std::filesystem::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    // lstat does not follow links, so a symlink in the folder's place fails S_ISDIR and yields no
    // folder, as does a folder owned by another uid.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return {};
    }
    // For example, mode 0755 is narrowed to 0700; if chmod fails there is no folder.
    if ((status.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return {};
    }
    return folder;
#endif
}

std::filesystem::path defaultLogPath() {
    std::filesystem::path folder = engineStateFolder();
    return folder.empty() ? folder : folder / "veskel.log";
}

void makePrivateFile(const std::filesystem::path& path) {
#if defined(_WIN32)
    (void)path; // the folder under %LOCALAPPDATA% is the user's own
#else
    // O_NOFOLLOW refuses a symlink at the path. The 0600 passed to open applies only on creation,
    // so fchmod narrows a file that already existed. A failed open is ignored; the constructor's
    // own open then decides.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
#endif
}

} // namespace veskel
