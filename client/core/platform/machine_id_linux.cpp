/*
 * Reads the Linux machine id from the first of two files that yields a word. Reads the host name,
 * made canonical through the resolver when it can be.
 */
#include "machine_id.h"

#include <fstream>

#include <netdb.h>
#include <unistd.h>

namespace platform {

std::string machineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string id;
        if (file >> id && !id.empty()) {
            return id;
        }
    }
    return {};
}

std::string deviceName() {
    char host[256] = {};
    // One byte is held back, so the zeroed buffer stays terminated even when the name is cut
    // short.
    if (gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* info = nullptr;
    std::string name = host;
    // When resolution fails or gives no canonical name, the plain host name is returned.
    if (getaddrinfo(host, nullptr, &hints, &info) == 0) {
        if (info != nullptr && info->ai_canonname != nullptr) {
            name = info->ai_canonname;
        }
        freeaddrinfo(info);
    }
    return name;
}

} // namespace platform
