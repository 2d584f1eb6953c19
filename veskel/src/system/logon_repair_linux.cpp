/*
 * Registers and removes the XDG autostart entry that runs veskel-repair at the next logon.
 * logonRepairEntry resolves the entry's path from XDG_CONFIG_HOME or HOME. registerLogonRepair
 * checks that the repair program is beside the loaded library, builds the entry text with
 * logonRepairDesktopEntry, and hands it to writeDurably. writeDurably writes a sibling temporary
 * file, syncs it and renames it over the entry. unregisterLogonRepair deletes the entry and
 * ignores any failure.
 */
#include "system/logon_repair.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace veskel {

namespace {

// The folder of the file this code was loaded from (libveskel.so), where veskel-repair is installed too.
std::filesystem::path ownFolder() {
    // dladdr on the address of a function in this library gives the file it was loaded from.
    // canonical resolves links so that the parent is the real folder.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&registerLogonRepair), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : file.parent_path();
}

bool writeDurably(const std::filesystem::path& path, const std::string& text, std::string& error) {
    // Writing to "<entry>.new" and then renaming leaves the entry either absent, old or complete,
    // never half-written.
    const std::filesystem::path temporary = path.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot write " + temporary.string();
        return false;
    }
    // A short write counts as failure, with no retry. fsync runs before the rename so the text is
    // on disk before the name points at it.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    std::error_code renamed;
    if (written) {
        std::filesystem::rename(temporary, path, renamed);
    }
    // On either failure the temporary file is removed, the entry is left as it was, and error
    // names the entry.
    if (!written || renamed) {
        std::filesystem::remove(temporary, renamed);
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

} // namespace

std::filesystem::path logonRepairEntry() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder;
    // Only absolute values are taken; an empty or relative XDG_CONFIG_HOME falls through to HOME.
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else if (home != nullptr && home[0] == '/') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return folder / "autostart" / "quorine-repair.desktop";
}

bool registerLogonRepair(std::string& error) {
    const std::filesystem::path entry = logonRepairEntry();
    const std::filesystem::path program = ownFolder() / "veskel-repair";
    if (entry.empty()) {
        error = "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    std::error_code missing;
    if (!std::filesystem::is_regular_file(program, missing)) {
        error = "no repair program at " + program.string();
        return false;
    }
    const std::string text = logonRepairDesktopEntry(program.string());
    if (text.empty()) {
        error = "the install folder's path holds a character an autostart entry cannot carry";
        return false;
    }
    std::error_code created;
    // A failure here is not reported directly; the open in writeDurably then fails and sets its
    // own message.
    std::filesystem::create_directories(entry.parent_path(), created);
    return writeDurably(entry, text, error);
}

void unregisterLogonRepair() {
    const std::filesystem::path entry = logonRepairEntry();
    std::error_code ignored;
    if (!entry.empty()) {
        // A missing entry is not an error.
        std::filesystem::remove(entry, ignored);
    }
}

} // namespace veskel
