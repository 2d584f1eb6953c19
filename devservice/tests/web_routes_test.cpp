/*
 * Starts a real devservice over HTTPS for each test and checks its plain routes. These are the
 * China address list and the domains file, the caller-address answer, and the probe page. The
 * tests also check escaping on the invite page and 404 answers for unknown pages and files.
 */
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "running_service.h"

namespace {

// Keeps empty pieces and always returns at least one: "a;;b" gives {"a", "", "b"}, and "" gives
// {""}.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

TEST(RoutingFilesTest, ChinaListAndDomainsFile) {
    RunningService service;
    const auto list = service.get("/files/ipcn.txt");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    // Longer than 1000 characters, or the client keeps its stored list.
    EXPECT_GT(list->body.size(), 1000u);
    // The list is semicolon-separated CIDR blocks; every block needs a slash, and the loop
    // requires all IPv4 blocks before the first IPv6 one.
    const auto blocks = split(list->body, ';');
    EXPECT_EQ(blocks.front(), "1.0.1.0/24");
    bool seenIpv6 = false;
    for (const auto& block : blocks) {
        ASSERT_NE(block.find('/'), std::string::npos) << block;
        const bool ipv6 = block.find(':') != std::string::npos;
        EXPECT_FALSE(seenIpv6 && !ipv6) << "IPv4 block after the IPv6 ones: " << block;
        seenIpv6 = seenIpv6 || ipv6;
    }
    EXPECT_TRUE(seenIpv6);

    const auto domains = service.get("/files/domains.txt");
    ASSERT_TRUE(domains);
    // The domains file must hold exactly four pipe-separated sections, each non-empty and free of
    // line breaks.
    const auto sections = split(domains->body, '|');
    ASSERT_EQ(sections.size(), 4u);
    for (const auto& section : sections) {
        EXPECT_FALSE(section.empty());
        EXPECT_EQ(section.find('\n'), std::string::npos);
    }
}

TEST(RoutingFilesTest, ChinaListFromAGivenFile) {
    // The process id in the name keeps test processes that run at once from writing the same file.
    const auto file = std::filesystem::temp_directory_path() / ("ipcn-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file) << "1.2.3.0/24;5.6.0.0/16\n";
    ServiceOptions options;
    options.chinaListFile = file;
    RunningService service(options);
    // The given file ends in a newline, but the served list must not.
    EXPECT_EQ(service.get("/files/ipcn.txt")->body, "1.2.3.0/24;5.6.0.0/16");
    std::filesystem::remove(file);
}

TEST(MyIpTest, AnswersTheCallerOrTheConfiguredAddress) {
    struct Case {
        std::string configured;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "127.0.0.1"},
        {chinaCallerAddress, "1.0.1.7"},
        {abroadCallerAddress, "203.0.113.7"},
    };
    // Each case starts its own service because the address option is fixed when the service is
    // built; an empty option answers with the caller's loopback address.
    for (const auto& item : cases) {
        ServiceOptions options;
        options.myIp = item.configured;
        RunningService service(options);
        // /myip/1 ends the address with a newline; /myip/2 sends it bare.
        EXPECT_EQ(service.get("/myip/1")->body, item.expected + "\n");
        EXPECT_EQ(service.get("/myip/2")->body, item.expected);
    }
}

TEST(ProbeTest, ReachabilityProbeIsAnHtmlPage) {
    RunningService service;
    const auto probe = service.get("/probe");
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->body.find("html"), std::string::npos);
}

TEST(WebPagesTest, InvitePageEscapesItsCode) {
    RunningService service;
    // The code travels as a query parameter, and the page must show it only in escaped form.
    const auto page = service.get("/pages/invite.html", {{"code", "<script>alert(1)</script>"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_NE(page->body.find("&lt;script&gt;"), std::string::npos);
}

TEST(WebPagesTest, UnknownPagesAndFilesAreNotFound) {
    RunningService service;
    // Each path must answer 404, including one that climbs out of the uploads folder toward the
    // service's database file.
    for (const std::string path : {"/pages/nothing.html", "/pay/00000000000000000000000000000000",
                                   "/uploads/00000000000000000000000000000000.png", "/downloads/Quorine-Setup-1.0.exe",
                                   "/uploads/../devservice.sqlite3", "/no/such/path"}) {
        const auto result = service.get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
    }
}

} // namespace
