// Rules by program against Debian's trojan: copies of curl under different paths and names fetch pages through
// the engine; the copy a rule names goes straight to the page server, the others through trojan, whose log shows
// every target it was asked for.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "loopback_servers.h"
#include "peer_servers.h"

namespace veskel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t pageSize = 32 * 1024;

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A copy of /usr/bin/curl at `path`, so that the system sees a program of that path and name.
bool copyCurl(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::error_code ec;
    fs::copy_file("/usr/bin/curl", path, fs::copy_options::overwrite_existing, ec);
    return !ec && ::chmod(path.c_str(), 0755) == 0;
}

// Quotes a path for the shell.
std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (char c : path.string()) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

// Runs `curl` (a copy) through the engine's SOCKS5 port; returns the page, empty on failure.
std::string fetchWith(const fs::path& curl, uint16_t enginePort, uint16_t pagePort) {
    std::string command = quoted(curl) + " --silent --max-time 15 --socks5 127.0.0.1:" + std::to_string(enginePort) +
                          " http://127.0.0.1:" + std::to_string(pagePort) + "/index.html";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    char chunk[16384];
    std::size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, count);
    }
    return ::pclose(pipe) == 0 ? output : std::string();
}

// The text's own escapes for a value: a comma in a folder name must not end the rule's value.
std::string escaped(const std::string& value) {
    std::string text;
    for (char c : value) {
        if (c == '\\' || c == ',' || c == '=') {
            text += '\\';
        }
        text += c;
    }
    return text;
}

class ProgramRulePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers = std::make_unique<PeerEnvironment>();
        std::string failure = peers->start("program-rule-peer", pageSize);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    static void TearDownTestSuite() { peers.reset(); }
    void SetUp() override {
        if (!peers->running()) {
            GTEST_SKIP() << "peers not running";
        }
    }

    // Whether trojan was asked to connect to the page server on `port` since its log had `from` bytes.
    static bool trojanCarried(uint16_t port, std::size_t from) {
        std::string log = readFile(peers->folder / "trojan-server.log");
        std::string asked = "requested connection to 127.0.0.1:" + std::to_string(port);
        return log.size() > from && log.find(asked, from) != std::string::npos;
    }

    static std::unique_ptr<PeerEnvironment> peers;
};

std::unique_ptr<PeerEnvironment> ProgramRulePeerTest::peers;

TEST_F(ProgramRulePeerTest, TheProgramARuleNamesGoesDirectAndTheOthersThroughTrojan) {
    fs::path folder = peers->folder / "programs";
    fs::path first = folder / "a" / "curl";
    fs::path second = folder / "b" / "curl";
    fs::path renamed = folder / "c" / "curl-direct";
    fs::path commaFolder = folder / "d,e=f" / "curl";
    for (const fs::path& copy : {first, second, renamed, commaFolder}) {
        ASSERT_TRUE(copyCurl(copy)) << copy;
    }
    struct Case {
        const char* what;
        std::string rule;
        fs::path excluded;
        fs::path other;
    };
    const Case cases[] = {
        {"by path", "PROCESS-PATH, " + escaped(first.string()) + ", Direct", first, second},
        {"by name", "PROCESS-NAME, curl-direct, Direct", renamed, second},
        {"by a path holding the text's separators", "PROCESS-PATH, " + escaped(commaFolder.string()) + ", Direct",
         commaFolder, first},
    };
    std::string proxies = "[Proxy]\nTrojan = trojan, 127.0.0.1, " + std::to_string(peers->trojanGfw.port) +
                          ", password = " + peerPassword + ", sni = " + peerServerName +
                          ", tls-insecure = false\nDirect = direct\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One page server for each copy, so trojan's log tells whose page it carried.
        HttpServer excludedPage(pageSize);
        HttpServer otherPage(pageSize);
        RunningEngine engine(generalSection() + proxies + "[Rule]\n" + c.rule + "\nFINAL, Trojan\n\n");
        ASSERT_TRUE(engine.ok());
        std::size_t logStart = readFile(peers->folder / "trojan-server.log").size();

        std::string excluded = fetchWith(c.excluded, engine.port(), excludedPage.port());
        std::string other = fetchWith(c.other, engine.port(), otherPage.port());
        EXPECT_EQ(excluded.size(), pageSize);
        EXPECT_TRUE(excluded.starts_with(HttpServer::bodyStart()));
        EXPECT_EQ(other.size(), pageSize);
        EXPECT_TRUE(other.starts_with(HttpServer::bodyStart()));
        engine.stop();
        EXPECT_FALSE(trojanCarried(excludedPage.port(), logStart)) << "the excluded program went through trojan";
        EXPECT_TRUE(trojanCarried(otherPage.port(), logStart)) << "the other program did not go through trojan";
    }
}

} // namespace
} // namespace veskel::testing
