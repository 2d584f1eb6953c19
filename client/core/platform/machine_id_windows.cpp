/*
 * Reads this Windows computer's identity: the SQM client machine id from the 64-bit registry view,
 * and the fully qualified DNS name as UTF-8. Each is empty when the system call fails.
 */
#include "machine_id.h"

#include <windows.h>

namespace platform {

std::string machineId() {
    wchar_t value[128] = {};
    DWORD size = sizeof value;
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId",
                                        RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
    if (status != ERROR_SUCCESS) {
        return {};
    }
    std::string id;
    for (const wchar_t* c = value; *c != L'\0'; ++c) {
        // Braces and any non-ASCII character are skipped, so the result is plain ASCII; for
        // example "{ab-12}" becomes "ab-12".
        if (*c != L'{' && *c != L'}' && *c < 0x80) {
            id.push_back(static_cast<char>(*c));
        }
    }
    return id;
}

std::string deviceName() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size)) {
        return {};
    }
    // On success, size counts the characters without the terminator, so the UTF-8 text carries no
    // trailing null.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

} // namespace platform
