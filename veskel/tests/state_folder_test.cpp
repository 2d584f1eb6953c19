// The engine's own folder (log, saved proxy settings): private to the user, and never a shared temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/logger.h"
#include "system/system_proxy.h"

namespace veskel {
namespace {

namespace fs = std::filesystem;

// Mode bits of the path itself, since lstat does not follow a link. A missing path gives 0, which
// differs from every mode the tests expect.
mode_t permissions(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

class StateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so pattern then holds the created folder's path.
        char pattern[] = "/tmp/veskel-state-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
        // Under 022 a new folder would be 0755 and a new file 0644 by default, so seeing 0700 and
        // 0600 shows the engine sets those modes itself.
        previousMask = ::umask(022); // what most sessions have: new files readable by everyone
        // Each variable is saved before being changed. nullopt records "was unset", so TearDown
        // unsets it instead of setting it to an empty value.
        for (const char* name : {"XDG_STATE_HOME", "HOME", "TMPDIR"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
        fs::create_directories(scratch / "tmp");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
        ::umask(previousMask);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    fs::path scratch;
    mode_t previousMask = 022;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(StateFolderTest, FolderAndLogAreTheUsersAlone) {
    struct Case {
        const char* what;
        bool existedOpen; // an earlier version left the folder and log readable by everyone
    };
    // Both cases share one fixture but use separate state homes below the scratch folder, so the
    // second case never sees the first case's files.
    for (const Case& c : {Case{"new", false}, Case{"left open by an earlier version", true}}) {
        fs::path stateHome = scratch / c.what;
        ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        // A folder and log already open to everyone must be tightened, not only newly created
        // ones.
        if (c.existedOpen) {
            fs::create_directories(stateHome / "quorine");
            ::chmod((stateHome / "quorine").c_str(), 0755);
            std::ofstream(stateHome / "quorine" / "veskel.log") << "earlier line\n";
            ::chmod((stateHome / "quorine" / "veskel.log").c_str(), 0644);
        }
        fs::path log = defaultLogPath();
        ASSERT_EQ(log, stateHome / "quorine" / "veskel.log") << c.what;
        EXPECT_EQ(permissions(log.parent_path()), 0700u) << c.what;
        {
            // The logger is destroyed at the end of this block, so the log's mode is checked after
            // the file has been written and closed.
            Logger logger(log);
            logger.info("a line");
        }
        EXPECT_EQ(permissions(log), 0600u) << c.what;
        EXPECT_EQ(systemProxyStatePath(), stateHome / "quorine" / "system-proxy.state") << c.what;
    }
}

// With neither XDG_STATE_HOME nor HOME set, every path is empty instead of a fallback.
TEST_F(StateFolderTest, WithoutAHomeThereIsNoFolderRatherThanASharedOne) {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(engineStateFolder(), fs::path());
    EXPECT_EQ(defaultLogPath(), fs::path());
    EXPECT_EQ(systemProxyStatePath(), fs::path());
    // Logging to the empty path must create nothing: the redirected TMPDIR has to stay empty.
    Logger(defaultLogPath()).error("goes nowhere");
    EXPECT_FALSE(fs::exists(scratch / "tmp" / "quorine"));
    EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
}

TEST_F(StateFolderTest, AFolderThatIsALinkIsRefused) {
    fs::create_directories(scratch / "elsewhere");
    fs::create_directories(scratch / "state");
    // The engine folder's own location is a symlink to another folder, and this must give an empty
    // path rather than be followed.
    fs::create_directory_symlink(scratch / "elsewhere", scratch / "state" / "quorine");
    ::setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
    EXPECT_EQ(engineStateFolder(), fs::path());
    EXPECT_EQ(defaultLogPath(), fs::path());
}

} // namespace
} // namespace veskel
