// Hotkeys and the paste keystroke under keyboard maps other than the one the
// program started with: layouts set with setxkbmap on the test's display, the
// hotkey pressed as a person would (by its letter, or by the key in the V
// place where no key types v), the paste typed into a text field of ours.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/textctrl.h>

#include "platform/hotkeys.h"
#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "support/keyboard_layout.h"
#include "support/subprocess.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <glib.h>

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

constexpr int kId = 4242;

// The key that types the symbol in the server's map now (a connection of its
// own reads it afresh); 0 when none does.
int keyTyping(KeySym symbol) {
    const DisplayConnection connection;
    return connection ? XKeysymToKeycode(connection.get(), symbol) : 0;
}

// A key code, other than `besides`, that no group of the server's map uses; 0 when none.
int otherUnusedKey(int besides) {
    const DisplayConnection connection;
    if (!connection) return 0;
    Display* d = connection.get();
    int low = 0, high = 0, width = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym* map = XGetKeyboardMapping(d, low, high - low + 1, &width);
    if (map == nullptr) return 0;
    int found = 0;
    for (int code = low; code <= high && found == 0; ++code) {
        bool unused = code != besides;
        for (int i = 0; i < width && unused; ++i) unused = map[(code - low) * width + i] == NoSymbol;
        if (unused) found = code;
    }
    XFree(map);
    return found;
}

// Once the toolkit has read the notices of the last change of the map, it
// agrees with the server on whether some key types v.
bool toolkitHasTheMap() {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    const bool toolkitTypesV = gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                                 GDK_KEY_v, &keys, &count) &&
                               count > 0;
    g_free(keys);
    return toolkitTypesV == (keyTyping(XK_v) != 0);
}

// The keyboard group in force.
int currentGroup() {
    const DisplayConnection connection;
    XkbStateRec state{};
    if (!connection || XkbGetState(connection.get(), XkbUseCoreKbd, &state) != Success) return -1;
    return state.group;
}

// A shown, active window of ours with a text field that has the focus, which
// notes the key symbol and Ctrl of every key pressed in it.
class Target {
public:
    Target() {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Paste target", wxPoint(40, 40), wxSize(360, 100));
        field_ = new wxTextCtrl(frame_, wxID_ANY);
        field_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            if (event.ControlDown() || event.ShiftDown())
                pressed_.push_back({event.GetRawKeyCode(), event.ControlDown()});
            event.Skip();
        });
        frame_->Show();
        frame_->Raise();
        EXPECT_TRUE(waitUntil([&] { return activeWindow() == nativeWindowOf(frame_); }));
        field_->SetFocus();
    }
    ~Target() { frame_->Destroy(); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    wxTextCtrl* field() const { return field_; }
    // Whether a key read as `keyval` was pressed with Ctrl held (or without, for Shift).
    bool sawKey(unsigned int keyval, bool control) const {
        for (const auto& [seen, ctrl] : pressed_)
            if (seen == keyval && ctrl == control) return true;
        return false;
    }
    void forget() {
        pressed_.clear();
        field_->Clear();
    }

private:
    wxFrame* frame_;
    wxTextCtrl* field_;
    std::vector<std::pair<unsigned int, bool>> pressed_;
};

// Presses the chord (xdotool's names; a number is a key code) until the
// hotkey's handler has run, as a person presses again a key that did
// nothing; false when it did not within half a minute.
bool pressUntilHeard(const std::string& chord, const int& heard) {
    const int before = heard;
    return waitUntil(
        [&] {
            runCommand({"xdotool", "key", chord});
            return waitUntil([&] { return heard > before; }, 1s);
        },
        30s);
}

struct MapCase {
    const char* name;
    std::vector<std::string> atRegistration;  // setxkbmap's arguments
    std::vector<std::string> after;           // set once the hotkey is registered; empty: none
    const char* pressedKey;    // the XKB key name pressed for the hotkey's key; nullptr: the key that types it
    const char* freedKey;      // a key that does not report the hotkey: the one it left, or one it must not take
    int virtualKey = 'V';      // the hotkey's key, with Shift+Alt
    const char* symbol = "v";  // its X key symbol's name
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class HotkeyAcrossMaps : public ::testing::TestWithParam<MapCase> {
protected:
    void TearDown() override { unregisterHotkey(kId); }
};

// Shift+Alt+V registered under one map, then another map set: the hotkey
// answers on the key that types v, or where none does, on the key in the V
// place; the key it held before answers no more. A symbol of the main block
// is put on a key of a US keyboard's main block that types it, never on a
// key such keyboards lack.
TEST_P(HotkeyAcrossMaps, AnswersOnTheKeyOfItsLetter) {
    const MapCase& c = GetParam();
    setLayout(c.atRegistration);
    ASSERT_TRUE(waitUntil(toolkitHasTheMap));
    int heard = 0;
    ASSERT_TRUE(registerHotkey(kId, kHotkeyAlt | kHotkeyShift, c.virtualKey, [&](int) { ++heard; }));
    if (!c.after.empty()) setLayout(c.after);

    const std::string key = c.pressedKey != nullptr ? std::to_string(keyNamed(c.pressedKey)) : c.symbol;
    ASSERT_NE(key, "0");
    EXPECT_TRUE(pressUntilHeard("shift+alt+" + key, heard)) << "the hotkey did not answer on " << key;
    EXPECT_TRUE(hotkeyRegistered(kId));

    if (c.freedKey != nullptr) {
        Target target;
        const int before = heard;
        runCommand({"xdotool", "key", "shift+alt+" + std::to_string(keyNamed(c.freedKey))});
        // A press that reaches the field: the hotkey did not take it (a
        // digit, which every map here types).
        runCommand({"xdotool", "key", "1"});
        EXPECT_TRUE(waitUntil([&] { return target.field()->GetValue().Contains("1"); }));
        EXPECT_EQ(heard, before) << "the key the hotkey left still answers";
    }
}

const MapCase kMaps[] = {
    {"DvorakSetAfterwards", {"-layout", "us"}, {"-layout", "us", "-variant", "dvorak"}, nullptr, "AB04"},
    {"LatinInTheSecondGroupOnly", {"-layout", "us"}, {"-layout", "ru,us", "-variant", ",dvorak"}, "AB09", "AB04"},
    {"CyrillicOnlyAtRegistration", {"-layout", "ru"}, {}, "AB04", nullptr},
    {"UsRuSetAfterCyrillicOnly", {"-layout", "ru"}, {"-layout", "us,ru"}, nullptr, nullptr},
    {"CyrillicOnlySetAfterUs", {"-layout", "us"}, {"-layout", "ru"}, "AB04", nullptr},
    // ru types "/" with Shift on the key above Return and, unshifted, on the
    // key between left Shift and Z, which ANSI keyboards lack.
    {"SlashUnderCyrillicOnlyOnTheMainBlock", {"-layout", "ru"}, {}, "BKSL", "LSGT", 0xBF, "slash"},
    {"SlashSetAfterUsOnTheMainBlock", {"-layout", "us"}, {"-layout", "ru"}, "BKSL", "LSGT", 0xBF, "slash"},
};

INSTANTIATE_TEST_SUITE_P(Maps, HotkeyAcrossMaps, ::testing::ValuesIn(kMaps),
                         [](const auto& info) { return std::string(info.param.name); });

// Another client holds the chord on the key the new map puts v on: the
// hotkey is dropped, silently, and holds no key.
TEST(HotkeyAfterAMapChange, ARegrabAnotherClientRefusesDropsTheHotkey) {
    // Under us, the key of "." is the key of v under Dvorak.
    const OtherClientGrab other(XK_period, ShiftMask | Mod1Mask);
    ASSERT_TRUE(registerHotkey(kId, kHotkeyAlt | kHotkeyShift, 'V', [](int) {}));
    setLayout({"-layout", "us", "-variant", "dvorak"});
    EXPECT_TRUE(waitUntil([] { return !hotkeyRegistered(kId); }, 30s));
    EXPECT_EQ(hotkeyKeyCode(kId), 0);
}

// A chord changed while the map differs from the start's: the new chord is
// grabbed once, and the old one gives back the key the map moved it to.
TEST(HotkeyAfterAMapChange, AChordChangedThenLeavesNoOldGrab) {
    int heard = 0;
    ASSERT_TRUE(registerHotkey(kId, kHotkeyAlt | kHotkeyShift, 'V', [&](int) { ++heard; }));
    setLayout({"-layout", "us", "-variant", "dvorak"});
    ASSERT_TRUE(pressUntilHeard("shift+alt+v", heard));
    ASSERT_TRUE(registerHotkey(kId, kHotkeyCtrl | kHotkeyAlt, 'Q', [&](int) { ++heard; }));
    EXPECT_TRUE(pressUntilHeard("ctrl+alt+q", heard));
    // Shift+Alt+V, by its letter and in its old place, is any other key again.
    Target target;
    const int before = heard;
    runCommand({"xdotool", "key", "shift+alt+v"});
    runCommand({"xdotool", "key", "shift+alt+" + std::to_string(keyNamed("AB04"))});
    runCommand({"xdotool", "key", "x"});
    EXPECT_TRUE(waitUntil([&] { return target.field()->GetValue().Contains("x"); }));
    EXPECT_EQ(heard, before);
    unregisterHotkey(kId);
}

// The clipboard held by xclip for the life of the object.
class ClipboardText {
public:
    explicit ClipboardText(const std::string& text) {
        const auto file = std::filesystem::path(std::getenv("HOME")) / "offer.txt";
        std::ofstream(file) << text;
        owner_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", file.string()});
        EXPECT_TRUE(waitUntil([&] { return runCommand({"xclip", "-selection", "clipboard", "-o"}).out == text; }));
    }

private:
    std::unique_ptr<Subprocess> owner_;
};

struct PasteCase {
    const char* name;
    std::vector<std::string> layout;  // setxkbmap's arguments
    bool scratchKey;                  // no group types v: a key code is mapped for the keystroke
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class PasteAcrossMaps : public ::testing::TestWithParam<PasteCase> {};

// Under each map the field reads Ctrl with the key symbol v (Shift with
// Insert) and pastes; two pastes in a row both land; the user's group and
// map are as before afterwards, but for a key code mapped to v where no key
// types it, which stays until another client changes the map.
TEST_P(PasteAcrossMaps, TheWindowReadsTheChordAndPastes) {
    const PasteCase& c = GetParam();
    setLayout(c.layout);
    ASSERT_TRUE(waitUntil(toolkitHasTheMap));
    const int group = currentGroup();
    const ClipboardText clipboard("pasted under another map");
    Target target;

    // A hotkey on v stays on its key while the keystroke maps a key of its own.
    EXPECT_TRUE(registerHotkey(kId, kHotkeyAlt | kHotkeyShift, 'V', [](int) {}));
    const int hotkeyKey = hotkeyKeyCode(kId);
    std::set<int> hotkeyKeys;
    const guint watch = g_timeout_add(
        2,
        [](gpointer keys) -> gboolean {
            static_cast<std::set<int>*>(keys)->insert(hotkeyKeyCode(kId));
            return G_SOURCE_CONTINUE;
        },
        &hotkeyKeys);

    for (const bool shiftInsert : {false, true}) {
        SCOPED_TRACE(shiftInsert ? "Shift+Insert" : "Ctrl+V");
        target.forget();
        typePasteChord(shiftInsert);
        typePasteChord(shiftInsert);
        EXPECT_TRUE(waitUntil([&] {
            return target.field()->GetValue() == wxString::FromUTF8("pasted under another mappasted under another map");
        })) << target.field()->GetValue();
        EXPECT_TRUE(shiftInsert ? target.sawKey(GDK_KEY_Insert, false) : target.sawKey(GDK_KEY_v, true));
        EXPECT_EQ(currentGroup(), group);
    }
    if (c.scratchKey) {
        // The key code mapped for the keystroke stays mapped, for a window
        // that reads the keys late and for the next keystroke...
        const int scratch = keyTyping(XK_v);
        EXPECT_NE(scratch, 0) << "the key code mapped to v was given back with the map unchanged";
        // ...until another client changes the map: then it is given back,
        // and the next keystroke maps one again.
        const int other = otherUnusedKey(scratch);
        ASSERT_NE(other, 0);
        {
            const DisplayConnection connection;
            KeySym filler = XK_F30;
            XChangeKeyboardMapping(connection.get(), other, 1, &filler, 1);
            XSync(connection.get(), False);
        }
        EXPECT_TRUE(waitUntil([] { return keyTyping(XK_v) == 0; }, 30s)) << "the key code outlived a map change";
        target.forget();
        typePasteChord(false);
        EXPECT_TRUE(waitUntil([&] {
            return target.field()->GetValue() == wxString::FromUTF8("pasted under another map");
        })) << target.field()->GetValue();
    }
    g_source_remove(watch);
    EXPECT_EQ(hotkeyKeys, std::set<int>{hotkeyKey});
    unregisterHotkey(kId);
}

const PasteCase kPasteMaps[] = {
    {"Dvorak", {"-layout", "us", "-variant", "dvorak"}, false},
    {"LatinInTheSecondGroupOnly", {"-layout", "ru,us"}, false},
    {"CyrillicOnly", {"-layout", "ru"}, true},
};

INSTANTIATE_TEST_SUITE_P(Maps, PasteAcrossMaps, ::testing::ValuesIn(kPasteMaps),
                         [](const auto& info) { return std::string(info.param.name); });

// No key types v and every key code is in use: nothing is typed, and the
// program says so.
TEST(PasteAcrossMapsFull, AKeystrokeThatCannotBeTypedIsSaid) {
    setLayout({"-layout", "ru"});
    {
        const DisplayConnection connection;
        Display* d = connection.get();
        ASSERT_NE(d, nullptr);
        int low = 0, high = 0, width = 0;
        XDisplayKeycodes(d, &low, &high);
        KeySym* map = XGetKeyboardMapping(d, low, high - low + 1, &width);
        ASSERT_NE(map, nullptr);
        for (int code = low; code <= high; ++code) {
            bool unused = true;
            for (int i = 0; i < width; ++i) unused = unused && map[(code - low) * width + i] == NoSymbol;
            KeySym filler = XK_F30;
            if (unused) XChangeKeyboardMapping(d, code, 1, &filler, 1);
        }
        XFree(map);
        XSync(d, False);
    }
    ASSERT_TRUE(waitUntil([] { return keyTyping(XK_F30) != 0; }));
    const ClipboardText clipboard("never pasted");
    Target target;
    ::testing::internal::CaptureStderr();
    typePasteChord(false);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the paste keys Ctrl+V could not be typed"), std::string::npos) << said;
    EXPECT_TRUE(target.field()->GetValue().empty());
}

}  // namespace
}  // namespace norvane::test
