// The platform text, the device name and the system folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/utsname.h>

#include "platform/system_info.h"
#include "platform/system_paths.h"

namespace fs = std::filesystem;

namespace {

TEST(SystemInfo, PlatformTextFromKernelRelease) {
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "linux_6.1.0"},
        {"5.15.146.1-microsoft-standard-WSL2", "linux_5.15.146"},
        {"6.8-rc1", "linux_6.8.0"},
        {"4.19.0", "linux_4.19.0"},
        {"06.01.007", "linux_6.1.7"},
        {"", "linux_0.0.0"},
        {"unknown", "linux_0.0.0"},
    };
    for (const auto& [release, text] : cases) EXPECT_EQ(platformNameFor(release), text) << release;

    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    EXPECT_EQ(platformName(), platformNameFor(info.release));
    EXPECT_EQ(platformName(), platformName());
}

TEST(SystemInfo, DeviceNameIsStable) {
    const std::string name = deviceName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(deviceName(), name);
}

TEST(SystemPaths, ExecutableAndItsFolder) {
    const fs::path exe = exePath();
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.filename(), "base_unit_tests");
    const std::string folder = exeFolder().string();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(exe.string().rfind(folder, 0), 0u);
}

TEST(SystemPaths, UserDirsFromTheXdgFile) {
    const fs::path home = std::getenv("HOME");
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(documentsPath(), home / "Documents") << "no user-dirs.dirs yet";
    EXPECT_EQ(xdgUserDir("DESKTOP"), fs::path());

    std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                "XDG_DOCUMENTS_DIR=\"/srv/docs/My \\\"Files\\\"\"\n"
                                                "XDG_MUSIC_DIR=\"relative/music\"\n"
                                                "XDG_TEMPLATES_DIR=\"$HOME/\"\n"
                                                "  XDG_VIDEOS_DIR = \"$HOME/Videos\"\n";
    EXPECT_EQ(xdgUserDir("DESKTOP"), home / "Schreibtisch");
    EXPECT_EQ(documentsPath(), fs::path("/srv/docs/My \"Files\""));
    EXPECT_EQ(xdgUserDir("MUSIC"), fs::path()) << "relative values are ignored";
    EXPECT_EQ(xdgUserDir("TEMPLATES"), home);
    EXPECT_EQ(xdgUserDir("VIDEOS"), home / "Videos");
    EXPECT_EQ(xdgUserDir("PICTURES"), fs::path());
}

}  // namespace
