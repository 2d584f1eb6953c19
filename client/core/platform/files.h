// File operations whose safety the standard library does not promise.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Gives the file `from` the name `to` unless that name is taken by anything (a file, a folder, a link, even one
// that leads nowhere); a link at `to` is never followed or replaced. False with `error` set otherwise.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

} // namespace platform
