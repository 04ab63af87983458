// The real program under a keyboard map set after it started, as a desktop's
// keyboard settings set the user's layout after the session's autostart: its
// popup hotkey opens the menu when pressed as the user would press it, and a
// clip chosen there is pasted into a GTK text view of this test process,
// which reads Ctrl with the key symbol v. Under a map without Latin letters a
// paste lands in a window that reads its keys late, and the key code mapped
// to v for it is given back at the end. Menus are driven by keys only;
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

// The key that types the symbol in the server's map now; 0 when none does.
int keyTyping(KeySym symbol) {
    const norvane::test::DisplayConnection connection;
    return connection ? XKeysymToKeycode(connection.get(), symbol) : 0;
}

// Makes this process read its events late, as a program busy with other work:
// it stops for `lateness` at the first notice of a change of the keyboard map
// (the paste keystroke's key code mapped to v), before it reads the keys
// that follow, for the life of the object.
class LateReader {
public:
    explicit LateReader(std::chrono::milliseconds lateness) : lateness_(lateness) {
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        if (!XkbQueryExtension(d, &opcode, &xkbEvent_, &error, &major, &minor)) xkbEvent_ = -1;
        gdk_window_add_filter(nullptr, &LateReader::seen, this);
    }
    ~LateReader() { gdk_window_remove_filter(nullptr, &LateReader::seen, this); }
    LateReader(const LateReader&) = delete;
    LateReader& operator=(const LateReader&) = delete;

    bool stopped() const { return stopped_; }

private:
    static GdkFilterReturn seen(GdkXEvent* native, GdkEvent*, gpointer self) {
        auto* late = static_cast<LateReader*>(self);
        const auto* event = static_cast<const XEvent*>(native);
        const bool mapNotice =
            event->type == MappingNotify ||
            (event->type == late->xkbEvent_ && reinterpret_cast<const XkbAnyEvent*>(event)->xkb_type == XkbMapNotify);
        if (mapNotice && !late->stopped_) {
            late->stopped_ = true;
            // The lateness stands for the program's own work; nothing is waited for.
            std::this_thread::sleep_for(late->lateness_);
        }
        return GDK_FILTER_CONTINUE;
    }

    std::chrono::milliseconds lateness_;
    int xkbEvent_ = -1;
    bool stopped_ = false;
};

struct LateCase {
    const char* name;
    std::chrono::milliseconds lateness;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateTargetUnderCyrillic : public norvane::test::ProgramAndPasteTarget<::testing::TestWithParam<LateCase>> {};

// Under ru alone no key types v: the program maps a spare key code to v for
// Ctrl+V. A window that reads the keys later than the keystroke still reads
// Ctrl+v and pastes, the next paste too; once the program has ended on
// SIGTERM no key types v.
TEST_P(LateTargetUnderCyrillic, APasteLandsAndTheEndGivesTheKeyCodeBack) {
    SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, 0);
    setLayout({"-layout", "ru"});
    ASSERT_EQ(keyTyping(XK_v), 0);
    running = norvane::test::startLoggedProgram();
    ASSERT_TRUE(running.running());
    ASSERT_TRUE(norvane::test::copyUntilCaptured(kClip));
    target = std::make_unique<norvane::test::PasteTarget>(norvane::test::PasteTarget::Field::textView);
    ASSERT_TRUE(target->active());

    std::string expected;
    for (int paste = 1; paste <= 2; ++paste) {
        SCOPED_TRACE(paste);
        const LateReader late(GetParam().lateness);
        ASSERT_TRUE(norvane::test::openPopupMenu(hotkeyChord(true))) << "the hotkey did not open the menu";
        runCommand({"xdotool", "mousemove", "5", "5"});
        keys("1");
        ASSERT_TRUE(pumpUntil([] { return openMenus().size() == 2; })) << "the clip's submenu was not shown";
        keys("Home");
        keys("Return");
        expected += kClip;
        EXPECT_TRUE(pumpUntil([&] { return target->typed() == expected; })) << "the view holds: " << target->typed();
        // The first paste mapped the key code; the second found it mapped.
        EXPECT_EQ(late.stopped(), paste == 1);
    }
    const std::vector<guint>& withCtrl = target->withCtrl();
    EXPECT_EQ(std::count(withCtrl.begin(), withCtrl.end(), GDK_KEY_v), 2) << "the view did not read Ctrl+v twice";
    if (const auto shown = norvane::test::clientWindowNamed("Paste target"))
        norvane::test::saveScreenshot(norvane::test::screenArea(*shown),
                                      std::string("program_late_target_") + GetParam().name + ".png");
    EXPECT_NE(keyTyping(XK_v), 0) << "the key code mapped to v was given back while the program ran";

    norvane::test::quitProgram(running);
    EXPECT_TRUE(norvane::test::waitFor([] { return keyTyping(XK_v) == 0; }, 30s))
        << "the key code mapped to v outlived the program";
}

const LateCase kLateness[] = {
    {"Late150ms", 150ms},
    {"Late500ms", 500ms},
};

INSTANTIATE_TEST_SUITE_P(Targets, LateTargetUnderCyrillic, ::testing::ValuesIn(kLateness),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
