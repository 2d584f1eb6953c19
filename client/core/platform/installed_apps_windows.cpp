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

// A text value; REG_EXPAND_SZ ones ("%ProgramFiles%\app\app.exe") come expanded, which is what asking for
// REG_SZ alone means (asking for REG_EXPAND_SZ without RRF_NOEXPAND is refused as an invalid parameter).
std::wstring textValue(HKEY key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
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

bool endsWith(const std::wstring& text, const wchar_t* suffix) {
    const std::size_t length = wcslen(suffix);
    return text.size() >= length && _wcsicmp(text.c_str() + text.size() - length, suffix) == 0;
}

// The file of a DisplayIcon value: "C:\path\app.exe", "\"C:\path\app.exe\",0" or "C:\path\app.ico,-101" give
// the path without its quotes and its resource index (a comma that is part of a folder name stays).
std::wstring displayIconFile(std::wstring icon) {
    if (const auto comma = icon.rfind(L','); comma != std::wstring::npos) {
        std::size_t digits = comma + 1;
        while (digits < icon.size() && icon[digits] == L' ') {
            ++digits;
        }
        if (digits < icon.size() && icon[digits] == L'-') {
            ++digits;
        }
        const bool index = digits < icon.size() && icon.find_first_not_of(L"0123456789", digits) == std::wstring::npos;
        if (index) {
            icon.resize(comma);
        }
    }
    icon.erase(std::remove(icon.begin(), icon.end(), L'"'), icon.end());
    while (!icon.empty() && icon.back() == L' ') {
        icon.pop_back();
    }
    return icon;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program of DisplayIcon when it is one, then the .exe files directly in InstallLocation; existing files only,
// each once (compared without case, as Windows does).
std::vector<std::string> executables(const std::wstring& displayIcon, std::wstring installLocation) {
    std::vector<std::wstring> found;
    const auto add = [&found](const std::wstring& path) {
        const bool seen = std::any_of(found.begin(), found.end(), [&path](const std::wstring& known) {
            return _wcsicmp(known.c_str(), path.c_str()) == 0;
        });
        if (!seen && isFile(path)) {
            found.push_back(path);
        }
    };
    const std::wstring iconFile = displayIconFile(displayIcon);
    if (endsWith(iconFile, L".exe")) {
        add(iconFile);
    }
    installLocation.erase(std::remove(installLocation.begin(), installLocation.end(), L'"'), installLocation.end());
    while (!installLocation.empty() && (installLocation.back() == L'\\' || installLocation.back() == L' ')) {
        installLocation.pop_back();
    }
    if (!installLocation.empty()) {
        WIN32_FIND_DATAW data = {};
        const HANDLE search = FindFirstFileW((installLocation + L"\\*.exe").c_str(), &data);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                // "*.exe" also matches longer extensions through their short names; take only real .exe files.
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && endsWith(data.cFileName, L".exe")) {
                    add(installLocation + L"\\" + data.cFileName);
                }
            } while (FindNextFileW(search, &data));
            FindClose(search);
        }
    }
    std::vector<std::string> paths;
    for (const std::wstring& path : found) {
        paths.push_back(utf8(path));
    }
    return paths;
}

// "C:\path\app.ico" or "C:\path\app.ico,0": the bytes of an .ico file; other icon sources give none.
std::string iconBytes(const std::wstring& displayIcon) {
    const std::wstring icon = displayIconFile(displayIcon);
    if (!endsWith(icon, L".ico")) {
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
        if (RegEnumKeyExW(uninstall, index, keyName, &keyLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        HKEY entry = nullptr;
        if (RegOpenKeyExW(uninstall, keyName, 0, KEY_READ | view, &entry) != ERROR_SUCCESS) {
            continue;
        }
        const std::wstring name = textValue(entry, L"DisplayName");
        // Updates and parts of other products are not applications of their own.
        const bool component =
            numberValue(entry, L"SystemComponent") == 1 || !textValue(entry, L"ParentKeyName").empty();
        if (!name.empty() && !component && apps.count(keyName) == 0) {
            const std::wstring displayIcon = textValue(entry, L"DisplayIcon");
            apps[keyName] = {utf8(name), utf8(keyName), iconBytes(displayIcon),
                             executables(displayIcon, textValue(entry, L"InstallLocation"))};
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
