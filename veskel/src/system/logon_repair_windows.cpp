#include "system/logon_repair.h"

#include <windows.h>

namespace veskel {

namespace {

constexpr wchar_t runOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr wchar_t valueName[] = L"QuorineProxyRepair";

// The path of the DLL this code is in (veskel.dll).
std::wstring ownModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&registerLogonRepair), &module)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

std::filesystem::path logonRepairEntry() {
    return std::filesystem::path(L"HKEY_CURRENT_USER") / runOnceKey / valueName;
}

bool registerLogonRepair(std::string& error) {
    const std::wstring module = ownModule();
    if (module.empty()) {
        error = "cannot tell the engine's own file";
        return false;
    }
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        error = "cannot tell the system folder";
        return false;
    }
    // rundll32 with the DLL's full path and its repair entry; the session runs it once and removes the value.
    const std::wstring command = logonRepairCommand(system, module);
    if (command.empty()) {
        error = "the engine's path holds a quote or a comma, which rundll32 cannot be given";
        return false;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, runOnceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        error = "cannot open the RunOnce key";
        return false;
    }
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    const LSTATUS written =
        RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    // The value must reach the disk before the settings change: the power may go at any moment after.
    RegFlushKey(key);
    RegCloseKey(key);
    if (written != ERROR_SUCCESS) {
        error = "cannot write the RunOnce value";
        return false;
    }
    return true;
}

void unregisterLogonRepair() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runOnceKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, valueName);
        RegFlushKey(key);
        RegCloseKey(key);
    }
}

} // namespace veskel
