// The real program under a keyboard map set after it started, as a desktop's
// keyboard settings set the user's layout after the session's autostart: its
// popup hotkey opens the menu when pressed as the user would press it, and a
// clip chosen there is pasted into a GTK text view of this test process,
// which reads Ctrl with the key symbol v. Menus are driven by keys only;
// screenshots go under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/keyboard_layout.h"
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
using norvane::test::keyNamed;
using norvane::test::keys;
using norvane::test::openMenus;
using norvane::test::pumpUntil;
using norvane::test::runCommand;
using norvane::test::setLayout;
using norvane::test::Subprocess;

namespace {

constexpr char kClip[] = "typed after a layout change";

// The popup hotkey's chord as the user presses it: Shift+Alt with the key
// that types v, or with the key in the V place (by key code) where none does.
std::string hotkeyChord(bool byKeyCode) {
    return byKeyCode ? "shift+alt+" + std::to_string(keyNamed("AB04")) : "shift+alt+v";
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> atStart;  // setxkbmap's arguments before the program starts
    bool startByKeyCode;               // the hotkey pressed by key code under the start's map
    std::vector<std::string> after;    // set once the program runs
    bool afterByKeyCode;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class KeyboardMapInProgram : public norvane::test::ProgramAndPasteTarget<::testing::TestWithParam<LayoutCase>> {
protected:
    // A window of this process with an empty text view, active, as the
    // window the user works in; it notes the keys pressed with Ctrl.
    void showTarget() {
        target = std::make_unique<norvane::test::PasteTarget>(norvane::test::PasteTarget::Field::textView);
        ASSERT_TRUE(target->active());
    }
    std::string typed() const { return target->typed(); }
};

TEST_P(KeyboardMapInProgram, TheHotkeyOpensTheMenuAndAPasteLands) {
    const LayoutCase& c = GetParam();
    // Ctrl+V, whose v a map may lack.
    SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, 0);
    setLayout(c.atStart);
    running = norvane::test::startLoggedProgram();
    ASSERT_TRUE(running.running());
    ASSERT_TRUE(norvane::test::copyUntilCaptured(kClip));
    // The program has taken its hotkey under the start's map.
    ASSERT_TRUE(norvane::test::openPopupMenu(hotkeyChord(c.startByKeyCode)))
        << "the hotkey did not open the menu under the start's map";
    keys("Escape");
    ASSERT_TRUE(norvane::test::waitFor([] { return openMenus().empty(); }));

    setLayout(c.after);
    showTarget();
    ASSERT_TRUE(norvane::test::openPopupMenu(hotkeyChord(c.afterByKeyCode)))
        << "the hotkey did not open the menu after the layout change";
    const std::string name = std::string("program_keyboard_map_") + c.name;
    norvane::test::saveScreenshot(norvane::test::screenArea(openMenus().front()), name + "_menu.png");
    // Off the menu, the pointer selects nothing; "1" opens the newest clip's
    // submenu, whose first entry pastes it.
    runCommand({"xdotool", "mousemove", "5", "5"});
    keys("1");
    ASSERT_TRUE(pumpUntil([] { return openMenus().size() == 2; })) << "the clip's submenu was not shown";
    keys("Home");
    keys("Return");
    EXPECT_TRUE(pumpUntil([&] { return typed() == kClip; })) << "the view holds: " << typed();
    const std::vector<guint>& withCtrl = target->withCtrl();
    EXPECT_NE(std::find(withCtrl.begin(), withCtrl.end(), GDK_KEY_v), withCtrl.end()) << "the view did not read Ctrl+v";
    if (const auto shown = norvane::test::clientWindowNamed("Paste target"))
        norvane::test::saveScreenshot(norvane::test::screenArea(*shown), name + "_pasted.png");
}

const LayoutCase kLayouts[] = {
    {"DvorakAfterUs", {"-layout", "us"}, false, {"-layout", "us", "-variant", "dvorak"}, false},
    {"UsRuAfterRu", {"-layout", "ru"}, true, {"-layout", "us,ru"}, false},
    {"RuAfterUs", {"-layout", "us"}, false, {"-layout", "ru"}, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardMapInProgram, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
