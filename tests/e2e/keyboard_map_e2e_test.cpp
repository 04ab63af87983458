// The real program under a keyboard map set after it started, as a desktop's
// keyboard settings set the user's layout after the session's autostart: its
// popup hotkey opens the menu when pressed as the user would press it, and a
// clip chosen there is pasted into a GTK text view of this test process,
// which reads Ctrl with the key symbol v. Menus are driven by keys only;
// screenshots go under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/XKBlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::keys;
using norvane::test::openMenus;
using norvane::test::runCommand;
using norvane::test::Subprocess;

namespace {

constexpr char kClip[] = "typed after a layout change";

void pumpEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

template <typename Done>
bool pumpUntil(Done done, std::chrono::seconds limit = 30s) {
    return norvane::test::waitFor(
        [&] {
            pumpEvents();
            return done();
        },
        limit);
}

// The key code of an XKB key name in the server's map; 0 when none.
int keyNamed(const std::string& name) {
    const norvane::test::DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return 0;
    XkbDescPtr map = XkbGetMap(d, 0, XkbUseCoreKbd);
    int found = 0;
    if (map != nullptr && XkbGetNames(d, XkbKeyNamesMask, map) == Success && map->names != nullptr) {
        for (int code = map->min_key_code; code <= map->max_key_code && found == 0; ++code) {
            const char* key = map->names->keys[code].name;
            if (std::string(key, strnlen(key, XkbKeyNameLength)) == name) found = code;
        }
    }
    if (map != nullptr) XkbFreeKeyboard(map, XkbAllComponentsMask, True);
    return found;
}

void setLayout(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"setxkbmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(runCommand(argv).exit_code, 0) << "setxkbmap failed";
}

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

class KeyboardMapInProgram : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        ASSERT_TRUE(norvane::test::quietProfile());
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    void TearDown() override {
        if (target != nullptr) gtk_widget_destroy(target);
        pumpEvents();
        norvane::test::quitProgramIfRunning(running);
    }

    // A window of this process with an empty text view, active, as the
    // window the user works in; it notes the keys pressed with Ctrl.
    void showTarget() {
        target = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(target), "Paste target");
        gtk_window_set_default_size(GTK_WINDOW(target), 420, 120);
        gtk_window_move(GTK_WINDOW(target), 40, 40);
        view = gtk_text_view_new();
        gtk_container_add(GTK_CONTAINER(target), view);
        g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) {
                             if (event->state & GDK_CONTROL_MASK)
                                 static_cast<std::vector<guint>*>(self)->push_back(event->keyval);
                             return FALSE;
                         }),
                         &withCtrl);
        gtk_widget_show_all(target);
        ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(target); }));
        const unsigned long id = gdk_x11_window_get_xid(gtk_widget_get_window(target));
        ASSERT_TRUE(pumpUntil([&] {
            if (runCommand({"xdotool", "getactivewindow"}).out == std::to_string(id) + "\n") return true;
            gtk_window_present(GTK_WINDOW(target));
            return false;
        }));
        gtk_widget_grab_focus(view);
        pumpEvents();
    }
    std::string typed() const {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        std::string out = text != nullptr ? text : "";
        g_free(text);
        return out;
    }

    std::unique_ptr<norvane::test::XDisplay> display;
    Subprocess running;
    GtkWidget* target = nullptr;
    GtkWidget* view = nullptr;
    std::vector<guint> withCtrl;  // key symbols the view read with Ctrl held
};

TEST_P(KeyboardMapInProgram, TheHotkeyOpensTheMenuAndAPasteLands) {
    const LayoutCase& c = GetParam();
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
