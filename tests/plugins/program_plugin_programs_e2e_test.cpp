// The built program and the programs its plugins start: one started by a
// plugin found at start, in its helper's process group, keeps running when
// the program quits as it is asked to, the helper with it gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/data_paths.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "plugins/plugin_fixtures.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProgramPluginPrograms, AProgramAPluginStartedOutlivesTheProgramsQuit) {
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const auto display = std::make_unique<norvane::test::XDisplay>();
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    norvane::test::StartedPrograms started(norvane::test::TempHome::current()->root() / "started");
    norvane::test::writePluginFolder(pluginsPath() / "starter.vplugin", norvane::test::infoLua("starter.id"),
                                     started.lua() + "function main(t) return t end\n");

    norvane::test::Subprocess device = norvane::test::startLoggedProgram();
    ASSERT_TRUE(device.running());
    ASSERT_TRUE(norvane::test::waitFor([&] { return !started.pids().empty(); }, 60s));
    const int program = started.pids().front();
    ASSERT_TRUE(started.goesOn(program));
    // Its group is the plugin's helper's, a child of the program.
    const int helper = norvane::test::processGroupOf(program);
    ASSERT_GT(helper, 0);
    const std::vector<pid_t> helpers = norvane::test::childProcessesNamed(device.pid(), "norvane-plugin");
    EXPECT_NE(std::find(helpers.begin(), helpers.end(), helper), helpers.end()) << helper;

    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);
    EXPECT_TRUE(norvane::test::waitFor([&] { return norvane::test::processEnded(helper); }, 10s));
    // It still says "tick", with nobody reading its output any more.
    EXPECT_TRUE(started.goesOn(program));
    EXPECT_FALSE(norvane::test::processEnded(program));
}
