// The keyboard held for a window on its way to the screen: taken by a
// hotkey's handler, the keys typed at once after the hotkey reach the window
// (kept until it is active) and not the window that had the focus, also while
// the GUI thread is busy at the press, and the hold ends once the window is
// active. Such a hotkey is grabbed as the others are. Another hotkey pressed during the hold
// still runs its handler. A keyboard that another client holds is refused.
// Given back, or its owner gone, the keyboard is free at once; the hold never
// outlives its bound, even while the GUI thread serves no events. The keys are real ones, typed with xdotool.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <thread>

#include <wx/frame.h>
#include <wx/textctrl.h>

#include "platform/hotkeys.h"
#include "platform/key_hold.h"
#include "platform/keyboard_hold.h"
#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

constexpr int kShowId = 7101;
constexpr int kOtherId = 7102;

// Another client of the display, as another program would be.
class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    // Grabs the keyboard for itself; true when it got it.
    bool grab() {
        const bool got = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync,
                                       CurrentTime) == GrabSuccess;
        XSync(display_, False);
        return got;
    }
    void ungrab() {
        XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
    }
    // Whether the keyboard is free for another client.
    bool keyboardFree() {
        const bool free = grab();
        if (free) ungrab();
        return free;
    }

private:
    Display* display_;
};

class HeldKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        other = new wxFrame(nullptr, wxID_ANY, "Other program", wxPoint(50, 50), wxSize(300, 100));
        otherField = new wxTextCtrl(other, wxID_ANY);
        other->Show();
        ASSERT_TRUE(waitUntil([&] {
            requestActivation(nativeWindowOf(other));
            return activeWindow() == nativeWindowOf(other);
        }));
        otherField->SetFocus();
        held = new wxFrame(nullptr, wxID_ANY, "Held for", wxPoint(400, 50), wxSize(300, 100));
        field = new wxTextCtrl(held, wxID_ANY);
        keys = std::make_unique<KeyHold>(held, [] {});
        hold = std::make_unique<KeyboardHold>(held, [&] {
            ++given;
            held->CallAfter([&] { keys->release(); });
        });
    }
    void TearDown() override {
        setHotkeyKeyboardTake(kShowId, nullptr);
        unregisterHotkey(kShowId);
        unregisterHotkey(kOtherId);
        hold.reset();
        keys.reset();
        held->Destroy();
        other->Destroy();
    }

    // What the search window's hotkey does after the hold: the show.
    void showHeld() {
        held->Show();
        field->SetFocus();
        requestActivation(nativeWindowOf(held));
    }

    wxFrame* other = nullptr;
    wxTextCtrl* otherField = nullptr;
    wxFrame* held = nullptr;
    wxTextCtrl* field = nullptr;
    std::unique_ptr<KeyHold> keys;
    std::unique_ptr<KeyboardHold> hold;
    int given = 0;
};

TEST_F(HeldKeyboard, KeysTypedAtOnceAfterTheHotkeyReachTheShownWindowOnly) {
    setHotkeyKeyboardTake(kShowId, [&] {
        if (hold->take()) keys->hold();
    });
    ASSERT_TRUE(registerHotkey(kShowId, kHotkeyCtrl | kHotkeyAlt, 'K', [&](int) { showHeld(); }));
    // One command: no wait between the hotkey and the letters.
    Subprocess typing({"xdotool", "key", "ctrl+alt+k", "type", "--delay", "40", "abcdef"});
    ASSERT_TRUE(waitUntil([&] { return held->IsShown(); }, 30s));
    EXPECT_EQ(typing.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == "abcdef"; }, 30s))
        << "the shown window holds \"" << field->GetValue() << "\"";
    EXPECT_EQ(otherField->GetValue(), "");
    EXPECT_TRUE(waitUntil([&] { return !hold->held() && activeWindow() == nativeWindowOf(held); }, 30s));
    EXPECT_FALSE(keyboardHeld());
    EXPECT_EQ(given, 1);
    // The window is active: later keys go straight on.
    EXPECT_EQ(runCommand({"xdotool", "type", "g"}).exit_code, 0);
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == "abcdefg"; }, 30s)) << field->GetValue();
    EXPECT_TRUE(OtherClient().keyboardFree());
}

// The GUI thread busy when the hotkey is pressed (a long step of its own, a
// loaded machine): its press waits behind the step, and the keys typed at
// once after it still reach the shown window only, once the thread serves
// events again.
TEST_F(HeldKeyboard, KeysTypedWhileTheGuiThreadIsBusyReachTheShownWindowOnly) {
    setHotkeyKeyboardTake(kShowId, [&] {
        if (hold->take()) keys->hold();
    });
    ASSERT_TRUE(registerHotkey(kShowId, kHotkeyCtrl | kHotkeyAlt, 'K', [&](int) { showHeld(); }));
    Subprocess typing({"xdotool", "key", "ctrl+alt+k", "type", "--delay", "40", "abcdef"});
    // Busy until the typing has ended, serving no events meanwhile.
    EXPECT_EQ(typing.wait(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(waitUntil([&] { return held->IsShown(); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == "abcdef"; }, 30s))
        << "the shown window holds \"" << field->GetValue() << "\"";
    EXPECT_EQ(otherField->GetValue(), "") << "keys reached the window that had the focus";
    EXPECT_TRUE(waitUntil([&] { return !hold->held() && activeWindow() == nativeWindowOf(held); }, 30s));
    EXPECT_TRUE(OtherClient().keyboardFree());
}

// A hotkey that holds the keyboard is grabbed as the others are: whatever
// the locks, not where another client holds its key, and given back to the
// window with the focus once unregistered.
TEST_F(HeldKeyboard, AHotkeyThatHoldsTheKeyboardIsGrabbedAsTheOthersAre) {
    setHotkeyKeyboardTake(kShowId, [&] { hold->take(); });
    int presses = 0;
    {
        OtherClientGrab other(XK_k, ControlMask | Mod1Mask);
        EXPECT_FALSE(registerHotkey(kShowId, kHotkeyCtrl | kHotkeyAlt, 'K', [&](int) { ++presses; }));
        EXPECT_FALSE(hotkeyRegistered(kShowId));
    }
    ASSERT_TRUE(registerHotkey(kShowId, kHotkeyCtrl | kHotkeyAlt, 'K', [&](int) {
        ++presses;
        hold->give();
    }));
    EXPECT_EQ(runCommand({"xdotool", "key", "Num_Lock", "ctrl+alt+k", "Num_Lock"}).exit_code, 0);
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }, 30s));
    unregisterHotkey(kShowId);
    EXPECT_EQ(runCommand({"xdotool", "key", "ctrl+alt+k"}).exit_code, 0);
    EXPECT_EQ(runCommand({"xdotool", "type", "k"}).exit_code, 0);
    EXPECT_TRUE(waitUntil([&] { return otherField->GetValue() == "k"; }, 30s)) << otherField->GetValue();
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(OtherClient().keyboardFree());
}

TEST_F(HeldKeyboard, AnotherHotkeyPressedDuringTheHoldRunsItsHandler) {
    int others = 0;
    ASSERT_TRUE(registerHotkey(kOtherId, kHotkeyCtrl | kHotkeyAlt, 'J', [&](int) {
        ++others;
        hold->give();
    }));
    ASSERT_TRUE(hold->take());
    EXPECT_TRUE(keyboardHeld());
    EXPECT_EQ(runCommand({"xdotool", "key", "ctrl+alt+j"}).exit_code, 0);
    EXPECT_TRUE(waitUntil([&] { return others == 1; }, 30s));
    EXPECT_FALSE(hold->held());
    EXPECT_TRUE(OtherClient().keyboardFree());
}

TEST_F(HeldKeyboard, AKeyboardAnotherClientHoldsIsRefused) {
    OtherClient client;
    ASSERT_TRUE(client.grab());
    EXPECT_FALSE(hold->take());
    EXPECT_FALSE(hold->held());
    EXPECT_FALSE(keyboardHeld());
    client.ungrab();
    EXPECT_TRUE(hold->take());
    hold->give();
    EXPECT_FALSE(hold->held());
    EXPECT_TRUE(client.keyboardFree());
}

// Hidden before it became active, or its owner gone: the keyboard is free.
TEST_F(HeldKeyboard, AHideOrTheHoldsEndGivesTheKeyboardBack) {
    OtherClient client;
    ASSERT_TRUE(hold->take());
    EXPECT_FALSE(client.keyboardFree());
    hold->give();
    EXPECT_TRUE(client.keyboardFree());
    EXPECT_EQ(given, 0);
    ASSERT_TRUE(hold->take());
    EXPECT_FALSE(client.keyboardFree());
    hold.reset();
    EXPECT_FALSE(keyboardHeld());
    EXPECT_TRUE(client.keyboardFree());
}

// The window never becomes active and the GUI thread is stuck (as in a long
// load): the keyboard is free again all the same, and the GUI thread hears of
// the end once it serves events again.
TEST_F(HeldKeyboard, TheHoldEndsAtItsBoundWhileTheGuiThreadServesNoEvents) {
    ASSERT_TRUE(hold->take());
    OtherClient client;
    EXPECT_FALSE(client.keyboardFree());
    const auto limit = std::chrono::steady_clock::now() + 60s;
    bool free = false;
    while (!free && std::chrono::steady_clock::now() < limit) {
        free = client.keyboardFree();
        if (!free) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(free) << "the keyboard stayed held";
    EXPECT_TRUE(waitUntil([&] { return !hold->held() && given == 1; }, 30s));
    EXPECT_FALSE(keyboardHeld());
    // Taken again afterwards.
    EXPECT_TRUE(hold->take());
    hold->give();
    EXPECT_TRUE(client.keyboardFree());
}

}  // namespace
}  // namespace norvane::test
