// Autostart through $XDG_CONFIG_HOME/autostart/tessaly.desktop.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <glib.h>

#include "platform/autostart.h"

namespace fs = std::filesystem;

namespace {

// Reads the environment at each call and needs XDG_CONFIG_HOME to be set, since a path cannot be
// built from a null pointer. The last test unsets it and therefore spells out its own paths.
fs::path entry() { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "tessaly.desktop"; }

// The link leads to the running test binary, so "this executable" in these tests is the test
// program itself.
fs::path self() { return fs::read_symlink("/proc/self/exe"); }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever entry is there. The folder comes first because a stream does not create it,
// and the temporary stream closes at the end of its statement, so the text is written before the
// caller goes on.
void writeEntry(const std::string& text) {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry(), std::ios::binary) << text;
}

// A key of the entry's group as a desktop entry reader gets it: a string with
// the format's escapes undone; nullopt when absent.
std::optional<std::string> entryString(const std::string& text, const char* key) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::string> found;
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        // GLib hands back a newly allocated string, or null for a missing key, so it is copied
        // before being freed; g_free accepts null.
        gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
        if (value != nullptr) found = value;
        g_free(value);
    }
    g_key_file_free(file);
    return found;
}

}  // namespace

TEST(AutoStart, OnOffRoundTrip) {
    EXPECT_EQ(autoStartEntryPath(), entry());
    EXPECT_FALSE(isAutoStartEnabled());

    setAutoStart(true);
    ASSERT_TRUE(fs::exists(entry()));
    const std::string text = slurp(entry());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    // The leading line break ties the match to a whole key: without it, the "TryExec=" line would
    // match a search for "Exec=" too. The trailing one rules out extra arguments.
    EXPECT_NE(text.find("\nExec=" + self().string() + "\n"), std::string::npos) << text;
    // Passed over once the program is gone; shown with the program's icon.
    EXPECT_NE(text.find("\nTryExec=" + self().string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=norvane\n"), std::string::npos) << text;
    EXPECT_EQ(entryString(text, "Name"), "Norvane");
    EXPECT_TRUE(isAutoStartEnabled());

    setAutoStart(true);  // replacing is fine
    EXPECT_TRUE(isAutoStartEnabled());

    setAutoStart(false);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(isAutoStartEnabled());
}

TEST(AutoStart, SwitchingOffWhenAbsentChangesNothing) {
    setAutoStart(false);
    EXPECT_FALSE(fs::exists(entry()));
    // The folder must not appear either, so this test needs a config folder in which nothing has
    // created autostart yet.
    EXPECT_FALSE(fs::exists(entry().parent_path()));
    EXPECT_FALSE(isAutoStartEnabled());
}

TEST(AutoStart, EntriesThatDoNotStartThisExecutable) {
    std::string upper = self().string();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string exec = "Exec=" + self().string() + "\n";
    // Enabled means that Exec in the "Desktop Entry" group is exactly this path and Hidden is not
    // true; an argument, another case or another group is enough to fail.
    const struct {
        const char* what;
        std::string text;
        bool enabled;
    } cases[] = {
        {"this executable", "[Desktop Entry]\n" + exec, true},
        {"as written before, without TryExec and Icon",
         "[Desktop Entry]\nType=Application\nName=Norvane\n" + exec +
             "Terminal=false\nX-GNOME-Autostart-enabled=true\n",
         true},
        {"blanks around the equals sign", "[Desktop Entry]\nExec = " + self().string() + "\n", true},
        {"another copy", "[Desktop Entry]\nExec=/opt/other/norvane\n", false},
        {"other letter case", "[Desktop Entry]\nExec=" + upper + "\n", false},
        {"with an argument", "[Desktop Entry]\nExec=" + self().string() + " --x\n", false},
        {"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", false},
        {"hidden=false", "[Desktop Entry]\n" + exec + "Hidden=false\n", true},
        {"Exec in another group", "[Desktop Entry]\nName=x\n[Desktop Action a]\n" + exec, false},
        {"no group", exec, false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        writeEntry(c.text);
        EXPECT_EQ(isAutoStartEnabled(), c.enabled) << c.what;
    }
}

TEST(AutoStart, ExecValueQuotesAndEscapes) {
    // Two layers of escaping add up. For /opt/$x/norvane the quoted argument needs \$, and the
    // string format then doubles that backslash, giving "/opt/\\$x/norvane" in the file. A
    // backslash in the path thus becomes four, while "%" is doubled without needing quotes.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/norvane", "/usr/bin/norvane"},       {"/opt/My App/norvane", "\"/opt/My App/norvane\""},
        {"/opt/100%/norvane", "/opt/100%%/norvane"},    {"/opt/a\"b/norvane", "\"/opt/a\\\\\"b/norvane\""},
        {"/opt/$x/norvane", "\"/opt/\\\\$x/norvane\""}, {"/opt/a\\b/norvane", "\"/opt/a\\\\\\\\b/norvane\""},
        {"/opt/it's/norvane", "\"/opt/it's/norvane\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopExecValue(c.path), c.exec) << c.path;
        // The whole entry: the same Exec, and TryExec naming the same program
        // with no quoting and no doubled "%".
        const std::string text = autoStartEntryText(c.path);
        EXPECT_NE(text.find("\nExec=" + std::string(c.exec) + "\n"), std::string::npos) << text;
        EXPECT_EQ(entryString(text, "TryExec"), c.path) << text;
        EXPECT_EQ(entryString(text, "Icon"), "norvane") << text;
    }
    // The format's string escapes apply to TryExec: a leading blank, a line break.
    for (const std::string path : {" /opt/norvane", "/opt/a\nb/norvane", "/opt/tab\there/norvane"}) {
        // Written raw, the leading blank would be dropped on reading and the line break would cut
        // the value at "/opt/a", so getting the same path back proves the escaping.
        const std::string text = autoStartEntryText(path);
        EXPECT_EQ(entryString(text, "TryExec"), path) << text;
        EXPECT_EQ(entryString(text, "Icon"), "norvane") << text;
    }
}

TEST(AutoStart, NothingIsTouchedWhenTheConfigFolderIsUnknown) {
    // An entry in the working folder, where a relative path would lead.
    const fs::path work = fs::path(std::getenv("HOME")) / "work";
    fs::create_directories(work / "autostart");
    fs::create_directories(work / ".config" / "autostart");
    // Both strays name this executable, so a lookup relative to the working folder would find
    // autostart enabled.
    for (const fs::path& stray : {work / "autostart" / "tessaly.desktop", work / ".config/autostart/tessaly.desktop"})
        std::ofstream(stray) << "[Desktop Entry]\nExec=" << self().string() << "\n";
    // The working folder and the environment are not restored, so tests run later in the same
    // process would see the changes.
    ASSERT_EQ(::chdir(work.c_str()), 0);
    // Read once per process: set before the first lookup.
    ::setenv("HOME", "", 1);
    ::unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(autoStartEntryPath(), fs::path());
    EXPECT_FALSE(isAutoStartEnabled());
    // With a relative path this would delete a stray, which the next two checks would notice.
    setAutoStart(false);
    EXPECT_TRUE(fs::exists(work / "autostart" / "tessaly.desktop"));
    EXPECT_TRUE(fs::exists(work / ".config/autostart/tessaly.desktop"));
    // Clears the strays so that the final check sees anything that switching on creates in the
    // working folder.
    fs::remove_all(work / "autostart");
    fs::remove_all(work / ".config");
    setAutoStart(true);
    EXPECT_TRUE(fs::is_empty(work));
}
