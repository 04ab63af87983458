// The built program: one instance per session, started from anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "base/digests.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/foreign_container.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::holdsProgramLock;
using norvane::test::programLockFile;
using norvane::test::waitFor;

namespace {

// Built beside the test programs: <build>/src/norvane.
fs::path program() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "norvane"; }

// Every folder, file and link below `root`; a file by its size and digest.
std::map<fs::path, std::string> treeOf(const fs::path& root) {
    std::map<fs::path, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string& what = tree[fs::relative(entry.path(), root)];
        if (entry.is_symlink()) {
            what = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            what = std::to_string(bytes.size()) + " bytes, md5 " + md5Hex(bytes);
        } else {
            what = "folder";
        }
    }
    return tree;
}

// Waits for the program's message window and closes it; false when none came.
bool dismissMessage() {
    std::string window;
    const bool shown = waitFor([&] {
        window = norvane::test::runCommand({"xdotool", "search", "--name", "^Velisk$"}).out;
        return !window.empty();
    });
    if (shown) {
        window = window.substr(0, window.find('\n'));
        norvane::test::runCommand({"xdotool", "windowactivate", "--sync", window, "key", "Return"});
    }
    return shown;
}

// Start-up's request to the cloud service goes to a closed loopback port, and
// no welcome window takes the focus.
void keepOffline() {
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program())) << program();
        display = std::make_unique<norvane::test::XDisplay>();
        // Started from elsewhere, as from a desktop shortcut.
        elsewhere = norvane::test::TempHome::current()->root() / "elsewhere";
        fs::create_directories(elsewhere);
        fs::current_path(elsewhere);
    }

    std::unique_ptr<norvane::test::XDisplay> display;
    fs::path elsewhere;
};

}  // namespace

TEST_F(Program, ASecondStartGivesWayAtOnceAndSilently) {
    keepOffline();
    norvane::test::Subprocess first({program().string()});
    ASSERT_TRUE(waitFor([&] { return holdsProgramLock(first.pid()) || !first.running(); }));
    ASSERT_TRUE(first.running());

    // It ends by itself; the bound only stops a second instance that stayed.
    const auto second = norvane::test::runCommand({program().string()}, "", 60s);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(first.running());

    // The first instance works from its own folder.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first.pid()) + "/cwd"), program().parent_path());

    // The session's end is an orderly quit.
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(30s), 0);
    // Once it has ended, the next start is the first instance again.
    norvane::test::Subprocess next({program().string()});
    EXPECT_TRUE(waitFor([&] { return holdsProgramLock(next.pid()) || !next.running(); }));
    EXPECT_TRUE(next.running());
}

TEST_F(Program, StartsWithAnEmptyProfileAndBuildsItsDataFolder) {
    keepOffline();
    norvane::test::Subprocess first({program().string()});
    const fs::path clipDb = fs::path(std::getenv("HOME")) / "Ustrava" / "clip.db";
    ASSERT_TRUE(waitFor([&] { return fs::exists(clipDb) || !first.running(); }));
    EXPECT_TRUE(first.running());
    ::kill(first.pid(), SIGINT);
    EXPECT_EQ(first.wait(30s), 0);
}

TEST_F(Program, AClipStoreThatCannotBeOpenedEndsStartUpWithAMessage) {
    // No data folder can be made below a home folder that does not exist.
    ::setenv("HOME", (elsewhere / "no" / "such").c_str(), 1);
    norvane::test::CommandResult result;
    std::thread run([&] { result = norvane::test::runCommand({program().string()}, "", 60s); });

    const bool shown = dismissMessage();
    run.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("clip.db"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(elsewhere / "no"));
}

TEST_F(Program, AProfileSealedByAnotherBuildStopsWithAMessageAndStaysUntouched) {
    // The profile of a build with another master key: its settings, a clip
    // database keyed from its device id and a data file.
    const fs::path data = fs::path(std::getenv("HOME")) / "Ustrava";
    const fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Norvane";
    norvane::test::storeUnderOtherMasterKey("device::id", "0123456789abcdef0123456789abcdef");
    norvane::test::storeUnderOtherMasterKey("user::token", "token");
    norvane::test::storeUnderOtherMasterKey("member::setting::history_count", std::string(8, '\1'));
    fs::create_directories(data / "Library" / "files_v1");
    std::ofstream(data / "clip.db", std::ios::binary) << std::string(4096, '\x5a');
    std::ofstream(data / "Library" / "files_v1" / "00112233445566778899aabbccddeeff", std::ios::binary) << "clip";
    const auto before = treeOf(data);
    const auto settingsBefore = treeOf(settings);
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(settingsBefore.size(), 7u);

    norvane::test::CommandResult result;
    std::thread run([&] { result = norvane::test::runCommand({program().string()}, "", 60s); });
    const bool shown = dismissMessage();
    run.join();

    EXPECT_TRUE(shown);
    EXPECT_GT(result.exit_code, 0);
    EXPECT_NE(result.out.find("device::id cannot be read"), std::string::npos) << result.out;
    EXPECT_EQ(treeOf(data), before);
    EXPECT_EQ(treeOf(settings), settingsBefore);
}
