// The command line of the Windows logon registration (the Run value): the program's path in double quotes, then
// its option. Pure standard C++, so that the rules are checked on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `"<program>" <option>`, or nothing (with `error`) for a path that the quoting of a Windows command line cannot
// carry as one argument: a double quote in it would end the quoted part early and make the rest extra words; a
// backslash right before the closing quote would escape that quote; a control character (a line break among them)
// has no place in a path and would only hide what follows it.
inline std::optional<std::wstring> runCommandLine(std::wstring_view program, std::string_view option,
                                                  std::string& error) {
    if (program.empty()) {
        error = "the program's path is empty";
        return std::nullopt;
    }
    for (const wchar_t c : program) {
        if (c == L'"') {
            error = "the program's path holds a double quote, which a command line cannot quote";
            return std::nullopt;
        }
        if (c < 0x20 || c == 0x7f) {
            error = "the program's path holds a control character, which a command line cannot hold";
            return std::nullopt;
        }
    }
    if (program.back() == L'\\') {
        error = "the program's path ends with a backslash, which would escape its closing quote";
        return std::nullopt;
    }
    std::wstring command = L"\"";
    command += program;
    command += L"\" ";
    for (const char c : option) {
        command += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return command;
}

} // namespace platform
