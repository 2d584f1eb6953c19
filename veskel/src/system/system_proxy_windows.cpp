// The current user's WinINet proxy settings (what browsers and most programs follow), through per-connection
// options of the default connection, and the state file's durable write and lock. Only Win32.
#include "system/system_proxy_backend.h"

#include <windows.h>

#include <aclapi.h>
#include <wininet.h>

#include <algorithm>
#include <vector>

namespace veskel::desktop {

namespace {

// Loopback, the private ranges and plain host names (<local>) never go through the proxy.
constexpr const wchar_t* bypassList = L"localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;"
                                      L"172.21.*;172.22.*;172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;"
                                      L"172.29.*;172.30.*;172.31.*;192.168.*;169.254.*;[::1];<local>";

// Length -1 makes the first call count the terminating zero, e.g. 3 for L"ab", so the buffer holds
// it and resize drops it. Null or empty input gives an empty string, and so does a failed count of
// 0.
std::string toUtf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

// The same scheme as toUtf8 in the other direction: the count includes the zero, which resize
// removes.
std::wstring toWide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

// Sets flags, server, bypass and the automatic configuration address in one call, then tells running programs.
// `uiFlags` (what the settings dialog shows, "automatically detect settings" among them) is set when not 0: setting
// INTERNET_PER_CONN_FLAGS alone loses the automatic detection for good.
bool setOptions(DWORD flags, DWORD uiFlags, const std::wstring& server, const std::wstring& bypass,
                const std::wstring& autoConfig, std::string& error) {
    // Copies the three texts so the option list can point at writable buffers that live until the
    // call returns. An empty text is sent as null.
    std::wstring texts[] = {server, bypass, autoConfig};
    INTERNET_PER_CONN_OPTIONW options[5] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = flags;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    for (int i = 0; i < 3; ++i) {
        options[i + 1].Value.pszValue = texts[i].empty() ? nullptr : texts[i].data();
    }
    options[4].dwOption = INTERNET_PER_CONN_FLAGS_UI;
    options[4].Value.dwValue = uiFlags;
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr; // the LAN settings, which apply to every connection without its own
    // The UI flags are the fifth option, so a count of 4 leaves them out and keeps the dialog's
    // flags as they are.
    list.dwOptionCount = uiFlags != 0 ? 5 : 4;
    list.pOptions = options;
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list)) {
        error = "InternetSetOption failed with error " + std::to_string(GetLastError());
        return false;
    }
    // Tell running programs to reread the settings. Their results are ignored, since the change is
    // already stored.
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return true;
}

// Returns the first value named `name`, or null. checkProxySettings makes names unique before any
// write relies on this.
const std::string* find(const ProxySettings& settings, const std::string& name) {
    for (const auto& [key, value] : settings) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// Decimal digits and nothing else; an absent text is 0.
bool parseFlags(const std::string* text, DWORD& flags) {
    flags = 0;
    if (text == nullptr) {
        return true;
    }
    // Ten digits at most keeps stoull in range. MAXDWORD (4294967295) also has ten, so
    // "4294967296" passes this test and is refused below.
    if (text->empty() || text->size() > 10 ||
        !std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const unsigned long long value = std::stoull(*text);
    flags = static_cast<DWORD>(value);
    return value <= MAXDWORD;
}

std::size_t countOf(const ProxySettings& settings, const std::string& name) {
    return static_cast<std::size_t>(std::ranges::count(settings, name, &ProxySettings::value_type::first));
}

// Queries flags, server, bypass and automatic configuration address, with the dialog's flags when `withUi`.
bool queryOptions(bool withUi, ProxySettings& settings, std::string& error) {
    INTERNET_PER_CONN_OPTIONW options[5] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[4].dwOption = INTERNET_PER_CONN_FLAGS_UI;
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = withUi ? 5 : 4;
    list.pOptions = options;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
        error = "InternetQueryOption failed with error " + std::to_string(GetLastError());
        return false;
    }
    settings.clear();
    settings.emplace_back("flags", std::to_string(options[0].Value.dwValue));
    const char* names[] = {"proxy-server", "proxy-bypass", "autoconfig-url"};
    for (int i = 0; i < 3; ++i) {
        settings.emplace_back(names[i], toUtf8(options[i + 1].Value.pszValue));
        if (options[i + 1].Value.pszValue != nullptr) {
            GlobalFree(options[i + 1].Value.pszValue); // the strings WinINet allocated for the answer
        }
    }
    if (withUi) {
        settings.emplace_back("flags-ui", std::to_string(options[4].Value.dwValue));
    }
    return true;
}

// Owns a HANDLE and closes it once on destruction. Null and INVALID_HANDLE_VALUE both count as no
// handle, since Win32 calls return either on failure. It is not copyable, so no handle is closed
// twice.
class Handle {
public:
    explicit Handle(HANDLE handle) : _handle(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return _handle != INVALID_HANDLE_VALUE && _handle != nullptr; }
    HANDLE get() const { return _handle; }

private:
    HANDLE _handle;
};

// The SID a token names for `kind` (TokenUser or TokenOwner).
std::vector<BYTE> tokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) {
        return {};
    }
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// The file's owner is this user, or the default owner of what this process creates (the Administrators group for an
// elevated administrator).
bool ownedByThisUser(HANDLE file) {
    // `owner` points into `descriptor`, which is freed only after the comparison. The result is
    // true when the owner equals either the token's user or its default owner, and false when the
    // owner or the token cannot be read.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    HANDLE token = nullptr;
    bool own = false;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
            std::vector<BYTE> sid = tokenSid(token, kind);
            own = own || (!sid.empty() && EqualSid(owner, sid.data()));
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return own;
}

} // namespace

// Always true on Windows; nothing is probed.
bool hasProxySettings() {
    return true;
}

bool readProxySettings(ProxySettings& settings, std::string& error) {
    // Systems before Internet Explorer 8 know no dialog flags; their settings are saved without them.
    return queryOptions(true, settings, error) || queryOptions(false, settings, error);
}

bool checkProxySettings(const ProxySettings& settings, std::string& error) {
    // The dialog's flags are absent in states saved before they were kept.
    const std::size_t withUi = countOf(settings, "flags-ui");
    for (const char* name : {"flags", "proxy-server", "proxy-bypass", "autoconfig-url"}) {
        if (countOf(settings, name) != 1) {
            error = std::string("no single value for ") + name;
            return false;
        }
    }
    // Since no other names are allowed, a state with flags-ui must have exactly five entries and
    // one without it exactly four.
    if (withUi > 1 || settings.size() != 4 + withUi) {
        error = "settings the engine does not change";
        return false;
    }
    DWORD ignored = 0;
    // An absent flags-ui parses as 0 and passes.
    if (!parseFlags(find(settings, "flags"), ignored) || !parseFlags(find(settings, "flags-ui"), ignored)) {
        error = "the saved flags are unreadable";
        return false;
    }
    return true;
}

// A state without flags-ui gives uiFlags 0, so setOptions sends four options and leaves the
// dialog's flags alone. The parseFlags results are ignored and find is dereferenced unchecked,
// because checkProxySettings has passed.
bool writeProxySettings(const ProxySettings& settings, std::string& error) {
    if (!checkProxySettings(settings, error)) {
        return false;
    }
    DWORD flags = 0;
    DWORD uiFlags = 0;
    parseFlags(find(settings, "flags"), flags);
    parseFlags(find(settings, "flags-ui"), uiFlags);
    return setOptions(flags, uiFlags, toWide(*find(settings, "proxy-server")), toWide(*find(settings, "proxy-bypass")),
                      toWide(*find(settings, "autoconfig-url")), error);
}

// A colon marks IPv6, which is written in brackets: "::1" and 8080 give "[::1]:8080". The dialog
// flags equal the flags, and the empty automatic configuration address is sent as null.
bool pointProxyAt(const std::string& host, uint16_t port, std::string& error) {
    bool v6 = host.find(':') != std::string::npos;
    std::wstring server = toWide((v6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
    DWORD flags = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
    return setOptions(flags, flags, server, bypassList, {}, error);
}

// Recognises the settings pointProxyAt writes: the proxy flag set, a loopback server starting
// "127." or "[::1]:", and a bypass list equal to bypassList. The port is not checked.
bool pointsAtAnEngine(const ProxySettings& settings) {
    DWORD flags = 0;
    const std::string* server = find(settings, "proxy-server");
    const std::string* bypass = find(settings, "proxy-bypass");
    bool loopback = server != nullptr && (server->starts_with("127.") || server->starts_with("[::1]:"));
    return parseFlags(find(settings, "flags"), flags) && (flags & PROXY_TYPE_PROXY) != 0 && loopback &&
           bypass != nullptr && *bypass == toUtf8(bypassList);
}

ProxySettings noProxySettings() {
    // As Windows comes: direct, with automatic detection.
    std::string flags = std::to_string(PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_DETECT);
    // Empty texts reach setOptions as null. flags-ui is non-zero, so all five options are written.
    return {{"flags", flags}, {"proxy-server", ""}, {"proxy-bypass", ""}, {"autoconfig-url", ""}, {"flags-ui", flags}};
}

// Writes "<path>.partial" without sharing, flushes it and moves it over `path`. On any failure the
// partial is deleted and the error carries GetLastError. The whole buffer goes in one WriteFile,
// whose count must match.
bool writeFileDurably(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
    std::filesystem::path partial = path;
    partial += ".partial";
    bool written = false;
    {
        // The enclosing block closes the handle before the move, so the move never meets the
        // partial while it is still open without sharing.
        Handle file(
            CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD count = 0;
        written = file.valid() &&
                  WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) != 0 &&
                  count == bytes.size() && FlushFileBuffers(file.get()) != 0;
    }
    // MOVEFILE_WRITE_THROUGH returns once the rename is on disk, as fsync of the folder does elsewhere.
    if (!written ||
        MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        error = "cannot write " + path.string() + ": error " + std::to_string(GetLastError());
        DeleteFileW(partial.c_str());
        return false;
    }
    return true;
}

// Accepts only a plain file owned by this user: links, junctions and directories are refused.
// READ_CONTROL lets GetSecurityInfo read the owner through the same handle.
bool readOwnFile(const std::filesystem::path& path, std::string& bytes, std::string& error) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link (or junction) itself, which the attributes then tell.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        !ownedByThisUser(file.get())) {
        error = path.string() + " is not a file of this user";
        return false;
    }
    bytes.clear();
    char chunk[4096];
    DWORD count = 0;
    BOOL read = TRUE;
    // ReadFile succeeds with a count of 0 at end of file, which ends the loop; a failure ends it
    // with `read` 0.
    while ((read = ReadFile(file.get(), chunk, sizeof chunk, &count, nullptr)) != 0 && count > 0) {
        bytes.append(chunk, count);
    }
    if (read == 0) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// Opens or creates the file, sharing read and write so a second caller gets as far as the lock and
// fails there. It then takes an exclusive lock on the first byte without waiting. The handle
// doubles as the lock token, and -1 means the lock was not taken.
std::intptr_t tryLock(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    OVERLAPPED whole = {};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole) == 0) {
        CloseHandle(file);
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

void releaseLock(std::intptr_t lock) {
    if (lock != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(lock)); // closing the handle releases its lock
    }
}

} // namespace veskel::desktop
