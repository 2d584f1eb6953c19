// The logon repair entries' texts read back as their readers read them: the desktop entry by GLib (GKeyFile, then
// the Exec line split into arguments as GNOME's session does); the rundll32 command for its exact text.
#include "system/logon_repair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glib.h>

namespace veskel {
namespace {

// What a desktop reader takes from one entry text: its "Desktop Entry" keys in file order, and the
// Exec value split into arguments.
struct Entry {
    std::vector<std::string> keys;
    std::vector<std::string> arguments; // of Exec, field codes expanded
};

// As GDesktopAppInfo reads it; "%%" is the only field code the entry writes.
Entry readEntry(const std::string& text) {
    Entry entry;
    // The key file is freed on every return, including the early one after a failed load.
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    // Text that does not parse gives an Entry with no keys and no arguments, so the test's
    // comparisons fail instead of passing.
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        return entry;
    }
    // The loop checks the array itself for null as well as its terminator, so a missing group adds
    // no keys.
    gchar** keys = g_key_file_get_keys(file.get(), "Desktop Entry", nullptr, nullptr);
    for (gchar** key = keys; key != nullptr && *key != nullptr; ++key) {
        entry.keys.emplace_back(*key);
    }
    g_strfreev(keys);
    gchar* exec = g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    // On a parse failure argv stays null and no arguments are added; g_strfreev accepts null.
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
        for (gchar** argument = argv; *argument != nullptr; ++argument) {
            std::string expanded = *argument;
            // Each "%%" loses one '%'. The search resumes after the '%' that is kept, so "a%%%%b"
            // becomes "a%%b", not "a%b".
            for (std::size_t at = expanded.find("%%"); at != std::string::npos; at = expanded.find("%%", at + 1)) {
                expanded.erase(at, 1);
            }
            entry.arguments.push_back(expanded);
        }
    }
    g_strfreev(argv);
    g_free(exec);
    return entry;
}

// Newlines, quotes, backslashes, '$', '`' and '%' in the path must neither add or reorder keys nor
// split or change the single Exec argument.
TEST(LogonRepairEntry, runsExactlyTheProgramWhateverItsPathHolds) {
    const std::vector<std::string> keys = {"Type",     "Name",      "Exec",
                                           "Terminal", "NoDisplay", "X-GNOME-Autostart-enabled"};
    for (const std::string folder : {
             "/opt/quorine", "/home/u/My Apps/quorine", "/home/u/a\"b`c$d\\e%f%%g'h/quorine",
             "/home/u/x\nExec=sh -c 'touch /tmp/owned'\n#", "/home/u/x\rExec=evil\r", "/home/u/tab\there",
             "/home/u/\\n is no line break",
             "/home/u/\xd0\xbf\xd1\x80\xd0\xbe\xd0\xba\xd1\x81\xd0\xb8", // UTF-8
         }) {
        const std::string program = folder + "/veskel-repair";
        const Entry entry = readEntry(logonRepairDesktopEntry(program));
        EXPECT_EQ(entry.keys, keys) << program;
        EXPECT_EQ(entry.arguments, std::vector<std::string>{program}) << program;
    }
}

// BEL, ESC and DEL have no escape in the entry, so the function must return an empty string.
TEST(LogonRepairEntry, refusesAPathWithAControlCharacterItCannotEscape) {
    for (const std::string folder : {"/home/u/bell\a", "/home/u/escape\x1b[0m", "/home/u/del\x7f"}) {
        EXPECT_EQ(logonRepairDesktopEntry(folder + "/veskel-repair"), "") << folder;
    }
}

TEST(LogonRepairCommand, quotesThePathsOrRefusesThoseNoQuotesCanCarry) {
    struct Case {
        std::wstring library;
        std::wstring command; // empty: refused
    };
    const std::wstring system = L"C:\\Windows\\system32";
    // Spaces, parentheses, '&', ';' and '%' pass inside the quotes unchanged, while a comma, a
    // double quote or a line break in the library path is refused.
    const Case cases[] = {
        {L"C:\\Program Files\\Quorine\\veskel.dll",
         L"\"C:\\Windows\\system32\\rundll32.exe\" \"C:\\Program Files\\Quorine\\veskel.dll\",proxy_repair_at_logon"},
        {L"C:\\Apps (x86)\\Q & A; 100%\\veskel.dll",
         L"\"C:\\Windows\\system32\\rundll32.exe\" \"C:\\Apps (x86)\\Q & A; 100%\\veskel.dll\",proxy_repair_at_logon"},
        {L"C:\\Tool, Inc\\veskel.dll", L""},
        {L"C:\\a\" \"C:\\evil.dll\\veskel.dll", L""},
        {L"C:\\line\nbreak\\veskel.dll", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logonRepairCommand(system, c.library), c.command);
    }
    // A double quote in the system folder is refused too.
    EXPECT_EQ(logonRepairCommand(L"C:\\Win\"dows", cases[0].library), L"");
}

} // namespace
} // namespace veskel
