// The Windows half of the Windows tests, run under Wine by windows_engine_test.cpp:
//   runner trust FILE     adds the PEM certificate in FILE to the current user's ROOT store
//   runner run FILE       runs proxy_start on the configuration text in FILE until "stop" arrives on stdin, then
//                         prints "stopped <result> <milliseconds proxy_stop took to make proxy_start return>"
//   runner repair         prints "repair <result of proxy_repair>"
//   runner logon          does what the next logon does: runs (and removes) each command of the user's RunOnce key,
//                         then prints "ran <count>"
//   runner fetch FILE ENGINE_PORT PAGE_PORT
//                         runs proxy_start on FILE, fetches http://127.0.0.1:PAGE_PORT/ through its SOCKS5 port from
//                         this process, prints "fetched <body bytes>" and "traffic <proxy_traffic result> <received>
//                         <sent>", stops the engine and prints "stopped <result>"
// The engine is loaded from veskel.dll beside the program, as the client loads it.
#include <winsock2.h>
#include <ws2tcpip.h>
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
using TrafficFunction = int (*)(uint16_t, uint64_t*, uint64_t*);

// The one id passed to every engine call in this process, so start, stop, traffic and repair all
// address the same engine.
constexpr uint16_t runtimeId = 666;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an error.
std::string readFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Loads the DLL once, on the first call, through the function-local static and never frees it; a
// missing DLL or export ends the process with status 3, distinct from the usage status 2.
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

// FARPROC is cast through void* to the typed pointer; nothing checks that the export really has
// that signature.
template <typename Function> Function entry(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(entryPoint(name)));
}

// Two passes: the first CryptStringToBinaryA call, with no buffer, only reports the DER size; the
// second fills the buffer and sets size to the length written.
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
    // Replacing an existing copy lets a repeated trust of the same certificate still succeed.
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    // The "trusted" format takes no argument, so the error code is printed only in the failure
    // message.
    std::printf(added ? "trusted\n" : "cannot add the certificate: error %lu\n", GetLastError());
    return added ? 0 : 1;
}

// proxy_start blocks on its own thread until proxy_stop. If it returns before "stop" was read, as
// on a rejected configuration, the thread prints the result and ends the process with status 1, so
// the test is not left waiting.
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
    // Any line starting with "stop" ends the wait, and so does the end of stdin.
    while (std::getline(std::cin, line) && line.rfind("stop", 0) != 0) {
    }
    // Set before proxy_stop, so the engine thread can tell a requested return from an early one.
    stopping = true;
    // The time runs from just before proxy_stop until the engine thread has joined, so it covers
    // the whole wind-down.
    auto asked = std::chrono::steady_clock::now();
    stop(runtimeId);
    engine.join();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("stopped %lld %lld\n", static_cast<long long>(result), static_cast<long long>(took.count()));
    return 0;
}

// Without a RunOnce key there is nothing to run, and the result is still "ran 0".
int logon() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        std::printf("ran 0\n");
        return 0;
    }
    // All values are collected before any is deleted, because deleting while enumerating by index
    // would shift the later values down and skip some of them.
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameLength = 256;
        wchar_t data[4096] = {};
        // One wide character is held back from the zeroed buffer, so the string stays terminated
        // even when the stored data has no terminator.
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
        // CreateProcessW may write into its command line, hence the mutable buffer. A command
        // counts as run once started, even if it outlasts the 60-second wait.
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

SOCKET connectLoopback(uint16_t port) {
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket != INVALID_SOCKET && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // 15 s.
        DWORD limit = 15000; // every receive below is bounded
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        return socket;
    }
    if (socket != INVALID_SOCKET) {
        ::closesocket(socket);
    }
    return INVALID_SOCKET;
}

// Loops over partial reads; end of stream (0), an error or the receive timeout (below 0) returns
// false.
bool receiveExactly(SOCKET socket, char* data, int size) {
    for (int done = 0; done < size;) {
        int got = ::recv(socket, data + done, size - done, 0);
        if (got <= 0) {
            return false;
        }
        done += got;
    }
    return true;
}

// The page's body through the SOCKS5 port, from this process; -1 when the fetch failed.
long long fetchThrough(uint16_t enginePort, uint16_t pagePort) {
    SOCKET socket = connectLoopback(enginePort);
    if (socket == INVALID_SOCKET) {
        return -1;
    }
    const char request[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(pagePort >> 8),
                            static_cast<char>(pagePort & 0xff)};
    // Two bytes of method reply plus a ten-byte CONNECT reply with an IPv4 bound address;
    // answer[1] is the method the engine chose.
    char answer[2 + 10];
    std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(pagePort) + "\r\nConnection: close\r\n\r\n";
    std::string response;
    if (::send(socket, request, sizeof request, 0) == sizeof request && receiveExactly(socket, answer, sizeof answer) &&
        answer[1] == 0 && ::send(socket, get.data(), static_cast<int>(get.size()), 0) == static_cast<int>(get.size())) {
        char chunk[16384];
        // Reads until the server closes, which "Connection: close" asks for, or until the receive
        // timeout.
        for (int got = 0; (got = ::recv(socket, chunk, sizeof chunk, 0)) > 0;) {
            response.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::closesocket(socket);
    // The body is everything after the first blank line: a 120-byte response whose blank line
    // starts at 100 gives 120 − 100 − 4 = 16.
    std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? -1 : static_cast<long long>(response.size() - body - 4);
}

int fetch(const char* path, uint16_t enginePort, uint16_t pagePort) {
    auto start = entry<StartFunction>("proxy_start");
    auto stop = entry<StopFunction>("proxy_stop");
    auto traffic = entry<TrafficFunction>("proxy_traffic");
    WSADATA data;
    // Winsock must be started in this process before it opens its own sockets.
    WSAStartup(MAKEWORD(2, 2), &data);
    std::string text = readFile(path);
    int64_t result = 0;
    std::thread engine([&] { result = start(runtimeId, text.c_str()); });
    bool listening = false;
    // Probes up to 600 times, 50 ms apart, about 30 seconds plus connect time, until the engine
    // accepts.
    for (int attempt = 0; attempt < 600 && !listening; ++attempt) {
        SOCKET probe = connectLoopback(enginePort);
        listening = probe != INVALID_SOCKET;
        if (listening) {
            ::closesocket(probe);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::printf("fetched %lld\n", listening ? fetchThrough(enginePort, pagePort) : -1LL);
    uint64_t received = 0;
    uint64_t sent = 0;
    // Read before proxy_stop, so the counters are those of the running engine.
    int counted = traffic(runtimeId, &received, &sent);
    std::printf("traffic %d %llu %llu\n", counted, static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(sent));
    stop(runtimeId);
    engine.join();
    std::printf("stopped %lld\n", static_cast<long long>(result));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Unbuffered, so each line reaches the reading test as soon as it is printed, including the
    // one printed just before ExitProcess.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string command = argc > 1 ? argv[1] : "";
    // A command given with the wrong number of arguments falls through to the usage line and
    // status 2.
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
    if (command == "fetch" && argc == 5) {
        // atoi does no checking: text that is not a number becomes port 0, and a value above 65535
        // is truncated by the cast.
        return fetch(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), static_cast<uint16_t>(std::atoi(argv[4])));
    }
    std::printf("usage: runner trust FILE | run FILE | repair | logon | fetch FILE ENGINE_PORT PAGE_PORT\n");
    return 2;
}
