// GNOME's proxy settings around an engine in its own process, on a private settings backend (keyfile in a scratch
// XDG_CONFIG_HOME): ours while it runs, the user's after proxy_stop, and after a SIGKILL until proxy_repair or the
// next start puts them back; the saved settings on disk first, lost or damaged ones, and a second process.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_servers.h"
#include "socks_client.h"

namespace veskel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs the helper to completion and returns what it printed.
std::string runner(const std::string& arguments) {
    std::string command = std::string(ENGINE_RUNNER_PATH) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char chunk[4096];
    std::size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, count);
    }
    ::pclose(pipe);
    return output;
}

// The helper running an engine; `environment` overrides variables of this process for it alone.
pid_t startEngine(const fs::path& config, const std::map<std::string, std::string>& environment = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::umask(022);
        for (const auto& [name, value] : environment) {
            value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::execl(ENGINE_RUNNER_PATH, ENGINE_RUNNER_PATH, "run", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Sends `signal` and waits for the process; its exit status, or -1 when a signal ended it.
int end(pid_t pid, int signal) {
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SystemProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/veskel-system-proxy-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        ::setenv("VESKEL_SYSTEM_PROXY", "1", 1);
        if (runner("dump").find("org.gnome.system.proxy mode") == std::string::npos) {
            GTEST_SKIP() << "no org.gnome.system.proxy schema (gsettings-desktop-schemas)";
        }
        setUsersSettings();
        before = runner("dump");
        ASSERT_NE(before.find("org.gnome.system.proxy.http host = 'corp-proxy.example' (user)"), std::string::npos)
            << before;
        port = testing::unusedPort();
        config = folder / "engine.conf";
        std::ofstream(config) << "[General]\nloglevel = info\nsocks-interface = 127.0.0.1\nsocks-port = " << port
                              << "\n\n[Proxy]\nDirect = direct\n\n[Rule]\nFINAL, Direct\n\n";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The user's own settings, some keys set and others left at their defaults.
    void setUsersSettings() {
        for (const char* setting :
             {"org.gnome.system.proxy mode \"'auto'\"", "org.gnome.system.proxy ignore-hosts \"['intranet.example']\"",
              "org.gnome.system.proxy.http host \"'corp-proxy.example'\"", "org.gnome.system.proxy.http port 3128"}) {
            runner(std::string("set ") + setting);
        }
    }
    fs::path stateFile() const { return folder / "state" / "quorine" / "system-proxy.state"; }
    fs::path logonEntry() const { return folder / "config" / "autostart" / "quorine-repair.desktop"; }

    // The program the logon entry runs, read as the session reads Exec: one quoted argument, then an option-free end.
    std::string logonCommand() const {
        const std::string text = readFile(logonEntry());
        const std::size_t exec = text.find("\nExec=\"");
        if (exec == std::string::npos) {
            return {};
        }
        const std::size_t start = exec + 7;
        const std::size_t end = text.find('"', start);
        return end == std::string::npos ? std::string() : text.substr(start, end - start);
    }
    void expectNoProxy(const std::string& settings, const char* what) {
        for (const char* line :
             {"org.gnome.system.proxy mode = 'none' (default)", "org.gnome.system.proxy.http host = '' (default)",
              "org.gnome.system.proxy.http port = 8080 (default)", "org.gnome.system.proxy.socks port = 0 (default)",
              "org.gnome.system.proxy ignore-hosts = ['localhost', '127.0.0.0/8', '::1'] (default)"}) {
            EXPECT_NE(settings.find(line), std::string::npos) << what << ": " << line << "\nin\n" << settings;
        }
    }
    // Starts the engine and waits until the settings are ours.
    pid_t startedEngine(const std::map<std::string, std::string>& environment = {}) {
        pid_t engine = startEngine(config, environment);
        expectOurs(waitForOurSettings());
        return engine;
    }
    void killAndLeave(pid_t engine) {
        EXPECT_EQ(end(engine, SIGKILL), -1);
        expectOurs(runner("dump"));
        ASSERT_TRUE(fs::exists(stateFile()));
    }
    fs::path keyfile() const { return folder / "config" / "glib-2.0" / "settings" / "keyfile"; }
    std::string engineLog() const { return readFile(folder / "state" / "quorine" / "veskel.log"); }

    // Waits (bounded) until the settings name our port and the mode, which the engine writes last; returns the
    // settings then.
    std::string waitForOurSettings() {
        std::string socksPort = "org.gnome.system.proxy.socks port = " + std::to_string(port) + " (user)";
        std::string manual = "org.gnome.system.proxy mode = 'manual' (user)";
        std::string settings;
        for (int attempt = 0; attempt < 200; ++attempt) {
            settings = runner("dump");
            if (settings.find(socksPort) != std::string::npos && settings.find(manual) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(25ms);
        }
        return settings;
    }

    // Waits (bounded) until the engine log holds `text` `count` times.
    bool waitForLogged(const std::string& text, int count) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::string log = engineLog();
            int found = 0;
            for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
                ++found;
            }
            if (found >= count) {
                return true;
            }
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    void expectOurs(const std::string& settings) {
        std::string p = std::to_string(port);
        for (const std::string& line :
             {"org.gnome.system.proxy mode = 'manual' (user)"s,
              "org.gnome.system.proxy.http host = '127.0.0.1' (user)"s, "org.gnome.system.proxy.http port = " + p,
              "org.gnome.system.proxy.https host = '127.0.0.1' (user)"s, "org.gnome.system.proxy.https port = " + p,
              "org.gnome.system.proxy.socks host = '127.0.0.1' (user)"s, "org.gnome.system.proxy.socks port = " + p,
              "org.gnome.system.proxy ignore-hosts = ['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', "
              "'172.16.0.0/12', '192.168.0.0/16'"s}) {
            EXPECT_NE(settings.find(line), std::string::npos) << line << "\nin\n" << settings;
        }
    }

    fs::path folder;
    fs::path config;
    uint16_t port = 0;
    std::string before;
};

TEST_F(SystemProxyTest, SettingsAreOursWhileTheEngineRunsAndTheUsersAfterStop) {
    pid_t engine = startEngine(config);
    expectOurs(waitForOurSettings());
    EXPECT_TRUE(fs::exists(stateFile()));
    EXPECT_EQ(end(engine, SIGTERM), 0);
    EXPECT_EQ(runner("dump"), before);
    EXPECT_FALSE(fs::exists(stateFile()));
    EXPECT_NE(engineLog().find("system proxy put back"), std::string::npos) << engineLog();
}

TEST_F(SystemProxyTest, KilledEngineLeavesOurSettingsUntilRepairPutsTheUsersBack) {
    pid_t engine = startEngine(config);
    expectOurs(waitForOurSettings());
    EXPECT_EQ(end(engine, SIGKILL), -1);
    expectOurs(runner("dump"));
    ASSERT_TRUE(fs::exists(stateFile()));

    EXPECT_EQ(runner("repair"), "0\n");
    EXPECT_EQ(runner("dump"), before);
    EXPECT_FALSE(fs::exists(stateFile()));

    // A second repair has nothing to do and touches nothing.
    std::string stored = readFile(keyfile());
    EXPECT_EQ(runner("repair"), "0\n");
    EXPECT_EQ(readFile(keyfile()), stored);
    EXPECT_EQ(runner("dump"), before);
}

// After a power cut the client may never start again: the entry the engine left runs at the next logon, puts the
// user's settings back and goes; a clean stop takes the entry away itself.
TEST_F(SystemProxyTest, TheNextLogonPutsBackWhatAKilledRunLeftWithoutTheClient) {
    pid_t engine = startEngine(config);
    expectOurs(waitForOurSettings());
    ASSERT_TRUE(fs::exists(logonEntry()));
    const std::string program = logonCommand();
    EXPECT_EQ(fs::path(program).filename(), "veskel-repair") << readFile(logonEntry());
    EXPECT_EQ(end(engine, SIGKILL), -1);
    expectOurs(runner("dump"));

    // As the session runs it at logon.
    EXPECT_EQ(std::system(("'" + program + "'").c_str()), 0);
    EXPECT_EQ(runner("dump"), before);
    EXPECT_FALSE(fs::exists(stateFile()));
    EXPECT_FALSE(fs::exists(logonEntry()));

    // A clean run leaves no entry behind.
    engine = startEngine(config);
    expectOurs(waitForOurSettings());
    EXPECT_TRUE(fs::exists(logonEntry()));
    EXPECT_EQ(end(engine, SIGTERM), 0);
    EXPECT_FALSE(fs::exists(logonEntry()));
    EXPECT_EQ(runner("dump"), before);
}

TEST_F(SystemProxyTest, NextStartPutsBackWhatAKilledRunLeftBeforeSavingAgain) {
    pid_t killed = startEngine(config);
    expectOurs(waitForOurSettings());
    end(killed, SIGKILL);
    ASSERT_TRUE(fs::exists(stateFile()));

    // The settings are ours already, so the log tells when the new engine has set them.
    pid_t engine = startEngine(config);
    ASSERT_TRUE(waitForLogged("system proxy set to", 2)) << engineLog();
    expectOurs(runner("dump"));
    EXPECT_EQ(end(engine, SIGTERM), 0);
    // Had the start saved the settings the killed run left, they would be ours now.
    EXPECT_EQ(runner("dump"), before);
    EXPECT_NE(engineLog().find("left by an earlier run put back"), std::string::npos) << engineLog();
}

TEST_F(SystemProxyTest, NothingChangesWithoutTheSwitchOrWithoutTheSchema) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        const char* logged; // nullptr: nothing about the system proxy in the log
    };
    const Case cases[] = {
        {"VESKEL_SYSTEM_PROXY unset", {{"VESKEL_SYSTEM_PROXY", ""}}, nullptr},
        {"no schema",
         {{"XDG_DATA_DIRS", (folder / "nothing").string()}, {"GSETTINGS_SCHEMA_DIR", ""}},
         "system proxy not set: this desktop has no proxy settings"},
    };
    for (const Case& c : cases) {
        fs::remove(folder / "state" / "quorine" / "veskel.log");
        pid_t engine = startEngine(config, c.environment);
        testing::TestSocket probe;
        for (int attempt = 0; attempt < 200 && !probe.valid(); ++attempt) {
            std::this_thread::sleep_for(25ms);
            probe = testing::connectTcp("127.0.0.1", port);
        }
        ASSERT_TRUE(probe.valid()) << c.what << ": the engine did not listen";
        EXPECT_EQ(end(engine, SIGTERM), 0) << c.what;
        EXPECT_EQ(runner("dump"), before) << c.what;
        EXPECT_FALSE(fs::exists(stateFile())) << c.what;
        std::string log = engineLog();
        EXPECT_EQ(log.find("system proxy set"), std::string::npos) << c.what << "\n" << log;
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
        } else {
            EXPECT_EQ(log.find("system proxy"), std::string::npos) << c.what << "\n" << log;
        }
    }
}

mode_t permissions(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

// A power cut right after the settings change must find the user's settings on disk: the state file flushed, renamed
// into place and the folder flushed, all before the settings backend writes anything.
TEST_F(SystemProxyTest, SavedSettingsAreOnDiskAndPrivateBeforeTheSettingsChange) {
    fs::path record = folder / "syncs.txt";
    pid_t engine = startedEngine({{"LD_PRELOAD", FILE_SYNC_RECORDER_PATH}, {"FILE_SYNC_RECORD", record.string()}});
    EXPECT_EQ(permissions(stateFile().parent_path()), 0700u);
    EXPECT_EQ(permissions(stateFile()), 0600u);
    EXPECT_EQ(permissions(stateFile().parent_path() / "veskel.log"), 0600u);
    EXPECT_EQ(end(engine, SIGTERM), 0);

    std::vector<std::string> lines;
    std::istringstream text(readFile(record));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    auto indexOf = [&](const std::string& start, const std::string& end = "") {
        auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(start) && line.ends_with(end);
        });
        return found == lines.end() ? -1 : static_cast<int>(found - lines.begin());
    };
    std::string state = stateFile().string();
    int fileFlushed = indexOf("fsync ", " " + state + ".partial");
    int renamed = indexOf("rename " + state + ".partial ", " " + state);
    int folderFlushed = indexOf("fsync ", " " + stateFile().parent_path().string());
    int settingsChanged = indexOf("rename ", " " + keyfile().string()); // GLib writes a temporary file and renames it
    std::string all = readFile(record);
    ASSERT_GE(settingsChanged, 0) << "the settings backend's write was not seen:\n" << all;
    EXPECT_GE(fileFlushed, 0) << all;
    EXPECT_LT(fileFlushed, renamed) << all;
    EXPECT_LT(renamed, folderFlushed) << all;
    EXPECT_LT(folderFlushed, settingsChanged) << all;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

// A state file that cannot put back every setting the engine changed: what a power cut before the state was on
// disk, an older or damaged file, a planted link or someone else's file leaves. It is removed (else every later
// start refuses to set the proxy), and as the settings are ours no proxy beats a proxy that is gone.
TEST_F(SystemProxyTest, AStateThatCannotBePutBackIsRemovedAndOurSettingsResetToNoProxy) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path& file, const std::string& saved)> plant; // false: cannot here
    };
    auto writing = [](std::function<std::string(const std::string&)> content) {
        return [content](const fs::path& file, const std::string& saved) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << content(saved);
            return true;
        };
    };
    const std::string header = "veskel system proxy state 1\n";
    const Case cases[] = {
        {"empty", writing([](const std::string&) { return ""s; })},
        {"an unknown escape",
         writing([&](const std::string&) { return header + "org.gnome.system.proxy mode\t\\q\n"; })},
        {"the header alone", writing([&](const std::string&) { return header; })},
        {"an unknown key",
         writing([](const std::string& saved) { return saved + "org.gnome.system.proxy.ftp host\tuser 'x'\n"; })},
        {"a key missing",
         writing([](const std::string& saved) { return saved.substr(0, saved.rfind('\n', saved.size() - 2) + 1); })},
        {"a key twice",
         writing([](const std::string& saved) { return saved + "org.gnome.system.proxy mode\tdefault\n"; })},
        {"a value that does not parse",
         writing([](const std::string& saved) { return replaced(saved, "\tuser 'auto'", "\tuser 'auto"); })},
        {"cut short", writing([](const std::string& saved) { return saved.substr(0, saved.size() - 1); })},
        {"a link to a good state",
         [](const fs::path& file, const std::string& saved) {
             std::ofstream(file.parent_path() / "elsewhere", std::ios::binary) << saved;
             fs::remove(file);
             fs::create_symlink("elsewhere", file);
             return true;
         }},
        {"another user's",
         [](const fs::path& file, const std::string&) {
             return ::chown(file.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        fs::remove(stateFile()); // each case on its own, whatever the one before left
        setUsersSettings();
        killAndLeave(startedEngine());
        const std::string saved = readFile(stateFile());
        ASSERT_NE(saved.find("\tuser 'auto'\n"), std::string::npos) << saved;
        if (!c.plant(stateFile(), saved)) {
            std::cout << "not checked here: " << c.what << "\n"; // changing a file's owner needs root
            fs::remove(stateFile());
            continue;
        }
        EXPECT_EQ(runner("repair"), "0\n") << c.what;
        expectNoProxy(runner("dump"), c.what);
        EXPECT_FALSE(fs::exists(fs::symlink_status(stateFile()))) << c.what;
        EXPECT_NE(engineLog().find("reset to no proxy"), std::string::npos) << c.what << "\n" << engineLog();
        fs::remove(stateFile().parent_path() / "veskel.log");
    }
    EXPECT_EQ(readFile(stateFile().parent_path() / "elsewhere").find("veskel system proxy state 1\n"), 0u);
}

// The same at a clean stop: the engine puts back nothing it cannot and leaves no proxy and nothing to repair.
TEST_F(SystemProxyTest, AStateDamagedWhileTheEngineRunsLeavesNoProxyAtStop) {
    pid_t engine = startedEngine();
    std::ofstream(stateFile(), std::ios::binary | std::ios::trunc) << "veskel system proxy state 1\n";
    EXPECT_EQ(end(engine, SIGTERM), 0);
    expectNoProxy(runner("dump"), "after the stop");
    EXPECT_FALSE(fs::exists(stateFile()));
    EXPECT_FALSE(fs::exists(logonEntry()));
    EXPECT_NE(engineLog().find("reset to no proxy"), std::string::npos) << engineLog();
}

// A state file lost altogether leaves our settings behind; a later run must not save them as the user's.
TEST_F(SystemProxyTest, OurOwnSettingsAreNeverSavedAsTheUsers) {
    killAndLeave(startedEngine());
    fs::remove(stateFile());
    pid_t engine = startEngine(config);
    EXPECT_TRUE(waitForLogged("system proxy set to", 2)) << engineLog();
    EXPECT_EQ(end(engine, SIGTERM), 0);
    expectNoProxy(runner("dump"), "after the clean run");
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(SystemProxyTest, AnotherProcessNeitherRepairsNorTakesTheSettingsOfARunningEngine) {
    pid_t engine = startedEngine();
    std::string state = readFile(stateFile());

    // The client's start-up repair in a second instance, and a second engine.
    EXPECT_EQ(runner("repair"), "0\n");
    expectOurs(runner("dump"));
    EXPECT_EQ(readFile(stateFile()), state);
    uint16_t firstPort = port;
    port = testing::unusedPort();
    fs::path secondConfig = folder / "second.conf";
    std::ofstream(secondConfig) << "[General]\nsocks-interface = 127.0.0.1\nsocks-port = " << port
                                << "\n\n[Proxy]\nDirect = direct\n\n[Rule]\nFINAL, Direct\n\n";
    pid_t second = startEngine(secondConfig);
    EXPECT_TRUE(waitForLogged("system proxy not set: an engine of another process holds", 1)) << engineLog();
    EXPECT_EQ(end(second, SIGTERM), 0);
    port = firstPort;
    expectOurs(runner("dump"));
    EXPECT_EQ(readFile(stateFile()), state);

    EXPECT_EQ(end(engine, SIGTERM), 0);
    EXPECT_EQ(runner("dump"), before);
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(SystemProxyTest, WithoutAHomeNothingIsSavedInASharedFolder) {
    fs::path tmp = folder / "tmp";
    fs::create_directories(tmp);
    pid_t engine = startEngine(config, {{"XDG_STATE_HOME", ""}, {"HOME", ""}, {"TMPDIR", tmp.string()}});
    testing::TestSocket probe;
    for (int attempt = 0; attempt < 200 && !probe.valid(); ++attempt) {
        std::this_thread::sleep_for(25ms);
        probe = testing::connectTcp("127.0.0.1", port);
    }
    EXPECT_TRUE(probe.valid()) << "the engine did not listen";
    std::this_thread::sleep_for(200ms); // the settings would have changed by now
    EXPECT_EQ(runner("dump"), before);
    EXPECT_EQ(end(engine, SIGTERM), 0);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the engine wrote into the shared temporary folder";
}

} // namespace
} // namespace veskel
