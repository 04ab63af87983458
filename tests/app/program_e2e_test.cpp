// The built program: one instance per session, started from anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Built beside the test programs: <build>/src/norvane.
fs::path program() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "norvane"; }

fs::path lockFile() { return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "com.clipboard.zembl.lock"; }

// Whether the process has the lock file open, that is, holds the lock.
bool holdsLock(pid_t pid) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == lockFile()) return true;
    return false;
}

template <typename Done>
bool waitFor(Done done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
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
    norvane::test::Subprocess first({program().string()});
    ASSERT_TRUE(waitFor([&] { return holdsLock(first.pid()) || !first.running(); }));
    ASSERT_TRUE(first.running());

    const auto second = norvane::test::runCommand({program().string()}, "", 2s);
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
    EXPECT_TRUE(waitFor([&] { return holdsLock(next.pid()) || !next.running(); }));
    EXPECT_TRUE(next.running());
}

TEST_F(Program, StartsWithAnEmptyProfileAndBuildsItsDataFolder) {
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

    std::string window;
    const bool shown = waitFor([&] {
        window = norvane::test::runCommand({"xdotool", "search", "--name", "^Velisk$"}).out;
        return !window.empty();
    });
    if (shown) {
        window = window.substr(0, window.find('\n'));
        norvane::test::runCommand({"xdotool", "windowactivate", "--sync", window, "key", "Return"});
    }
    run.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("clip.db"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(elsewhere / "no"));
}
