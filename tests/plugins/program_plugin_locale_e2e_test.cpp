// The built program's plugins run in the program's own language and formats:
// a plugin found at start writes the name of a fixed day as its "main.lua"
// sees it, and it is the program's Chinese one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/data_paths.h"
#include "plugins/plugin_fixtures.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProgramPluginLocale, APluginSeesTheProgramsLanguage) {
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const auto display = std::make_unique<norvane::test::XDisplay>();
    ASSERT_TRUE(norvane::test::quietProfile());
    const fs::path folder = pluginsPath() / "day.vplugin";
    const fs::path said = folder / "day.txt";
    norvane::test::writePluginFolder(folder, norvane::test::infoLua("day.id"),
                                     "local f = io.open('" + said.string() +
                                         "', 'w')\n"
                                         "f:write(os.date('!%A %B', 0), '\\n') f:close()\n"
                                         "function main(t) return t end\n");

    norvane::test::Subprocess device = norvane::test::startLoggedProgram();
    ASSERT_TRUE(device.running());
    // Written whole: the line ends the text.
    const bool written = norvane::test::waitFor(
        [&] {
            const std::string text = norvane::test::readText(said);
            return !text.empty() && text.back() == '\n';
        },
        60s);
    EXPECT_TRUE(written);
    EXPECT_EQ(norvane::test::readText(said), "星期四 一月\n");
    norvane::test::quitProgram(device);
}
