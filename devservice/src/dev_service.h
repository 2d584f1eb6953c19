#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "service_options.h"

namespace httplib {
class Server;
}
class ServiceContext;
class UploadStore;
class UpgradeOffer;
struct RoutingFiles;

// The local stand-in of the remote service: one HTTPS server answering every API path, backed by SQLite in the data
// folder. Construct, bind, then run() on the thread that serves (it blocks until stop() is called from any thread).
class DevService {
public:
    // resourceDir holds the routing files (devservice/data); throws when the key, certificate or data are unusable.
    DevService(ServiceOptions options, const std::filesystem::path& resourceDir);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds the listening socket (port 0 picks a free one) and returns the port.
    int bind();
    void run();
    void stop();

    ServiceContext& context() { return *_context; }

private:
    void _runTestPage();

    std::unique_ptr<ServiceContext> _context;
    std::unique_ptr<UploadStore> _uploads;
    std::unique_ptr<UpgradeOffer> _upgrade;
    std::unique_ptr<RoutingFiles> _routingFiles;
    std::unique_ptr<httplib::Server> _server;
    std::unique_ptr<httplib::Server> _testPage;
};
