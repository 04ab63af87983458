// The real program's search window typed into as a person does, from the
// moment it is on the screen: the search hotkey, then a query typed 70 ms a
// key from the window's activation on, then Return. On the window's first
// show, on a later one, on the first show after the page's process was ended,
// and with the first keys typed while the page starts, the search box holds
// the whole query, so Return pastes the clip that query finds (not the newest
// clip, which its beginning finds) into the window the user came from.
// Escape typed before the page can take keys hides the window at once, and
// what was typed before it is gone. Screenshots go under the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <gtk/gtk.h>

#include "support/paste_program.h"
#include "support/paste_target.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::active;
using norvane::test::keys;
using norvane::test::pumpUntil;
using norvane::test::runCommand;
using norvane::test::shown;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

constexpr const char* kSearchWindow = "Velisk搜索";
// The search finds words by their beginning: every beginning of the query
// finds the newest clip as well, the whole query only the older one. Letters
// only: xdotool types other characters by remapping a key for each.
constexpr const char* kQuery = "lanternfish";
constexpr const char* kFound = "lanternfish";
constexpr const char* kNewest = "lanternfisk";

// The search page's light palette: its background.
constexpr norvane::test::Colour kPageBackground{0xf6, 0xf7, 0xfb};

bool drawnSearchPage(const wxImage& picture) {
    return picture.IsOk() &&
           norvane::test::pixelsOf(picture, kPageBackground, 2) > picture.GetWidth() * picture.GetHeight() / 4;
}

size_t pageProcesses(pid_t program) { return norvane::test::childProcessesNamed(program, "WebKitWebProces").size(); }

// Types as a person does, 70 ms a key.
void typeQuery(const std::string& text) {
    EXPECT_EQ(runCommand({"xdotool", "type", "--delay", "70", text}).exit_code, 0) << text;
}

class SearchWindowTyping : public norvane::test::ProgramAndPasteTarget<> {
protected:
    // Starts the program with the two clips, the newest last, and the window
    // the user works in, active.
    void start() {
        running = norvane::test::startLoggedProgram();
        ASSERT_TRUE(running.running());
        // Captured once the program listens, so its hotkeys are there too.
        ASSERT_TRUE(norvane::test::copyUntilCaptured(kFound));
        ASSERT_TRUE(norvane::test::copyUntilCaptured(kNewest));
        target = std::make_unique<norvane::test::PasteTarget>();
        ASSERT_TRUE(target->active());
    }

    // The search hotkey; true once the search window is the active window,
    // that is, takes the keys typed.
    static bool showSearchWindow() {
        keys("alt+shift+slash");
        return waitFor([] { return active(kSearchWindow); }, 60s);
    }
    // Shows the search window, waits until its page is drawn, and hides it with Escape.
    void showUntilDrawnThenHide(const std::string& screenshot) {
        ASSERT_TRUE(showSearchWindow()) << "the search window was not shown";
        const wxImage picture = norvane::test::settledPicture(
            [] { return norvane::test::clientWindowNamed(kSearchWindow); }, 3, drawnSearchPage);
        norvane::test::saveScreenshot(picture, screenshot);
        ASSERT_TRUE(picture.IsOk()) << "the search page was not drawn";
        keys("Escape");
        ASSERT_TRUE(waitFor([] { return !shown(kSearchWindow); }, 30s));
    }

    // Return, then the clip pasted into the window the user came from, whose
    // picture is saved.
    void expectPasted(const std::string& clip, const std::string& screenshot) {
        keys("Return");
        EXPECT_TRUE(pumpUntil([&] { return target->typed() == clip; }, 30s))
            << "the window the user came from holds \"" << target->typed() << "\"";
        // Once the text is drawn: dark letters beside the caret.
        wxImage picture;
        pumpUntil(
            [&] {
                const auto where = norvane::test::clientWindowNamed("Paste target");
                if (where) picture = norvane::test::screenArea(*where);
                return picture.IsOk() && norvane::test::pixelsOf(picture, {0, 0, 0}, 80) > 50;
            },
            10s);
        norvane::test::saveScreenshot(picture, screenshot);
    }
};

struct TypedShow {
    const char* name;
    // What happened before the show typed into.
    enum Before { nothing, shownAndHidden, hiddenUntilThePageProcessEnded } before;
    // Typing starts once the page's process runs rather than at the window's activation.
    bool oncePageProcessRuns;
};

void PrintTo(const TypedShow& row, std::ostream* out) { *out << row.name; }

class TypedShows : public SearchWindowTyping, public ::testing::WithParamInterface<TypedShow> {};

TEST_P(TypedShows, TheBoxHoldsTheWholeQueryAndReturnPastesWhatItFinds) {
    const TypedShow& row = GetParam();
    // This test's own process: the program inherits it. A long absence, cut to 2 s.
    if (row.before == TypedShow::hiddenUntilThePageProcessEnded) ::setenv("NORVANE_VIEW_END_AFTER", "2", 1);
    ASSERT_NO_FATAL_FAILURE(start());
    if (row.before != TypedShow::nothing) {
        ASSERT_NO_FATAL_FAILURE(showUntilDrawnThenHide(std::string("search_typing_") + row.name + "_before.png"));
    }
    if (row.before == TypedShow::hiddenUntilThePageProcessEnded) {
        ASSERT_TRUE(waitFor([&] { return pageProcesses(running.pid()) == 0; }, 60s)) << "the page process did not end";
    }
    ASSERT_TRUE(showSearchWindow()) << "the search window was not shown";
    if (row.oncePageProcessRuns) {
        ASSERT_TRUE(waitFor([&] { return pageProcesses(running.pid()) == 1; }, 60s)) << "no page process started";
    }
    typeQuery(kQuery);
    expectPasted(kFound, std::string("search_typing_") + row.name + "_pasted.png");
}

INSTANTIATE_TEST_SUITE_P(Shows, TypedShows,
                         ::testing::Values(TypedShow{"first_show", TypedShow::nothing, false},
                                           TypedShow{"later_show", TypedShow::shownAndHidden, false},
                                           TypedShow{"after_the_page_process_ended",
                                                     TypedShow::hiddenUntilThePageProcessEnded, false},
                                           TypedShow{"first_keys_during_the_page_start", TypedShow::nothing, true}),
                         [](const ::testing::TestParamInfo<TypedShow>& info) { return std::string(info.param.name); });

// Escape typed on the first show, before the page can take keys: the window
// hides at once, and the keys typed before it reach no later query.
TEST_F(SearchWindowTyping, EscapeBeforeThePageCanTakeKeysHidesAndDropsThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(showSearchWindow()) << "the search window was not shown";
    EXPECT_EQ(runCommand({"xdotool", "type", "--delay", "70", "xyz"}).exit_code, 0);
    keys("Escape");
    EXPECT_TRUE(waitFor([] { return !shown(kSearchWindow); }, 5s)) << "Escape did not hide the window";
    ASSERT_TRUE(waitFor([] { return !shown(kSearchWindow); }, 30s));
    EXPECT_EQ(target->typed(), "");
    ASSERT_TRUE(showSearchWindow()) << "the search window was not shown again";
    typeQuery(kQuery);
    expectPasted(kFound, "search_typing_after_escape_pasted.png");
}

}  // namespace
