// The Windows half of the Windows tests, run under Wine by windows_engine_test.cpp:
//   runner trust FILE     adds the PEM certificate in FILE to the current user's ROOT store
//   runner run FILE       runs proxy_start on the configuration text in FILE until "stop" arrives on stdin, then
//                         prints "stopped <result> <milliseconds proxy_stop took to make proxy_start return>"
//   runner repair         prints "repair <result of proxy_repair>"
//   runner logon          does what the next logon does: runs (and removes) each command of the user's RunOnce key,
//                         then prints "ran <count>"
// The engine is loaded from veskel.dll beside the program, as the client loads it.
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using StartFunction = int64_t (*)(uint16_t, const char*);
using StopFunction = uint8_t (*)(uint16_t);
using RepairFunction = int (*)(int);

constexpr uint16_t runtimeId = 666;

std::string readFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

FARPROC entryPoint(const char* name) {
    static HMODULE library = LoadLibraryW(L"veskel.dll");
    if (library == nullptr) {
        std::printf("cannot load veskel.dll: error %lu\n", GetLastError());
        std::exit(3);
    }
    FARPROC function = GetProcAddress(library, name);
    if (function == nullptr) {
        std::printf("veskel.dll has no %s\n", name);
        std::exit(3);
    }
    return function;
}

template <typename Function> Function entry(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(entryPoint(name)));
}

int trust(const char* path) {
    std::string pem = readFile(path);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        std::printf("not a PEM certificate: %s\n", path);
        return 1;
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) {
        std::printf("cannot open the ROOT store: error %lu\n", GetLastError());
        return 1;
    }
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    std::printf(added ? "trusted\n" : "cannot add the certificate: error %lu\n", GetLastError());
    return added ? 0 : 1;
}

int run(const char* path) {
    auto start = entry<StartFunction>("proxy_start");
    auto stop = entry<StopFunction>("proxy_stop");
    std::string text = readFile(path);
    int64_t result = 0;
    std::atomic<bool> stopping = false;
    std::thread engine([&] {
        result = start(runtimeId, text.c_str());
        if (!stopping) {
            std::printf("returned %lld\n", static_cast<long long>(result));
            ExitProcess(1);
        }
    });
    std::string line;
    while (std::getline(std::cin, line) && line.rfind("stop", 0) != 0) {
    }
    stopping = true;
    auto asked = std::chrono::steady_clock::now();
    stop(runtimeId);
    engine.join();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("stopped %lld %lld\n", static_cast<long long>(result), static_cast<long long>(took.count()));
    return 0;
}

int logon() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        std::printf("ran 0\n");
        return 0;
    }
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameLength = 256;
        wchar_t data[4096] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        if (type == REG_SZ) {
            entries.emplace_back(name, data);
        }
    }
    int ran = 0;
    for (auto& [name, command] : entries) {
        // As at a logon: the value goes before its command runs.
        RegDeleteValueW(key, name.c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            WaitForSingleObject(process.hProcess, 60000);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            ++ran;
        }
    }
    RegCloseKey(key);
    std::printf("ran %d\n", ran);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "trust" && argc == 3) {
        return trust(argv[2]);
    }
    if (command == "run" && argc == 3) {
        return run(argv[2]);
    }
    if (command == "repair") {
        std::printf("repair %d\n", entry<RepairFunction>("proxy_repair")(runtimeId));
        return 0;
    }
    if (command == "logon") {
        return logon();
    }
    std::printf("usage: runner trust FILE | run FILE | repair | logon\n");
    return 2;
}
