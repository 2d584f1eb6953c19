// The owner of the client's endpoint from the system's TCP table (GetExtendedTcpTable with owner ids), then that
// process's image name (QueryFullProcessImageNameW), as UTF-8.
#include "system/process_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace veskel {

namespace {

using boost::asio::ip::tcp;

// The whole table of one address family; empty when it cannot be read. It may grow between the size query and
// the copy, so the copy is tried a few times.
std::vector<char> tcpTable(ULONG family) {
    std::vector<char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                           TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == NO_ERROR) {
            return table;
        }
        if (result != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
        table.assign(size + 16 * sizeof(MIB_TCP6ROW_OWNER_PID), '\0');
        size = static_cast<DWORD>(table.size());
    }
    return {};
}

// Ports are kept in network byte order in the low 16 bits.
DWORD portOf(const tcp::endpoint& endpoint) {
    return htons(endpoint.port());
}

DWORD ownerV4(const tcp::endpoint& client, const tcp::endpoint& server) {
    std::vector<char> bytes = tcpTable(AF_INET);
    if (bytes.empty()) {
        return 0;
    }
    auto clientAddress = client.address().to_v4().to_bytes();
    auto serverAddress = server.address().to_v4().to_bytes();
    DWORD clientWord = 0;
    DWORD serverWord = 0;
    std::memcpy(&clientWord, clientAddress.data(), sizeof clientWord);
    std::memcpy(&serverWord, serverAddress.data(), sizeof serverWord);
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (row.dwLocalAddr == clientWord && (row.dwLocalPort & 0xffff) == portOf(client) &&
            row.dwRemoteAddr == serverWord && (row.dwRemotePort & 0xffff) == portOf(server)) {
            return row.dwOwningPid;
        }
    }
    return 0;
}

DWORD ownerV6(const tcp::endpoint& client, const tcp::endpoint& server) {
    std::vector<char> bytes = tcpTable(AF_INET6);
    if (bytes.empty()) {
        return 0;
    }
    auto clientAddress = client.address().to_v6().to_bytes();
    auto serverAddress = server.address().to_v6().to_bytes();
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        if (std::memcmp(row.ucLocalAddr, clientAddress.data(), 16) == 0 &&
            (row.dwLocalPort & 0xffff) == portOf(client) &&
            std::memcmp(row.ucRemoteAddr, serverAddress.data(), 16) == 0 &&
            (row.dwRemotePort & 0xffff) == portOf(server)) {
            return row.dwOwningPid;
        }
    }
    return 0;
}

std::string utf8(const wchar_t* text, DWORD length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

std::string imageOf(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return {}; // ended, or protected
    }
    std::vector<wchar_t> path(32768);
    DWORD length = static_cast<DWORD>(path.size());
    BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &length);
    CloseHandle(process);
    return ok ? utf8(path.data(), length) : std::string();
}

} // namespace

struct ProcessLookup::State {};

ProcessLookup::ProcessLookup(SocketSource) : _state(std::make_unique<State>()) {}
ProcessLookup::~ProcessLookup() = default;

// The table names the owner outright, so the whole lookup is the first step.
ProcessLookup::FirstLook ProcessLookup::findAmongRecent(const tcp::endpoint& someClient,
                                                        const tcp::endpoint& someServer, LookupBudget& budget) {
    tcp::endpoint client = unmappedEndpoint(someClient);
    tcp::endpoint server = unmappedEndpoint(someServer);
    if (client.address().is_v4() != server.address().is_v4()) {
        return {};
    }
    // One call with nothing to cut short: its answer stands however long it took (Wine builds the table by
    // reading every process's descriptors, which can pass the budget on a busy machine).
    (void)budget;
    DWORD pid = client.address().is_v4() ? ownerV4(client, server) : ownerV6(client, server);
    if (pid == 0) {
        return {};
    }
    return {imageOf(pid), 0, {}};
}

std::string ProcessLookup::findAnywhere(const FirstLook&, LookupBudget&) {
    return {};
}

} // namespace veskel
