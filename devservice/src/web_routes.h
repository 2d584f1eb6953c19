#pragma once

#include <filesystem>
#include <string>

namespace httplib {
class Server;
}
class ServiceContext;
class UploadStore;
class UpgradeOffer;

// The plain-text routing files the client downloads at start.
struct RoutingFiles {
    std::string chinaList;
    std::string domains;
};

// Reads the China address list (a given file or the built-in one) and the domains file; throws when unreadable.
RoutingFiles loadRoutingFiles(const std::filesystem::path& resourceDir, const std::filesystem::path& chinaListFile);

// Everything that is not an API call: routing files, what-is-my-IP, the reachability probe, the web pages the
// client opens, the payment page, uploaded pictures and the installer download.
void registerWebRoutes(httplib::Server& server, ServiceContext& context, const UploadStore& uploads,
                       const UpgradeOffer& upgrade, const RoutingFiles& routingFiles);

std::string escapeHtml(const std::string& text);
