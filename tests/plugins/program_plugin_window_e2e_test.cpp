// The built program installs a plugin as a person would: the popup menu's
// "插件" opens the plugin window, its "+" opens the GTK file dialog, the
// package's path is typed into it, the question about the plugin is answered
// yes, and the window shows the plugin's row; the plugin's folder is in the
// profile. The package is made as a desktop makes one, with libarchive
// (`bsdtar --format zip`, as GNOME Files' "Compress"). Only the keyboard and
// the mouse of the X server are used.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <wx/image.h>

#include "base/data_paths.h"
#include "base/digests.h"
#include "plugins/plugin_fixtures.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::active;
using norvane::test::clientWindowNamed;
using norvane::test::keys;
using norvane::test::openThroughMenu;
using norvane::test::runCommand;
using norvane::test::shown;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

// Pixels darker than the list's light ground in the list's part of the
// window: all but the column of buttons on the right.
int darkInList(const wxImage& window) {
    int dark = 0;
    for (int y = 0; y < window.GetHeight(); ++y)
        for (int x = 0; x < window.GetWidth() - 130; ++x)
            if (window.GetRed(x, y) + window.GetGreen(x, y) + window.GetBlue(x, y) < 3 * 100) ++dark;
    return dark;
}

// A picture of the window called `title` once the screen shows it the same
// three times in a row; invalid when it did not settle within a minute.
wxImage settledPicture(const std::string& title) {
    return norvane::test::settledPicture([&] { return clientWindowNamed(title); }, 3,
                                         [](const wxImage& now) { return norvane::test::coloursOf(now) > 2; });
}

class ProgramPluginWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        ASSERT_TRUE(norvane::test::quietProfile());
    }

    static Subprocess startProgram() { return norvane::test::startLoggedProgram(); }

    std::unique_ptr<norvane::test::XDisplay> display;
};

}  // namespace

TEST_F(ProgramPluginWindow, APackageChosenInTheFileDialogIsInstalledAfterTheQuestion) {
    const std::string id = "org.example.e2e.upper";
    const fs::path root = norvane::test::TempHome::current()->root();
    const fs::path package = root / "upper.vpx";
    norvane::test::writePluginFolder(root / "made" / "upper.vplugin",
                                     norvane::test::infoLua(id, "全部大写", "1.0", "测试作者", "把文字变成大写"),
                                     "function main(text) return string.upper(text) end\n");
    ASSERT_EQ(runCommand({"bsdtar", "--format", "zip", "-C", (root / "made").string(), "-cf", package.string(),
                          "upper.vplugin"})
                  .exit_code,
              0);
    Subprocess device = startProgram();
    ASSERT_TRUE(device.running());

    // Signed out the menu ends: 登录/注册, 搜索, 插件, 设置, 退出Velisk.
    const std::string title = "Velisk插件";
    ASSERT_TRUE(openThroughMenu(2, title)) << "the menu's 插件 opened no window";
    const wxImage empty = settledPicture(title);
    ASSERT_TRUE(empty.IsOk()) << "the plugin window draws nothing";
    norvane::test::saveScreenshot(empty, "program_plugin_window_empty.png");

    // "+": the top of the column of buttons, 10 DIP from the right and the top.
    const auto window = clientWindowNamed(title);
    ASSERT_TRUE(window);
    ASSERT_TRUE(norvane::test::clickAt(window->x + window->width - 60, window->y + 50))
        << "the pointer did not get there";
    const std::string chooser = "选择Velisk插件文件";
    ASSERT_TRUE(waitFor([&] { return active(chooser); }, 60s)) << "no file dialog";
    // The location field takes a whole path; Enter opens the file.
    ASSERT_TRUE(norvane::test::chooseInFileDialog(chooser, package.string())) << "the file dialog took no path";

    const std::string question = "安装插件";
    ASSERT_TRUE(waitFor([&] { return active(question); }, 60s)) << "the installation asked nothing";
    const wxImage asked = settledPicture(question);
    norvane::test::saveScreenshot(asked, "program_plugin_question.png");
    EXPECT_FALSE(fs::exists(pluginsPath() / (md5Hex(id) + ".vplugin"))) << "installed before the answer";
    keys("Return");  // 是, the default answer
    ASSERT_TRUE(waitFor([&] { return !shown(question); }, 30s));

    EXPECT_TRUE(waitFor([&] { return fs::exists(pluginsPath() / (md5Hex(id) + ".vplugin") / "main.lua"); }, 30s))
        << "the plugin's folder is not in the profile";
    // The row: its picture and the plugin's texts darken the list.
    wxImage listed;
    EXPECT_TRUE(waitFor(
        [&] {
            listed = settledPicture(title);
            return listed.IsOk() && darkInList(listed) > darkInList(empty) + 200;
        },
        60s))
        << "no row on the screen: " << darkInList(listed) << " dark pixels, " << darkInList(empty) << " before";
    norvane::test::saveScreenshot(listed, "program_plugin_window_installed.png");

    norvane::test::quitProgram(device);
}
