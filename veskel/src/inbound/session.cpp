/*
 * Reads a client socket's endpoints for a deferred program lookup, and closes every open session
 * when the engine stops.
 */
#include "inbound/session.h"

#include "system/program_finder.h"

namespace veskel {

using asio::ip::tcp;

ConnectionProgram programOf(const tcp::socket& client, const SessionContext& context) {
    ProgramFinder* finder = context.programs;
    if (finder == nullptr) {
        return {}; // no rule asks: not even the endpoints are read
    }
    error_code ec;
    tcp::endpoint peer = client.remote_endpoint(ec);
    tcp::endpoint local = ec ? tcp::endpoint() : client.local_endpoint(ec);
    if (ec) {
        return {};
    }
    return ConnectionProgram([finder, peer, local] { return finder->executableOf(peer, local); });
}

void SessionSet::closeAll() {
    // The map is moved out first, so a session that ends inside close() and erases itself through
    // remove() touches an empty map rather than the one being walked.
    auto sessions = std::move(_sessions);
    _sessions.clear();
    for (auto& [key, weak] : sessions) {
        if (auto session = weak.lock()) {
            session->close();
        }
    }
}

} // namespace veskel
