// Global hotkeys on the X display, and the popup hotkey read from the settings.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include "core/notification_center.h"
#include "core/notification_names.h"
#include "menu/menu_test_support.h"
#include "platform/hotkeys.h"
#include "support/x_display.h"
#include "ui/settings/general_panel.h"
#include "ui/ui_test_support.h"

using namespace norvane::test;

namespace {

// Exercises global hotkeys with real key presses on the X display, checking both that a handler
// runs and what the registry reports. The tests using id 4242 register chords directly; handler()
// forwards each press to a replaceable callback, through which pressed() learns the id. The popup
// tests instead store settings or use the settings page, then wait for the menu manager to
// register the resulting chord. Since an X key grab is exclusive, a second client holding the
// chord stands for a key that is taken.
class Hotkeys : public MenuTest {
protected:
    void TearDown() override {
        // Runs for every test of the fixture, even after a failed ASSERT, so no handler capturing
        // the fixture stays registered once it is destroyed.
        unregisterHotkey(4242);
        MenuTest::TearDown();
    }
    // Presses the combination through XTest; true when the id's handler ran
    // within `limit`. A press that must not arrive is given a short while.
    bool pressed(const std::string& keys, int id, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        // Zero means no press has arrived, so `id` must not be 0. A press that is not expected
        // costs the whole `limit`.
        int seen = 0;
        registerHandlerCheck = [&](int got) { seen = got; };
        xdotool({"key", keys});
        return waitUntil([&] { return seen == id; }, limit);
    }
    std::function<void(int)> registerHandlerCheck;
    HotkeyHandler handler() {
        // The callback is looked up at each press, not at registration, so one registration serves
        // several pressed() calls.
        return [this](int id) {
            if (registerHandlerCheck) registerHandlerCheck(id);
        };
    }
};

TEST_F(Hotkeys, PressReachesItsIdWhateverTheLocks) {
    ASSERT_TRUE(registerHotkey(4242, kHotkeyCtrl | kHotkeyAlt, 'K', handler()));
    EXPECT_TRUE(pressed("ctrl+alt+k", 4242));
    // X matches a key grab against the exact modifier state, in which Num Lock and Caps Lock count
    // too. Each lock is pressed a second time to restore the state for what follows.
    xdotool({"key", "Num_Lock"});
    EXPECT_TRUE(pressed("ctrl+alt+k", 4242));
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "Caps_Lock"});
    EXPECT_TRUE(pressed("ctrl+alt+k", 4242));
    xdotool({"key", "Caps_Lock"});
}

TEST_F(Hotkeys, OtherModifiersAndReleasedIdsAreNotReported) {
    ASSERT_TRUE(registerHotkey(4242, kHotkeyCtrl | kHotkeyAlt, 'K', handler()));
    wxTextCtrl* field = targetWindow();
    EXPECT_FALSE(pressed("ctrl+k", 4242, std::chrono::seconds(5)));
    unregisterHotkey(4242);
    EXPECT_FALSE(hotkeyRegistered(4242));
    EXPECT_FALSE(pressed("ctrl+alt+k", 4242, std::chrono::seconds(5)));
    // The key goes to the focused window again.
    xdotool({"type", "k"});
    EXPECT_TRUE(waitUntil([&] { return field->GetValue().Contains("k"); }));
}

// A handler opening a menu takes the keyboard while the hotkey is still held
// down; the press's own grab must not stand in its way.
TEST_F(Hotkeys, AHandlerCanTakeTheKeyboardWhileTheKeyIsHeld) {
    wxTextCtrl* field = targetWindow();
    GdkWindow* window = gtk_widget_get_window(field->GetParent()->GetHandle());
    ASSERT_NE(window, nullptr);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // No GDK grab status is negative, so -1 means the handler has not run yet.
    int status = -1;
    ASSERT_TRUE(registerHotkey(4242, kHotkeyCtrl | kHotkeyAlt, 'K', [&](int) {
        // A passive key grab turns active at the press and lasts until the key is released. If
        // another connection still held it here, this call would return GDK_GRAB_ALREADY_GRABBED.
        status = gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr, nullptr);
        if (status == GDK_GRAB_SUCCESS) gdk_seat_ungrab(seat);
    }));
    xdotool({"keydown", "ctrl+alt+k"});
    // An EXPECT, not an ASSERT: after a timeout the keys must still be released below, or they
    // would stay down for later tests.
    EXPECT_TRUE(waitUntil([&] { return status != -1; }, std::chrono::seconds(10)));
    xdotool({"keyup", "k", "alt", "ctrl"});
    EXPECT_EQ(status, GDK_GRAB_SUCCESS);
}

TEST_F(Hotkeys, KeyHeldByAnotherClientFailsAndGrabsNothing) {
    OtherClientGrab other(XK_v, ShiftMask | Mod1Mask);
    EXPECT_FALSE(registerHotkey(4242, kHotkeyAlt | kHotkeyShift, 'V', handler()));
    EXPECT_FALSE(hotkeyRegistered(4242));
}

TEST_F(Hotkeys, CodesThatNameNoKeyFail) {
    EXPECT_FALSE(registerHotkey(4242, kHotkeyAlt, 0, handler()));
    EXPECT_FALSE(registerHotkey(4242, kHotkeyAlt, -28, handler()));
    EXPECT_EQ(keysymOfVirtualKey(0xBF), static_cast<unsigned long>(XK_slash));
    EXPECT_EQ(keysymOfVirtualKey('D'), static_cast<unsigned long>(XK_d));
    // Virtual-key codes use upper-case ASCII for letters. Lower-case 'd' is 0x64, and with keypad
    // 0 at 0x60 that is keypad 4.
    EXPECT_EQ(keysymOfVirtualKey('d'), static_cast<unsigned long>(XK_KP_4));
}

struct SettingCase {
    const char* name;
    const char* major;  // nullptr: not stored
    const char* minor;
    const char* key;
    bool registered;
    int modifiers;
    int virtualKey;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class PopupHotkeySetting : public MenuTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(PopupHotkeySetting, Registers) {
    const SettingCase& c = GetParam();
    auto& settings = SettingsStore::instance();
    if (c.major) settings.setString(SettingKeys::setting_hotkey_major, c.major);
    if (c.minor) settings.setString(SettingKeys::setting_hotkey_minor, c.minor);
    if (c.key) settings.setString(SettingKeys::setting_hotkey_key, c.key);
    EXPECT_EQ(menu()->registerHotkey(), c.registered);
    int modifiers = -1, key = -1;
    // The registry must agree with the returned result: a disabled hotkey leaves no entry under
    // the menu's id.
    EXPECT_EQ(registeredHotkey(MenuManager::menuHotkeyId, modifiers, key), c.registered);
    if (c.registered) {
        EXPECT_EQ(modifiers, c.modifiers);
        EXPECT_EQ(key, c.virtualKey);
    }
}

constexpr int kAltShift = kHotkeyAlt | kHotkeyShift;
// The two modifiers are combined, so Ctrl with Ctrl is just Ctrl, while Alt as the major one adds
// nothing: Alt, Ctrl, Q gives Ctrl+Q. A missing major or key brings back Alt+Shift+V, even when
// the key is "Disable".
const SettingCase kSettings[] = {
    {"NothingStored", nullptr, nullptr, nullptr, true, kAltShift, 'V'},
    {"CtrlAltQ", "Ctrl", "Alt", "Q", true, kHotkeyCtrl | kHotkeyAlt, 'Q'},
    {"CtrlCtrlIsCtrlAlone", "Ctrl", "Ctrl", "Q", true, kHotkeyCtrl, 'Q'},
    {"ShiftAltK", "Shift", "Alt", "K", true, kAltShift, 'K'},
    {"MajorAltGivesNoModifier", "Alt", "Ctrl", "Q", true, kHotkeyCtrl, 'Q'},
    {"AllDisabled", "Disable", "Disable", "Disable", false, 0, 0},
    {"DisableWithEmptyMajorIsDefault", nullptr, "Alt", "Disable", true, kAltShift, 'V'},
    {"EmptyKeyIsDefault", "Ctrl", "Alt", nullptr, true, kAltShift, 'V'},
    {"LowerCaseDisableIsTheKeyD", "Ctrl", "Alt", "disable", true, kHotkeyCtrl | kHotkeyAlt, 'd'},
    {"DigitKey", "Ctrl", "Alt", "7", true, kHotkeyCtrl | kHotkeyAlt, '7'},
};

// The names become test name suffixes, as in Settings/PopupHotkeySetting.Registers/CtrlAltQ, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Settings, PopupHotkeySetting, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Hotkeys, PopupHotkeyFollowsItsSettingChange) {
    ASSERT_TRUE(menu()->hotkeyActive());
    SettingsStore::instance().setString(SettingKeys::setting_hotkey_major, "Ctrl");
    SettingsStore::instance().setString(SettingKeys::setting_hotkey_minor, "Alt");
    SettingsStore::instance().setString(SettingKeys::setting_hotkey_key, "Q");
    // Posted after all three values are stored: Ctrl read without a key would give the default
    // chord again.
    NotificationCenter::instance().post(NotificationNames::hotkey_gmenu_changed);
    int modifiers = 0, key = 0;
    // The key is compared as well, because the old Alt+Shift+V registration would satisfy the
    // lookup alone.
    EXPECT_TRUE(waitUntil([&] { return registeredHotkey(MenuManager::menuHotkeyId, modifiers, key) && key == 'Q'; }));
    EXPECT_EQ(modifiers, kHotkeyCtrl | kHotkeyAlt);

    // Alt+Shift+V is free again: it types into the focused window.
    wxTextCtrl* field = targetWindow();
    xdotool({"key", "alt+shift+v"});
    // Typed after the chord, the x shows when the chord has been dealt with; only then does a
    // closed menu prove anything.
    xdotool({"type", "x"});
    EXPECT_TRUE(waitUntil([&] { return field->GetValue().Contains("x"); }));
    EXPECT_FALSE(menu()->isShowing());
}

TEST_F(Hotkeys, TakenPopupKeyLeavesNoHotkeyUntilItIsFree) {
    menu();
    // The menu's own grab has to go first, or the other client could not take the same chord.
    unregisterHotkey(MenuManager::menuHotkeyId);
    {
        OtherClientGrab other(XK_v, ShiftMask | Mod1Mask);
        NotificationCenter::instance().post(NotificationNames::hotkey_gmenu_changed);
        EXPECT_TRUE(waitUntil([&] { return !menu()->hotkeyActive(); }));
        EXPECT_FALSE(hotkeyRegistered(MenuManager::menuHotkeyId));
    }
    NotificationCenter::instance().post(NotificationNames::hotkey_gmenu_changed);
    EXPECT_TRUE(waitUntil([&] { return menu()->hotkeyActive(); }));
}

}  // namespace

namespace {

TEST_F(Hotkeys, TheGeneralPageChangesThePopupHotkeyAtOnce) {
    ASSERT_TRUE(menu()->hotkeyActive());
    wxTextCtrl* field = targetWindow();
    NotedMessages noted;
    // The parent window owns the page and deletes it.
    auto* page = new GeneralPanel(field->GetParent());
    choose(page->majorModifier(), "Ctrl");
    choose(page->hotkeyKey(), "K");
    int modifiers = 0, key = 0;
    ASSERT_TRUE(waitUntil([&] { return registeredHotkey(MenuManager::menuHotkeyId, modifiers, key) && key == 'K'; }));
    // Alt was never chosen here; it is the page's minor modifier, left as it was.
    EXPECT_EQ(modifiers, kHotkeyCtrl | kHotkeyAlt);

    // The old chord is free again: it reaches the focused field.
    field->SetFocus();
    xdotool({"key", "alt+shift+v"});
    xdotool({"type", "x"});
    EXPECT_TRUE(waitUntil([&] { return field->GetValue().Contains("x"); }));
    EXPECT_FALSE(menu()->isShowing());

    // The new one opens the popup menu.
    Steps steps;
    steps.then([] {
             xdotool({"key", "ctrl+alt+k"});
         })
        .then([&] { return isMenuShown(menu()->popup()); },
              [] {
                  xdotool({"key", "Escape"});
              });
    steps.start();
    // Both conditions are needed: the menu is also not showing before the hotkey has opened it.
    EXPECT_TRUE(waitUntil([&] { return steps.done() && !menu()->isShowing(); }));

    // A chord another client holds leaves the menu without a hotkey, silently.
    {
        // Ctrl and Alt are still selected on the page, so choosing J asks for exactly this chord.
        OtherClientGrab other(XK_j, ControlMask | Mod1Mask);
        choose(page->hotkeyKey(), "J");
        EXPECT_TRUE(waitUntil([&] { return !menu()->hotkeyActive(); }));
        EXPECT_FALSE(hotkeyRegistered(MenuManager::menuHotkeyId));
    }
    // The choice stays stored although its registration failed.
    EXPECT_EQ(SettingsStore::instance().getString(SettingKeys::setting_hotkey_key), "J");
    EXPECT_TRUE(noted.texts.empty());
}

}  // namespace
