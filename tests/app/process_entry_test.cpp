// What the process entry prepares before the toolkit starts.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include <wx/log.h>

#include "app/process_entry.h"

namespace fs = std::filesystem;

TEST(ProcessEntry, WorksFromTheProgramFolderWithTheWebViewVariablesGone) {
    const char* const variables[] = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                                     "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"};
    // Set first, so that a null result below can only come from the call removing them.
    for (const char* name : variables) ::setenv(name, "from the desktop", 1);
    ::setenv("WEBVIEW2_OTHER", "kept", 1);
    // Moves away from the program's folder, or the folder check could pass without any change of
    // directory.
    ASSERT_EQ(::chdir("/"), 0);

    prepareProcess();

    // The link names the running test binary, so its own folder is the expected one.
    EXPECT_EQ(fs::current_path(), fs::read_symlink("/proc/self/exe").parent_path());
    for (const char* name : variables) EXPECT_EQ(std::getenv(name), nullptr) << name;
    // Shows that removal goes by name, not by the shared prefix.
    EXPECT_STREQ(std::getenv("WEBVIEW2_OTHER"), "kept");
    EXPECT_FALSE(wxLog::IsEnabled());
    EXPECT_EQ(wxLog::GetLogLevel(), 0);
}
