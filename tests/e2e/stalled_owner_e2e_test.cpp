// The real program beside a clipboard owner that stops answering, one that
// never answers a conversion and one that announces a transfer in steps and
// never sends one: a paste from the menu while the read of that owner waits
// lands in the target, a copy made after it is stored, and the program ends
// at once, on SIGTERM as from its own menu, 10 s after the owner's copy.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utils.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/clipboard_keeper.h"
#include "support/paste_terminal.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::ClipboardKeeper;
using norvane::test::copyUntilCaptured;
using norvane::test::keys;
using norvane::test::openMenus;
using norvane::test::programCaptured;
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

using norvane::test::PasteTerminal;

struct Row {
    const char* name;
    const char* way;  // of the test owner (refusing_owner.cpp)
    bool fromMenu;    // the end chosen as 退出Velisk from the popup menu, else SIGTERM
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class StalledOwner : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
        ASSERT_TRUE(norvane::test::skipWelcomeWindow());
        // Ctrl+V, on which the terminal reads the clipboard itself: the paste
        // lands only from a clipboard served while the read waits.
        SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, 0);
        running = norvane::test::startLoggedProgram();
        ASSERT_TRUE(running.running());
        terminal = std::make_unique<PasteTerminal>();
        ASSERT_TRUE(terminal->ready()) << "the terminal did not come up";
    }
    void TearDown() override {
        if (running.pid() > 0 && running.running()) {
            ::kill(running.pid(), SIGTERM);
            EXPECT_EQ(running.wait(30s), 0);
        }
    }

    // The test owner takes the clipboard; returns once the program has asked
    // it for its content, and when it did.
    std::chrono::steady_clock::time_point ownerTakesAndIsAsked() {
        const fs::path asked = fs::path(std::getenv("HOME")) / ("asked" + std::to_string(++owners));
        ::setenv("REFUSING_OWNER_ASKED", asked.c_str(), 1);
        const unsigned long before = ClipboardKeeper::clipboardOwner();
        owner = Subprocess(
            {(norvane::test::builtProgram().parent_path().parent_path() / "tests" / "refusing_owner").string(),
             GetParam().way},
            false);
        const auto taken = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitFor([&] { return ClipboardKeeper::clipboardOwner() != before; }))
            << "the owner did not take the clipboard";
        EXPECT_TRUE(waitFor([&] { return fs::exists(asked); }, 60s)) << "the program never asked the owner";
        return taken;
    }

    std::unique_ptr<norvane::test::XDisplay> display;
    Subprocess running;
    std::unique_ptr<PasteTerminal> terminal;
    Subprocess owner;
    int owners = 0;
};

TEST_P(StalledOwner, APasteLandsACopyIsStoredAndTheEndDoesNotWait) {
    const Row& row = GetParam();
    ASSERT_TRUE(copyUntilCaptured("alpha")) << "alpha was never captured";

    // The clip's paste entry highlighted, then the owner copies; the paste is
    // chosen while the program's read of that owner waits.
    ASSERT_TRUE(norvane::test::openPopupMenu()) << "the popup menu was not shown";
    runCommand({"xdotool", "mousemove", "5", "5"});
    keys("1");
    std::vector<wxRect> menus;
    ASSERT_TRUE(waitFor([&] {
        menus = openMenus();
        return menus.size() == 2;
    })) << "the clip's submenu was not shown";
    keys("Home");
    norvane::test::saveScreenshot(norvane::test::screenArea(menus.back()),
                                  std::string("program_paste_beside_stalled_owner_") + row.name + ".png");
    ownerTakesAndIsAsked();
    if (HasFailure()) return;
    keys("Return");
    EXPECT_TRUE(waitFor([&] { return terminal->pasted() == "alpha"; }, 30s))
        << "pasted: \"" << terminal->pasted() << "\"";

    // A copy made after the stall is stored.
    ASSERT_TRUE(copyUntilCaptured("copied after the stall")) << "the copy after the stall was never captured";

    // The owner copies again; 10 s later the program is asked to end.
    const auto taken = ownerTakesAndIsAsked();
    if (HasFailure()) return;
    std::this_thread::sleep_until(taken + 10s);
    const pid_t program = running.pid();
    ASSERT_GT(program, 0);
    if (row.fromMenu) {
        // 退出Velisk, the menu's last entry.
        ASSERT_TRUE(norvane::test::openPopupMenu()) << "the popup menu was not shown";
        keys("Up");
        keys("Return");
    } else {
        ASSERT_EQ(::kill(program, SIGTERM), 0);
    }
    EXPECT_EQ(running.wait(5s), 0) << "the program did not end within 5 s";
}

INSTANTIATE_TEST_SUITE_P(Owners, StalledOwner,
                         ::testing::Values(Row{"NeverAnswers_Sigterm", "silent", false},
                                           Row{"AnnouncesStepsNeverSent_Sigterm", "incr-stalls", false},
                                           Row{"NeverAnswers_QuitFromMenu", "silent", true},
                                           Row{"AnnouncesStepsNeverSent_QuitFromMenu", "incr-stalls", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
