// The platform text, the device name and the system folders.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/user_folders.h"
#include "platform/system_info.h"
#include "platform/system_paths.h"

namespace fs = std::filesystem;

namespace {

TEST(SystemInfo, PlatformTextFromKernelRelease) {
    // Up to three leading numbers are taken, and reading stops at the first thing that does not
    // fit. "6.8-rc1" ends at the hyphen and its third number becomes 0; a fourth number is
    // dropped, and "06.01.007" loses its leading zeros.
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "linux_6.1.0"}, {"5.15.146.1-microsoft-standard-WSL2", "linux_5.15.146"},
        {"6.8-rc1", "linux_6.8.0"},        {"4.19.0", "linux_4.19.0"},
        {"06.01.007", "linux_6.1.7"},      {"", "linux_0.0.0"},
        {"unknown", "linux_0.0.0"},
    };
    for (const auto& [release, text] : cases) EXPECT_EQ(platformNameFor(release), text) << release;

    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    EXPECT_EQ(platformName(), platformNameFor(info.release));
    // A second call must give the same text as the first.
    EXPECT_EQ(platformName(), platformName());
}

TEST(SystemInfo, DeviceNameIsStable) {
    const std::string name = deviceName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(deviceName(), name);
}

TEST(SystemInfo, DeviceNameIsTheNodeNameWithoutDomain) {
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    std::string node = info.nodename;
    // Without a dot, find gives npos and substr keeps the whole name; "box.lan" becomes "box".
    node = node.substr(0, node.find('.'));
    // An empty node name falls back to the platform text, so the device name is not left empty.
    EXPECT_EQ(deviceName(), node.empty() ? platformName() : node);
}

TEST(SystemPaths, ExecutableAndItsFolder) {
    const fs::path exe = exePath();
    EXPECT_TRUE(exe.is_absolute());
    // Tied to the name of this test program; renaming the build target means changing it here.
    EXPECT_EQ(exe.filename(), "base_unit_tests");
    const std::string folder = exeFolder().string();
    ASSERT_FALSE(folder.empty());
    // The folder ends in a slash, so a file name can be appended directly.
    EXPECT_EQ(folder.back(), '/');
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(exe.string().rfind(folder, 0), 0u);
}

// GLib reads the folders once per process, and each case runs in a process
// of its own: a case sets up its files and variables before the first lookup.
TEST(UserFolders, HomeAndXdgBaseFolders) {
    // This case expects HOME and the three XDG variables to be set already; a null pointer from
    // getenv cannot become a path.
    const fs::path home = std::getenv("HOME");
    EXPECT_EQ(profilePath(), home);
    EXPECT_EQ(xdgConfigHome(), fs::path(std::getenv("XDG_CONFIG_HOME")));
    EXPECT_EQ(xdgDataHome(), fs::path(std::getenv("XDG_DATA_HOME")));
    EXPECT_EQ(xdgCacheHome(), fs::path(std::getenv("XDG_CACHE_HOME")));
}

TEST(UserFolders, XdgBaseFoldersThatAreNotAbsoluteFallBackToTheHomeFolder) {
    const fs::path home = std::getenv("HOME");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("XDG_DATA_HOME", "", 1);
    ::unsetenv("XDG_CACHE_HOME");
    // One variable each for the relative, the empty and the unset case; all three count as not
    // given.
    EXPECT_EQ(xdgConfigHome(), home / ".config");
    EXPECT_EQ(xdgDataHome(), home / ".local/share");
    EXPECT_EQ(xdgCacheHome(), home / ".cache");
}

TEST(UserFolders, UserDirsWithoutTheXdgFile) {
    const fs::path home = std::getenv("HOME");
    EXPECT_EQ(documentsPath(), home / "Documents") << "no user-dirs.dirs";
    EXPECT_EQ(desktopPath(), home / "Desktop");
    EXPECT_EQ(xdgUserDir("DESKTOP"), home / "Desktop");
    // Unlike the desktop and the documents folder, a download folder that is not configured has no
    // fallback and comes back as an empty path.
    EXPECT_EQ(xdgUserDir("DOWNLOAD"), fs::path());
}

TEST(UserFolders, UserDirsFromTheXdgFile) {
    const fs::path home = std::getenv("HOME");
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the first lookup reads it. After C++ unescaping, the file itself holds \" and \$, and
    // the lookup has to remove those backslashes.
    std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                "XDG_DOCUMENTS_DIR=\"/srv/docs/My \\\"Files\\\"\"\n"
                                                "XDG_DOWNLOAD_DIR=\"$HOME/Down \\$load\"\n"
                                                "XDG_MUSIC_DIR=\"relative/music\"\n"
                                                "XDG_TEMPLATES_DIR=\"$HOME/\"\n"
                                                "  XDG_VIDEOS_DIR = \"$HOME/Videos\"\n";
    EXPECT_EQ(xdgUserDir("DESKTOP"), home / "Schreibtisch");
    EXPECT_EQ(desktopPath(), home / "Schreibtisch");
    EXPECT_EQ(documentsPath(), fs::path("/srv/docs/My \"Files\""));
    EXPECT_EQ(xdgUserDir("DOWNLOAD"), home / "Down $load");
    EXPECT_EQ(xdgUserDir("MUSIC"), fs::path()) << "relative values are ignored";
    // The value ends in a slash that must be removed: as paths, "/home/u/" and "/home/u" are not
    // equal.
    EXPECT_EQ(xdgUserDir("TEMPLATES"), home);
    // Spaces before the key and around the equals sign are accepted.
    EXPECT_EQ(xdgUserDir("VIDEOS"), home / "Videos");
    EXPECT_EQ(xdgUserDir("PICTURES"), fs::path());
    EXPECT_EQ(xdgUserDir("Desktop"), fs::path()) << "keys are upper case";
}

}  // namespace
