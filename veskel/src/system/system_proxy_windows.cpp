// The current user's WinINet proxy settings (what browsers and most programs follow), through per-connection
// options of the default connection. Only Win32, so it compile-checks with mingw.
#include "system/system_proxy_backend.h"

#include <windows.h>
#include <wininet.h>

namespace veskel::desktop {

namespace {

// Loopback, the private ranges and plain host names (<local>) never go through the proxy.
constexpr const wchar_t* bypassList = L"localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;"
                                      L"172.21.*;172.22.*;172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;"
                                      L"172.29.*;172.30.*;172.31.*;192.168.*;169.254.*;[::1];<local>";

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
bool setOptions(DWORD flags, const std::wstring& server, const std::wstring& bypass, const std::wstring& autoConfig,
                std::string& error) {
    std::wstring texts[] = {server, bypass, autoConfig};
    INTERNET_PER_CONN_OPTIONW options[4] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = flags;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    for (int i = 0; i < 3; ++i) {
        options[i + 1].Value.pszValue = texts[i].empty() ? nullptr : texts[i].data();
    }
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr; // the LAN settings, which apply to every connection without its own
    list.dwOptionCount = 4;
    list.pOptions = options;
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list)) {
        error = "InternetSetOption failed with error " + std::to_string(GetLastError());
        return false;
    }
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return true;
}

const std::string* find(const ProxySettings& settings, const std::string& name) {
    for (const auto& [key, value] : settings) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

bool hasProxySettings() {
    return true;
}

bool readProxySettings(ProxySettings& settings, std::string& error) {
    INTERNET_PER_CONN_OPTIONW options[4] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = 4;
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
    return true;
}

bool writeProxySettings(const ProxySettings& settings, std::string& error) {
    const std::string* flags = find(settings, "flags");
    const std::string* server = find(settings, "proxy-server");
    const std::string* bypass = find(settings, "proxy-bypass");
    const std::string* autoConfig = find(settings, "autoconfig-url");
    if (flags == nullptr || server == nullptr || bypass == nullptr || autoConfig == nullptr) {
        error = "the saved settings are incomplete";
        return false;
    }
    DWORD flagValue = 0;
    try {
        flagValue = static_cast<DWORD>(std::stoul(*flags));
    } catch (...) {
        error = "the saved flags are unreadable";
        return false;
    }
    return setOptions(flagValue, toWide(*server), toWide(*bypass), toWide(*autoConfig), error);
}

bool pointProxyAt(const std::string& host, uint16_t port, std::string& error) {
    bool v6 = host.find(':') != std::string::npos;
    std::wstring server = toWide((v6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
    return setOptions(PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, server, bypassList, {}, error);
}

} // namespace veskel::desktop
