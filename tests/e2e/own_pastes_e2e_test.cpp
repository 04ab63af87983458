// The real program stores what is copied, not what it pastes itself: a paste
// from the popup menu, a batch paste and a plugin's result pasted after it
// land in the window the user came from (a terminal) and make no rows, with
// and without a clipboard manager on the display (the tests' own and Xfce's,
// several times in a row, the clipboard never left without an owner while the
// program writes), while a copy made by another program a second after a
// paste (copied once), a copy in the search page and an owner that quits are
// handled as before. Beside clipboard managers that answer at once,
// late or never, a paste lands before the manager answers, a copy made a
// second after it is stored, the later of two pastes stays on the clipboard
// and the program ends at once. Menus are driven by keys only; screenshots go
// under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/data_paths.h"
#include "base/utils.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "plugins/plugin_fixtures.h"
#include "support/clipboard_keeper.h"
#include "support/owner_watch.h"
#include "support/paste_terminal.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::copyUntilCaptured;
using norvane::test::keys;
using norvane::test::openMenus;
using norvane::test::PasteTerminal;
using norvane::test::pixelsOf;
using norvane::test::programCaptured;
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

// The program's fault stored its own write about 0.3 s after it; a write
// not stored within this long is taken as not stored.
constexpr auto kStoreWindow = 3s;

// The search page's light palette: the background and the text of a row.
constexpr norvane::test::Colour kPageBackground{0xf6, 0xf7, 0xfb};
constexpr norvane::test::Colour kRowText{0x1f, 0x29, 0x37};

std::string clipboardText() { return runCommand({"xclip", "-selection", "clipboard", "-o"}).out; }

int64_t historyRows() {
    auto store = norvane::test::lookAtStore();
    int64_t n = -1;
    if (store) store->exec([&](sqlite::database& d) { d << "select count(*) from history;" >> n; });
    return n;
}

// The clipboard manager beside the program.
enum class Desktop { bare, testsManager, xfce };
const char* nameOf(Desktop desktop) {
    switch (desktop) {
        case Desktop::bare: return "Bare";
        case Desktop::testsManager: return "WithClipboardManager";
        case Desktop::xfce: return "WithXfceClipboardManager";
    }
    return "";
}

class OwnPastesInProgram : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        if (GetParam() == Desktop::testsManager) {
            keeper = std::make_unique<norvane::test::ClipboardKeeper>();
            ASSERT_NE(keeper->window(), 0u) << "the clipboard manager did not start";
        }
        if (GetParam() == Desktop::xfce) {
            xfce = std::make_unique<norvane::test::XfceClipboardManager>();
            ASSERT_NE(xfce->window(), 0u) << "xfce4-clipman did not start";
        }
        SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
        ASSERT_TRUE(norvane::test::skipWelcomeWindow());
        norvane::test::writePluginFolder(pluginsPath() / "upper.vplugin",
                                         "plugin_name = '大写'\nplugin_version = '1.0'\nplugin_author = 'Tests'\n"
                                         "plugin_bundle_id = 'b.upper'\nplugin_desc = 'for tests'\n",
                                         "function main(text) return 'PLUGIN:' .. text:upper() end\n");
        running = norvane::test::startLoggedProgram();
        ASSERT_TRUE(running.running());
    }
    void TearDown() override {
        if (running.pid() > 0 && running.running()) {
            ::kill(running.pid(), SIGTERM);
            EXPECT_EQ(running.wait(30s), 0);
        }
    }

    // Copies with xclip until the program has stored the text, each copy in a
    // second of its own, so that the rows' times (in seconds) keep their order.
    void copyInItsOwnSecond(const std::string& text) {
        ASSERT_TRUE(waitFor([&] { return nowSeconds() > lastCopied; }));
        ASSERT_TRUE(copyUntilCaptured(text)) << text << " was never captured";
        lastCopied = nowSeconds();
    }

    // Once `count` menus are open, chooses the entry `down` places below the
    // first one of the menu opened last, and saves a picture of that menu.
    static void chooseInMenu(size_t count, int down, const std::string& screenshot) {
        std::vector<wxRect> menus;
        ASSERT_TRUE(waitFor([&] {
            menus = openMenus();
            return menus.size() == count;
        })) << count
            << " menus were not shown";
        keys("Home");
        for (int i = 0; i < down; ++i) keys("Down");
        norvane::test::saveScreenshot(norvane::test::screenArea(menus.back()), screenshot);
        keys("Return");
        ASSERT_TRUE(waitFor([] { return openMenus().empty(); })) << "the menu stayed open";
    }

    // Opens the popup menu, then the submenu of the clip at `accelerator`
    // ("1" the newest), and chooses its entry `down` places below the first.
    static void chooseInClipSubmenu(const std::string& accelerator, int down, const std::string& screenshot) {
        ASSERT_TRUE(norvane::test::openPopupMenu()) << "the popup menu was not shown";
        // Off the menu, the pointer selects nothing.
        runCommand({"xdotool", "mousemove", "5", "5"});
        keys(accelerator);
        chooseInMenu(2, down, screenshot);
    }

    // The search hotkey; returns once the window is active and its page has drawn its rows.
    static void showSearchPage() {
        keys("alt+shift+slash");
        ASSERT_TRUE(waitFor(
            [] {
                const auto window = norvane::test::clientWindowNamed("Velisk搜索");
                const wxImage shown = window ? norvane::test::screenArea(*window) : wxImage();
                return shown.IsOk() && norvane::test::active("Velisk搜索") &&
                       pixelsOf(shown, kPageBackground, 2) > shown.GetWidth() * shown.GetHeight() / 4 &&
                       pixelsOf(shown, kRowText, 8) > 50;
            },
            60s))
            << "the search page was not drawn";
    }

    // The window the user works in, where the pastes land: a terminal that
    // writes what it receives to a file. Shown and active.
    void showTarget() {
        terminal = std::make_unique<PasteTerminal>();
        ASSERT_TRUE(terminal->ready()) << "the terminal did not come up";
    }
    // The target received `text` after what it had received before.
    void landed(const std::string& text) {
        received += text;
        EXPECT_TRUE(waitFor([&] { return terminal->pasted() == received; }))
            << "the target holds \"" << terminal->pasted() << "\", not \"" << received << "\"";
        landedAt = std::chrono::steady_clock::now();
    }
    // The target received `text`, which the program had not stored, and the program did not store it.
    void landedWithoutStoring(const std::string& text) {
        landed(text);
        EXPECT_FALSE(waitFor([&] { return programCaptured(text); }, kStoreWindow)) << "stored: " << text;
    }
    // Another program copies `text` once, a second after the latest paste
    // landed: the program stores it without a second copy.
    void copiedASecondAfterThePaste(const std::string& text) {
        std::this_thread::sleep_until(landedAt + 1s);
        ASSERT_EQ(runCommand({"sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, text).exit_code, 0);
        EXPECT_TRUE(waitFor([&] { return programCaptured(text); }, 60s)) << "the copy was not stored";
    }

    // The three clips the pastes choose from, oldest first: alpha, beta, gamma.
    void copyTheThreeClips() {
        for (const char* text : {"alpha", "beta", "gamma"}) {
            copyInItsOwnSecond(text);
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(historyRows(), 3);
    }
    // No change the watch saw left the clipboard without an owner.
    static void expectNeverWithoutOwner(const norvane::test::OwnerWatch& watch) {
        const auto owners = watch.owners();
        EXPECT_EQ(std::count(owners.begin(), owners.end(), 0ul), 0)
            << "the clipboard was left without an owner during the program's writes";
    }

    std::unique_ptr<norvane::test::XDisplay> display;
    std::unique_ptr<norvane::test::ClipboardKeeper> keeper;
    std::unique_ptr<norvane::test::XfceClipboardManager> xfce;
    Subprocess running;
    std::unique_ptr<PasteTerminal> terminal;
    std::string received;
    std::chrono::steady_clock::time_point landedAt;
    int64_t lastCopied = 0;
};

// Xfce's manager put its saved text back each time the program's write left
// the clipboard without an owner for a moment, and that takeover, with a
// window other than its CLIPBOARD_MANAGER one, was stored as a copy.
TEST_P(OwnPastesInProgram, PastesFromTheMenuMakeNoRowsAndACopyRightAfterDoes) {
    copyTheThreeClips();
    if (HasFatalFailure()) return;
    showTarget();
    if (HasFatalFailure()) return;
    const std::string suffix = std::string("_") + nameOf(GetParam()) + ".png";
    norvane::test::OwnerWatch watch;
    ASSERT_TRUE(watch.watching());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The newest pasted: the program now owns the clipboard.
        chooseInClipSubmenu("1", 0, "program_own_paste_submenu" + suffix);
        landed("gamma");
        // "向上批量粘贴" on the oldest: the texts from it up, joined.
        chooseInClipSubmenu("3", 1, "program_own_batch_paste_submenu" + suffix);
        landedWithoutStoring("alpha\nbeta\ngamma");
        EXPECT_EQ(historyRows(), 3);
        // The plugin (after the paste entries) on the newest.
        chooseInClipSubmenu("1", 2, "program_own_plugin_submenu" + suffix);
        landedWithoutStoring("PLUGIN:GAMMA");
        EXPECT_EQ(historyRows(), 3);
        if (HasFailure()) break;
    }
    expectNeverWithoutOwner(watch);
    if (keeper) {
        EXPECT_EQ(norvane::test::ClipboardKeeper::clipboardOwner(), keeper->window())
            << "the clipboard manager did not keep the program's write";
    }

    // Another paste, and an outside copy a second after it.
    chooseInClipSubmenu("1", 0, "program_own_paste_submenu" + suffix);
    landed("gamma");
    copiedASecondAfterThePaste("right after");
    EXPECT_EQ(historyRows(), 4);
}

// The same from the search window: its paste (Return on the newest row) and
// its plugin popup (Ctrl+P), three times in a row.
TEST_P(OwnPastesInProgram, PastesFromTheSearchWindowMakeNoRowsAndACopyAfterDoes) {
    copyTheThreeClips();
    if (HasFatalFailure()) return;
    showTarget();
    if (HasFatalFailure()) return;
    const std::string suffix = std::string("_") + nameOf(GetParam()) + ".png";
    norvane::test::OwnerWatch watch;
    ASSERT_TRUE(watch.watching());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        showSearchPage();
        if (HasFatalFailure()) return;
        keys("Return");
        landed("gamma");
        showSearchPage();
        if (HasFatalFailure()) return;
        keys("ctrl+p");
        // A disabled header, then the plugin: Home highlights the plugin.
        chooseInMenu(1, 0, "program_own_search_plugin_popup" + suffix);
        landedWithoutStoring("PLUGIN:GAMMA");
        EXPECT_EQ(historyRows(), 3);
        if (HasFailure()) break;
    }
    expectNeverWithoutOwner(watch);
    // Another paste, and an outside copy a second after it.
    showSearchPage();
    if (HasFatalFailure()) return;
    keys("Return");
    landed("gamma");
    copiedASecondAfterThePaste("after the search window");
    EXPECT_EQ(historyRows(), 4);
}

TEST_P(OwnPastesInProgram, ACopyInTheSearchPageIsStoredAndAnOwnerThatQuitsClearsTheLastClip) {
    ASSERT_TRUE(copyUntilCaptured("a clip")) << "the clip was never captured";

    // The search box's text, copied with the page's own menu, once the page
    // has drawn its rows.
    keys("alt+shift+slash");
    ASSERT_TRUE(waitFor(
        [] {
            const auto window = norvane::test::clientWindowNamed("Velisk搜索");
            const wxImage shown = window ? norvane::test::screenArea(*window) : wxImage();
            return shown.IsOk() && norvane::test::active("Velisk搜索") &&
                   pixelsOf(shown, kPageBackground, 2) > shown.GetWidth() * shown.GetHeight() / 4 &&
                   pixelsOf(shown, kRowText, 8) > 50;
        },
        60s))
        << "the search page was not drawn";
    norvane::test::type("copied in the page");
    keys("ctrl+a");
    keys("shift+F10");
    // Cut, then Copy.
    chooseInMenu(1, 1, std::string("program_search_page_copy_") + nameOf(GetParam()) + ".png");
    EXPECT_TRUE(waitFor([] { return programCaptured("copied in the page"); }, 60s)) << clipboardText();
    keys("Escape");

    // An outside owner that quits: the clipboard is empty, the stored last clip goes.
    const fs::path offer = fs::path(std::getenv("HOME")) / "offer.txt";
    { std::ofstream(offer) << "owned for a while"; }
    Subprocess owner({"xclip", "-selection", "clipboard", "-quiet", offer.string()});
    ASSERT_TRUE(waitFor([] { return programCaptured("owned for a while"); }, 60s));
    owner.stop();
    EXPECT_TRUE(
        waitFor([] { return SettingsStore::instance().getString(SettingKeys::history_last_clip_hash).empty(); }, 60s));
    EXPECT_EQ(historyRows(), 3);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OwnPastesInProgram,
                         ::testing::Values(Desktop::bare, Desktop::testsManager, Desktop::xfce),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

using norvane::test::ClipboardKeeper;

class PastesBesideManagers : public ::testing::TestWithParam<ClipboardKeeper::Answers> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        keeper = std::make_unique<ClipboardKeeper>(GetParam());
        ASSERT_NE(keeper->window(), 0u) << "the clipboard manager did not start";
        SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
        ASSERT_TRUE(norvane::test::skipWelcomeWindow());
        // Ctrl+V, on which the terminal reads the clipboard itself.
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

    // Opens the clip submenu of the clip at `accelerator` ("1" the newest)
    // and highlights its paste entry, saving a picture of it.
    static void openPasteEntry(const std::string& accelerator, const std::string& screenshot) {
        ASSERT_TRUE(norvane::test::openPopupMenu()) << "the popup menu was not shown";
        runCommand({"xdotool", "mousemove", "5", "5"});
        keys(accelerator);
        std::vector<wxRect> menus;
        ASSERT_TRUE(waitFor([&] {
            menus = openMenus();
            return menus.size() == 2;
        })) << "the clip's submenu was not shown";
        keys("Home");
        norvane::test::saveScreenshot(norvane::test::screenArea(menus.back()), screenshot);
    }

    // The terminal received `text` after what it had; the manager's answers until then.
    int landed(const std::string& before, const std::string& text, std::chrono::seconds limit) const {
        int answers = -1;
        EXPECT_TRUE(waitFor(
            [&] {
                answers = keeper->answers();
                return terminal->pasted() == before + text;
            },
            limit))
            << "pasted: \"" << terminal->pasted() << "\" after \"" << before << "\", not " << text;
        return answers;
    }

    bool answers() const { return GetParam() != ClipboardKeeper::Answers::never; }

    std::unique_ptr<norvane::test::XDisplay> display;
    std::unique_ptr<ClipboardKeeper> keeper;
    Subprocess running;
    std::unique_ptr<PasteTerminal> terminal;
    int64_t lastCopied = 0;
};

// GTK's store waited until the manager answered or 10 s had passed before
// the paste keys, lost the copies made meanwhile, and made the end wait again.
TEST_P(PastesBesideManagers, PastesLandAtOnceCopiesMeanwhileAreStoredAndTheEndDoesNotWait) {
    const std::string suffix = std::string("_") + norvane::test::nameOf(GetParam()) + ".png";
    for (const char* text : {"alpha", "beta"}) {
        ASSERT_TRUE(waitFor([&] { return nowSeconds() > lastCopied; }));
        ASSERT_TRUE(copyUntilCaptured(text)) << text << " was never captured";
        lastCopied = nowSeconds();
    }
    ASSERT_EQ(historyRows(), 2);

    // The newest pasted; another program copies a second after the choice.
    openPasteEntry("1", "program_paste_beside_manager" + suffix);
    if (HasFatalFailure()) return;
    const fs::path offer = fs::path(std::getenv("HOME")) / "later.txt";
    { std::ofstream(offer) << "copied a second later"; }
    Subprocess copier({"sh", "-c", "sleep 1; exec xclip -selection clipboard -quiet '" + offer.string() + "'"});
    keys("Return");
    const int answersAtLanding = landed("", "beta", 5s);
    if (GetParam() != ClipboardKeeper::Answers::atOnce) {
        EXPECT_EQ(answersAtLanding, 0) << "the paste waited for the manager's answer";
    }
    EXPECT_TRUE(waitFor([] { return programCaptured("copied a second later"); }, 60s))
        << "the copy made after the paste was not stored";
    if (answers()) {
        EXPECT_TRUE(waitFor([&] { return keeper->answers() >= 1; }, 60s));
    }
    // The paste's own write made no row.
    EXPECT_EQ(historyRows(), 3);
    copier.stop();

    // Two pastes of different clips a second apart: beta, then alpha. A late
    // manager takes the clipboard over with beta after alpha was written.
    openPasteEntry("2", "program_first_of_two_pastes" + suffix);
    if (HasFatalFailure()) return;
    const std::string before = terminal->pasted();
    keys("Return");
    const auto first = std::chrono::steady_clock::now();
    landed(before, "beta", 60s);
    openPasteEntry("3", "program_second_of_two_pastes" + suffix);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return std::chrono::steady_clock::now() - first >= 1s; }));
    keys("Return");
    landed(before + "beta", "alpha", 60s);
    if (answers()) {
        // One answer about the first paste, one about the second, each a request of its own.
        EXPECT_TRUE(waitFor([&] { return keeper->answers() >= 3; }, 60s)) << keeper->answers() << " answers";
        EXPECT_TRUE(waitFor([] { return ClipboardKeeper::clipboardOwner() != 0; }));
        EXPECT_EQ(ClipboardKeeper::clipboardOwner(), keeper->window()) << "the manager did not keep the paste";
    }
    EXPECT_EQ(clipboardText(), "alpha");
    EXPECT_EQ(historyRows(), 3);

    // The end: at most a short wait for the manager.
    const pid_t program = running.pid();
    ASSERT_GT(program, 0);
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(running.wait(5s), 0) << "the program did not end within 5 s";
}

INSTANTIATE_TEST_SUITE_P(Managers, PastesBesideManagers,
                         ::testing::Values(ClipboardKeeper::Answers::atOnce, ClipboardKeeper::Answers::late,
                                           ClipboardKeeper::Answers::never),
                         [](const auto& info) { return std::string(norvane::test::nameOf(info.param)); });

}  // namespace
