// The uninstall entries of the registry (the list of "Apps & features"): machine-wide 64- and 32-bit, and the
// user's own. The key name is the identifier; an icon given as an .ico file is read.
#include "installed_apps.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace platform {

namespace {

constexpr std::streamsize maxIconBytes = 256 * 1024;

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring textValue(HKEY key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return value;
}

DWORD numberValue(HKEY key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return 0;
    }
    return value;
}

// "C:\path\app.ico" or "C:\path\app.ico,0": the bytes of an .ico file; other icon sources give none.
std::string iconBytes(std::wstring icon) {
    if (const auto comma = icon.rfind(L','); comma != std::wstring::npos) {
        icon.resize(comma);
    }
    icon.erase(std::remove(icon.begin(), icon.end(), L'"'), icon.end());
    if (icon.size() < 4 || _wcsicmp(icon.c_str() + icon.size() - 4, L".ico") != 0) {
        return {};
    }
    std::ifstream file(icon.c_str(), std::ios::binary);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(maxIconBytes));
    file.read(bytes.data(), maxIconBytes);
    if (file.gcount() <= 0 || !file.eof()) {
        return {}; // unreadable or larger than we take
    }
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

void readUninstallKeys(HKEY root, REGSAM view, std::map<std::wstring, InstalledApp>& apps) {
    HKEY uninstall = nullptr;
    if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ | view,
                      &uninstall) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t keyName[256] = {};
        DWORD keyLength = sizeof keyName / sizeof keyName[0];
        if (RegEnumKeyExW(uninstall, index, keyName, &keyLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        HKEY entry = nullptr;
        if (RegOpenKeyExW(uninstall, keyName, 0, KEY_READ | view, &entry) != ERROR_SUCCESS) {
            continue;
        }
        const std::wstring name = textValue(entry, L"DisplayName");
        // Updates and parts of other products are not applications of their own.
        const bool component = numberValue(entry, L"SystemComponent") == 1 || !textValue(entry, L"ParentKeyName").empty();
        if (!name.empty() && !component && apps.count(keyName) == 0) {
            apps[keyName] = {utf8(name), utf8(keyName), iconBytes(textValue(entry, L"DisplayIcon"))};
        }
        RegCloseKey(entry);
    }
    RegCloseKey(uninstall);
}

} // namespace

std::vector<InstalledApp> installedApps() {
    std::map<std::wstring, InstalledApp> byKey;
    readUninstallKeys(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, byKey);
    readUninstallKeys(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, byKey);
    readUninstallKeys(HKEY_CURRENT_USER, 0, byKey);
    if (byKey.empty()) {
        throw std::runtime_error("no uninstall entries could be read");
    }
    std::vector<InstalledApp> apps;
    for (auto& [key, app] : byKey) {
        apps.push_back(std::move(app));
    }
    std::stable_sort(apps.begin(), apps.end(),
                     [](const InstalledApp& a, const InstalledApp& b) { return a.name < b.name; });
    return apps;
}

} // namespace platform
