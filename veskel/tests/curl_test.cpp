// Fetches a page with curl through a running engine, as a browser pointed at the SOCKS5 port would.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "loopback_servers.h"

namespace veskel {
namespace {

using namespace veskel::testing;

// Runs a command and returns what it printed (stdout only) and its exit status.
std::pair<std::string, int> runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    std::array<char, 4096> chunk{};
    while (std::size_t size = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.append(chunk.data(), size);
    }
    return {output, ::pclose(pipe)};
}

TEST(Curl, fetchesAPageThroughTheEngineWithRemoteNameResolution) {
    HttpServer page(200000);
    RunningEngine engine(generalSection(true) + "[Proxy]\nDirect = direct\nBlock = reject\n\n"
                                                "[Rule]\nDOMAIN-SUFFIX, blocked.test, Block\n"
                                                "IP-CIDR, 127.0.0.0/8, Direct\nFINAL, Block\n\n");
    ASSERT_TRUE(engine.ok());
    std::string proxy = "--socks5-hostname 127.0.0.1:" + std::to_string(engine.port());
    std::string curl = "curl --silent --show-error --max-time 10 " + proxy + " ";

    // "localhost" reaches the engine as a name; it matches the IP-CIDR rule only once resolved.
    auto [body, status] = runCommand(curl + "http://localhost:" + std::to_string(page.port()) + "/index.html");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(body.size(), 200000u);
    EXPECT_EQ(body.rfind(HttpServer::bodyStart(), 0), 0u);

    auto [refused, refusedStatus] = runCommand(curl + "http://www.blocked.test/ 2>/dev/null");
    EXPECT_NE(refusedStatus, 0);
    EXPECT_TRUE(refused.empty());
}

} // namespace
} // namespace veskel
