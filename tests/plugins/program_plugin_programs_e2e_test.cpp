// The built program and the programs its plugins start: one started by a
// plugin found at start, in its helper's process group, keeps running when
// the program quits as it is asked to, the helper with it gone; what it
// writes goes to /dev/null, so it never waits for the program to read it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/data_paths.h"
#include "plugins/plugin_fixtures.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whether the helper is blocked reading its channel (descriptor 3), that is
// waiting for the program's next request, its last one answered.
bool waitsForARequest(int helper) {
    std::ifstream in("/proc/" + std::to_string(helper) + "/syscall");
    long number = -1;
    std::string descriptor;
    return in >> number >> descriptor && number == SYS_read && descriptor == "0x3";
}

}  // namespace

TEST(ProgramPluginPrograms, AProgramAPluginStartedOutlivesTheProgramsQuit) {
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const auto display = std::make_unique<norvane::test::XDisplay>();
    ASSERT_TRUE(norvane::test::quietProfile());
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

    norvane::test::quitProgram(device);
    EXPECT_TRUE(norvane::test::waitFor([&] { return norvane::test::processEnded(helper); }, 10s));
    // It still says "tick", with nobody reading its output any more.
    EXPECT_TRUE(started.goesOn(program));
    EXPECT_FALSE(norvane::test::processEnded(program));
}

// A program a plugin started writes to /dev/null, not to its helper's output
// pipe, which the program drains only while it waits for the helper: one that
// writes 1 MiB once the load is over gets it all written while the program
// runs, and goes on after the program has quit.
TEST(ProgramPluginPrograms, AProgramAPluginStartedWritesWhatItLikesWhileAndAfterTheProgramRuns) {
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const auto display = std::make_unique<norvane::test::XDisplay>();
    ASSERT_TRUE(norvane::test::quietProfile());
    const fs::path root = norvane::test::TempHome::current()->root();
    const fs::path go = root / "go";
    const fs::path wrote = root / "wrote";
    norvane::test::StartedPrograms started(root / "started");
    // It waits (at most five minutes) for the test to say the load is over,
    // then writes 1 MiB on its standard output and 1 MiB on its standard error.
    const std::string writes = "w=0; while [ ! -e " + go.string() +
                               " ] && [ $w -lt 3000 ]; do w=$((w+1)); sleep 0.1; "
                               "done; head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; : > " +
                               wrote.string();
    norvane::test::writePluginFolder(pluginsPath() / "writer.vplugin", norvane::test::infoLua("writer.id"),
                                     started.lua(writes) + "function main(t) return t end\n");

    norvane::test::Subprocess device = norvane::test::startLoggedProgram();
    ASSERT_TRUE(device.running());
    // Its process id is written down by the shell the top level runs, during
    // the load; the helper then answers and waits for the next request.
    ASSERT_TRUE(norvane::test::waitFor([&] { return !started.pids().empty(); }, 60s));
    const int program = started.pids().front();
    const int helper = norvane::test::processGroupOf(program);
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(norvane::test::waitFor([&] { return waitsForARequest(helper); }, 60s));
    norvane::test::writeText(go, "");
    EXPECT_TRUE(norvane::test::waitFor([&] { return fs::exists(wrote); }, 60s));
    EXPECT_TRUE(started.goesOn(program));
    EXPECT_TRUE(device.running());

    norvane::test::quitProgram(device);
    EXPECT_TRUE(norvane::test::waitFor([&] { return norvane::test::processEnded(helper); }, 10s));
    EXPECT_TRUE(started.goesOn(program));
    EXPECT_FALSE(norvane::test::processEnded(program));
}
