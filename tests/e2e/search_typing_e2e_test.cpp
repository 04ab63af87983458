// The real program's search window typed into as a person does: the search
// hotkey, then a query typed 70 ms a key, then Return. Typed from the window's
// activation on, or at once after the hotkey without waiting for the window
// (also while the window manager, held up, has not shown the window yet, and
// while the program's GUI thread is busy at the hotkey): on
// the window's first show, on a later one, on the first show after the page's
// process was ended, and with the first keys typed while the page starts, the
// search box holds the whole query and no key of it reaches the window the
// user came from, so Return pastes the clip that query finds (not
// the newest clip, which its beginning finds) into that window, which holds
// nothing else. Escape typed before the page can take keys, or at once after
// the hotkey, hides the window at once, what was typed before it is gone, and
// the keyboard is free again. Screenshots go under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include <signal.h>

#include "support/held_thread.h"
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

// Holds the window manager up (stopped) for the object's life: windows asked
// to be shown and activated meanwhile are neither, as when the window manager
// is slow under load.
class HeldUpWindowManager {
public:
    explicit HeldUpWindowManager(pid_t manager) : manager_(manager) {
        if (manager_ > 0) ::kill(manager_, SIGSTOP);
    }
    ~HeldUpWindowManager() {
        if (manager_ > 0) ::kill(manager_, SIGCONT);
    }
    HeldUpWindowManager(const HeldUpWindowManager&) = delete;
    HeldUpWindowManager& operator=(const HeldUpWindowManager&) = delete;

private:
    pid_t manager_;
};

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
    // When the typing starts.
    enum Start {
        atActivation,
        oncePageProcessRuns,
        atOnceAfterTheHotkey,
        whileTheWindowManagerIsHeldUp,
        // The hotkey and the first letters while the program's GUI thread is busy.
        whileTheProgramIsBusy
    } start;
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
    const bool atOnce = row.start == TypedShow::atOnceAfterTheHotkey ||
                        row.start == TypedShow::whileTheWindowManagerIsHeldUp ||
                        row.start == TypedShow::whileTheProgramIsBusy;
    if (atOnce) {
        if (row.start == TypedShow::whileTheProgramIsBusy) {
            {
                norvane::test::MainThreadHeld busy(running.pid());
                ASSERT_TRUE(busy.held()) << "the program's GUI thread could not be held";
                keys("alt+shift+slash");
                typeQuery(std::string(kQuery).substr(0, 4));
            }
            typeQuery(kQuery + 4);
        } else {
            std::unique_ptr<HeldUpWindowManager> heldUp;
            if (row.start == TypedShow::whileTheWindowManagerIsHeldUp)
                heldUp = std::make_unique<HeldUpWindowManager>(display->windowManager());
            keys("alt+shift+slash");
            typeQuery(kQuery);
        }
        ASSERT_TRUE(waitFor([] { return active(kSearchWindow); }, 60s)) << "the search window was not shown";
        // Given back once the window is active.
        EXPECT_TRUE(waitFor([] { return !norvane::test::keyboardTaken(); }, 30s)) << "the keyboard stays held";
        // Every key typed reached its window before the round trip's answer.
        gdk_display_sync(gdk_display_get_default());
        norvane::test::pumpEvents();
        EXPECT_EQ(target->typed(), "") << "keys reached the window the user came from";
    } else {
        ASSERT_TRUE(showSearchWindow()) << "the search window was not shown";
    }
    if (row.start == TypedShow::oncePageProcessRuns) {
        ASSERT_TRUE(waitFor([&] { return pageProcesses(running.pid()) == 1; }, 60s)) << "no page process started";
    }
    if (!atOnce) typeQuery(kQuery);
    expectPasted(kFound, std::string("search_typing_") + row.name + "_pasted.png");
}

INSTANTIATE_TEST_SUITE_P(
    Shows, TypedShows,
    ::testing::Values(
        TypedShow{"first_show", TypedShow::nothing, TypedShow::atActivation},
        TypedShow{"later_show", TypedShow::shownAndHidden, TypedShow::atActivation},
        TypedShow{"after_the_page_process_ended", TypedShow::hiddenUntilThePageProcessEnded, TypedShow::atActivation},
        TypedShow{"first_keys_during_the_page_start", TypedShow::nothing, TypedShow::oncePageProcessRuns},
        TypedShow{"first_show_typed_at_once", TypedShow::nothing, TypedShow::atOnceAfterTheHotkey},
        TypedShow{"later_show_typed_at_once", TypedShow::shownAndHidden, TypedShow::atOnceAfterTheHotkey},
        TypedShow{"after_the_page_process_ended_typed_at_once", TypedShow::hiddenUntilThePageProcessEnded,
                  TypedShow::atOnceAfterTheHotkey},
        TypedShow{"first_show_typed_before_the_window_manager_shows_it", TypedShow::nothing,
                  TypedShow::whileTheWindowManagerIsHeldUp},
        TypedShow{"after_the_page_process_ended_typed_before_the_window_manager_shows_it",
                  TypedShow::hiddenUntilThePageProcessEnded, TypedShow::whileTheWindowManagerIsHeldUp},
        TypedShow{"first_show_typed_while_the_program_is_busy", TypedShow::nothing, TypedShow::whileTheProgramIsBusy},
        TypedShow{"later_show_typed_while_the_program_is_busy", TypedShow::shownAndHidden,
                  TypedShow::whileTheProgramIsBusy}),
    [](const ::testing::TestParamInfo<TypedShow>& info) { return std::string(info.param.name); });

// Escape typed on the first show, before the page can take keys, once the
// window is active, at once after the hotkey, or at once after it while the
// program's GUI thread is busy (the hotkey and the letters before Escape):
// the window hides at once, the keys typed before it reach neither the window
// the user came from nor a later query, and the keyboard is free again.
enum class EscapeTyped { onceTheWindowIsActive, atOnceAfterTheHotkey, atOnceWhileTheProgramIsBusy };

std::string nameOf(EscapeTyped typed) {
    switch (typed) {
        case EscapeTyped::onceTheWindowIsActive: return "once_the_window_is_active";
        case EscapeTyped::atOnceAfterTheHotkey: return "at_once_after_the_hotkey";
        case EscapeTyped::atOnceWhileTheProgramIsBusy: return "at_once_while_the_program_is_busy";
    }
    return "";
}
void PrintTo(EscapeTyped typed, std::ostream* out) { *out << nameOf(typed); }

class EscapeOnTheFirstShow : public SearchWindowTyping, public ::testing::WithParamInterface<EscapeTyped> {};

TEST_P(EscapeOnTheFirstShow, HidesTheWindowAndDropsTheKeysTypedBeforeIt) {
    const EscapeTyped typed = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    if (typed == EscapeTyped::onceTheWindowIsActive) {
        ASSERT_TRUE(showSearchWindow()) << "the search window was not shown";
        EXPECT_EQ(runCommand({"xdotool", "type", "--delay", "70", "xyz"}).exit_code, 0);
    } else {
        std::unique_ptr<norvane::test::MainThreadHeld> busy;
        if (typed == EscapeTyped::atOnceWhileTheProgramIsBusy) {
            busy = std::make_unique<norvane::test::MainThreadHeld>(running.pid());
            ASSERT_TRUE(busy->held()) << "the program's GUI thread could not be held";
        }
        keys("alt+shift+slash");
        EXPECT_EQ(runCommand({"xdotool", "type", "--delay", "70", "xyz"}).exit_code, 0);
    }
    keys("Escape");
    EXPECT_TRUE(waitFor([] { return !shown(kSearchWindow); }, 5s)) << "Escape did not hide the window";
    ASSERT_TRUE(waitFor([] { return !shown(kSearchWindow); }, 30s));
    ASSERT_TRUE(waitFor([] { return !norvane::test::keyboardTaken(); }, 30s)) << "the keyboard stays held";
    // A letter typed into the window the user came from now: it arrives
    // after anything that reached the window before.
    ASSERT_EQ(runCommand({"xdotool", "windowactivate", "--sync", std::to_string(target->window())}).exit_code, 0);
    ASSERT_EQ(runCommand({"xdotool", "type", "q"}).exit_code, 0);
    ASSERT_TRUE(pumpUntil([&] { return target->typed().find('q') != std::string::npos; }, 30s))
        << "the window the user came from holds \"" << target->typed() << "\"";
    EXPECT_EQ(target->typed(), "q");
    runCommand({"xdotool", "key", "BackSpace"});
    ASSERT_TRUE(pumpUntil([&] { return target->typed().empty(); }, 30s));
    ASSERT_TRUE(showSearchWindow()) << "the search window was not shown again";
    typeQuery(kQuery);
    expectPasted(kFound, "search_typing_after_escape_" + nameOf(typed) + "_pasted.png");
}

INSTANTIATE_TEST_SUITE_P(Typing, EscapeOnTheFirstShow,
                         ::testing::Values(EscapeTyped::onceTheWindowIsActive, EscapeTyped::atOnceAfterTheHotkey,
                                           EscapeTyped::atOnceWhileTheProgramIsBusy),
                         [](const ::testing::TestParamInfo<EscapeTyped>& info) { return nameOf(info.param); });

// Typed at once after the hotkey, before the window manager has shown the
// window: a letter composed through the toolkit's input method (its Unicode
// entry, Ctrl+Shift+U, the code, space) reaches the box like the others, so
// the held keys pass through the input method when they are handed on.
TEST_F(SearchWindowTyping, KeysTypedAtOnceGoThroughTheInputMethod) {
    ASSERT_NO_FATAL_FAILURE(start());
    {
        HeldUpWindowManager heldUp(display->windowManager());
        keys("alt+shift+slash");
        typeQuery("lanternfis");
        keys("ctrl+shift+u");
        typeQuery("68");
        keys("space");
    }
    ASSERT_TRUE(waitFor([] { return active(kSearchWindow); }, 60s)) << "the search window was not shown";
    gdk_display_sync(gdk_display_get_default());
    norvane::test::pumpEvents();
    EXPECT_EQ(target->typed(), "") << "keys reached the window the user came from";
    expectPasted(kFound, "search_typing_input_method_typed_at_once_pasted.png");
}

// Each show asks the window manager to activate the window with the
// server's time, not 0, which marco logs at each show as a buggy client's.
TEST_F(SearchWindowTyping, EachShowAsksForActivationWithTheServersTime) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (int show = 0; show < 2; ++show) {
        SCOPED_TRACE("show " + std::to_string(show));
        norvane::test::ActivationRequests requests;
        const unsigned long before = requests.serverTime();
        ASSERT_TRUE(showSearchWindow()) << "the search window was not shown";
        // The window manager may activate the window as it maps it, before
        // the program has asked.
        std::vector<norvane::test::ActivationRequest> heard;
        const auto hear = [&] {
            for (const auto& request : requests.heard(kSearchWindow)) heard.push_back(request);
        };
        EXPECT_TRUE(waitFor(
            [&] {
                hear();
                return std::any_of(heard.begin(), heard.end(), [](const auto& r) { return r.source == 2; });
            },
            30s))
            << "the program did not ask for the search window's activation";
        keys("Escape");
        ASSERT_TRUE(waitFor([] { return !shown(kSearchWindow); }, 30s));
        hear();
        for (const norvane::test::ActivationRequest& request : heard) {
            EXPECT_NE(request.time, 0u) << "a request from source " << request.source << " carries no time";
            EXPECT_GE(request.time, before) << "a request from source " << request.source << " is older than the show";
        }
    }
}

// The popup hotkey pressed at once after the search hotkey, while the
// keyboard is held for the search window: the menu opens, with the keyboard,
// and the search window is hidden, as when the popup hotkey is pressed in the
// active search window.
TEST_F(SearchWindowTyping, ThePopupHotkeyPressedAtOnceOpensTheMenu) {
    ASSERT_NO_FATAL_FAILURE(start());
    keys("alt+shift+slash");
    keys("alt+shift+v");
    EXPECT_TRUE(waitFor([] { return norvane::test::openMenu().has_value() && norvane::test::keyboardTaken(); }, 60s))
        << "the menu did not open";
    EXPECT_TRUE(waitFor([] { return !shown(kSearchWindow); }, 30s)) << "the search window stays";
    keys("Escape");
    EXPECT_TRUE(waitFor([] { return !norvane::test::openMenu().has_value(); }, 30s));
    EXPECT_TRUE(waitFor([] { return !norvane::test::keyboardTaken(); }, 30s)) << "the keyboard stays held";
}

}  // namespace
