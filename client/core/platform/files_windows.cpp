#include "files.h"

#include <windows.h>

namespace platform {

bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything, a link included, has the name.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    error = "MoveFileEx failed with error " + std::to_string(GetLastError());
    return false;
}

} // namespace platform
