// The real program's windows opened from its menus: 搜索, 设置 and 插件 chosen
// in the popup menu and in the tray menu, on their first show after the start
// and on a later one, with another program's window focused before and with
// none, stay on the screen, drawn, and keep the focus. A paste made in the
// search window opened on an empty desktop goes to no window of the program.
// (A paste chosen in the menus reaches the window the user came from:
// plugin_paste_e2e_test.cpp.) Menus are driven by keys; screenshots go under
// the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wx/image.h>

#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::active;
using norvane::test::clientWindowNamed;
using norvane::test::keys;
using norvane::test::runCommand;
using norvane::test::shown;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

constexpr const char* kSearchWindow = "Velisk搜索";
constexpr const char* kSettingsWindow = "设置";
constexpr const char* kPluginsWindow = "Velisk插件";
constexpr const char* kOtherProgram = "Other program";

// The search page's light palette: its background.
constexpr norvane::test::Colour kPageBackground{0xf6, 0xf7, 0xfb};

// Whether the picture shows a window the program has drawn: more than a plain
// ground, and next to none of the desktop's black, which shows where a window
// just mapped has not drawn yet.
bool drawnWindow(const wxImage& picture) {
    return picture.IsOk() && norvane::test::coloursOf(picture) > 2 &&
           norvane::test::pixelsOf(picture, {0, 0, 0}, 0) < picture.GetWidth() * picture.GetHeight() / 20;
}
bool drawnSearchPage(const wxImage& picture) {
    return drawnWindow(picture) &&
           norvane::test::pixelsOf(picture, kPageBackground, 2) > picture.GetWidth() * picture.GetHeight() / 4;
}

enum class Opener { popupMenu, trayMenu };

// Whether the window stays on the screen for `span` from now; false as soon
// as it is gone.
bool staysShown(const std::string& title, std::chrono::seconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (!shown(title)) return false;
        std::this_thread::sleep_for(50ms);
    }
    return shown(title);
}

class ProgramWithMenus {
protected:
    void setUpProgram(Opener opener) {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        ASSERT_TRUE(norvane::test::quietProfile());
        if (opener == Opener::trayMenu) {
            tray = std::make_unique<norvane::test::Tray>();
            ASSERT_TRUE(tray->started());
        }
        // The pointer rests in a corner, over no window.
        runCommand({"xdotool", "mousemove", "0", "0"});
        running = norvane::test::startLoggedProgram();
        ASSERT_TRUE(running.running());
        // Captured once the program listens, so its hotkeys are there too.
        ASSERT_TRUE(norvane::test::copyUntilCaptured("a clip in the history")) << "the clip was never captured";
    }
    void stopProgram() { norvane::test::quitProgramIfRunning(running); }

    bool openMenuWith(Opener opener) const {
        return opener == Opener::trayMenu ? tray->openMenu() : norvane::test::openPopupMenu();
    }

    std::unique_ptr<norvane::test::XDisplay> display;
    std::unique_ptr<norvane::test::Tray> tray;
    Subprocess running;
};

// Another program's window, active.
class OtherProgram {
public:
    OtherProgram() : window_({"xmessage", "-title", kOtherProgram, "-geometry", "+60+500", "another program"}) {}
    bool active() const {
        return waitFor([] {
            if (norvane::test::active(kOtherProgram)) return true;
            runCommand({"xdotool", "search", "--name", kOtherProgram, "windowactivate"});
            return false;
        });
    }

private:
    Subprocess window_;
};

struct WindowRow {
    const char* name;
    const char* title;
    // Signed out the menu ends: 登录/注册, 搜索, 插件, 设置, 退出Velisk.
    int upFromEnd;
    Opener opener;
    // The first show with another program's window focused and the second
    // without, or the reverse.
    bool firstWithOtherProgram;
};
void PrintTo(const WindowRow& row, std::ostream* os) { *os << row.name; }

class WindowChosenInAMenu : public ProgramWithMenus, public ::testing::TestWithParam<WindowRow> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(setUpProgram(GetParam().opener)); }
    void TearDown() override { stopProgram(); }

    // Shows the row's window through its menu entry and checks that it is
    // still on the screen 5 s after it became active, drawn; then closes it.
    void showAndKeep(const std::string& when) {
        const WindowRow& row = GetParam();
        SCOPED_TRACE(when);
        const Opener opener = row.opener;
        ASSERT_TRUE(norvane::test::openThroughMenu(row.upFromEnd, row.title, [&] { return openMenuWith(opener); }))
            << row.title << " was not shown and active";
        EXPECT_TRUE(staysShown(row.title, 5s)) << row.title << " went from the screen";
        // The focus was not taken back to the window the user came from.
        EXPECT_TRUE(active(row.title)) << row.title << " lost the focus";
        const bool search = std::string(row.title) == kSearchWindow;
        const wxImage picture = norvane::test::settledPicture([&] { return clientWindowNamed(row.title); }, 3,
                                                              search ? drawnSearchPage : drawnWindow);
        norvane::test::saveScreenshot(picture, std::string("menu_chosen_") + row.name + "_" + when + ".png");
        EXPECT_TRUE(picture.IsOk()) << row.title << " is not drawn";
        ASSERT_TRUE(shown(row.title));
        if (search) {
            keys("Escape");
            ASSERT_TRUE(waitFor([&] { return !shown(row.title); }, 30s));
        } else {
            ASSERT_TRUE(norvane::test::clickCloseBox(row.title));
        }
    }
};

TEST_P(WindowChosenInAMenu, StaysShownOnTheFirstShowAndOnALaterOne) {
    const WindowRow& row = GetParam();
    std::unique_ptr<OtherProgram> other;
    if (row.firstWithOtherProgram) {
        other = std::make_unique<OtherProgram>();
        ASSERT_TRUE(other->active());
    } else {
        ASSERT_FALSE(norvane::test::anyWindowActive());
    }
    showAndKeep(row.firstWithOtherProgram ? "first_with_other_program" : "first_alone");
    if (row.firstWithOtherProgram) {
        other.reset();
        ASSERT_TRUE(waitFor([] { return !norvane::test::anyWindowActive(); }));
    } else {
        other = std::make_unique<OtherProgram>();
        ASSERT_TRUE(other->active());
    }
    showAndKeep(row.firstWithOtherProgram ? "later_alone" : "later_with_other_program");
}

const WindowRow kWindowRows[] = {
    {"search_popup_alone_first", kSearchWindow, 3, Opener::popupMenu, false},
    {"search_popup_other_first", kSearchWindow, 3, Opener::popupMenu, true},
    {"search_tray_alone_first", kSearchWindow, 3, Opener::trayMenu, false},
    {"search_tray_other_first", kSearchWindow, 3, Opener::trayMenu, true},
    {"settings_popup_alone_first", kSettingsWindow, 1, Opener::popupMenu, false},
    {"settings_popup_other_first", kSettingsWindow, 1, Opener::popupMenu, true},
    {"settings_tray_alone_first", kSettingsWindow, 1, Opener::trayMenu, false},
    {"settings_tray_other_first", kSettingsWindow, 1, Opener::trayMenu, true},
    {"plugins_popup_alone_first", kPluginsWindow, 2, Opener::popupMenu, false},
    {"plugins_popup_other_first", kPluginsWindow, 2, Opener::popupMenu, true},
    {"plugins_tray_alone_first", kPluginsWindow, 2, Opener::trayMenu, false},
    {"plugins_tray_other_first", kPluginsWindow, 2, Opener::trayMenu, true},
};

INSTANTIATE_TEST_SUITE_P(Windows, WindowChosenInAMenu, ::testing::ValuesIn(kWindowRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The key presses the X server handles, recorded through the RECORD
// extension, and those of them it gives one top-level window of another
// program, heard through the input extension (which the toolkit asks for its
// keys); each on a connection of its own, from the moment the object is made.
class KeyPresses {
public:
    explicit KeyPresses(unsigned long window) {
        control_ = XOpenDisplay(nullptr);
        data_ = XOpenDisplay(nullptr);
        watch_ = XOpenDisplay(nullptr);
        if (control_ == nullptr || data_ == nullptr || watch_ == nullptr) return;
        watching_ = watchWindow(window);
        XRecordRange* range = XRecordAllocRange();
        if (range == nullptr) return;
        range->device_events = {KeyPress, KeyPress};
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        if (context_ != 0 &&
            !XRecordEnableContextAsync(data_, context_, &KeyPresses::recorded, reinterpret_cast<XPointer>(this)))
            context_ = 0;
    }
    ~KeyPresses() {
        if (context_ != 0) {
            XRecordDisableContext(control_, context_);
            XSync(control_, False);
            XRecordProcessReplies(data_);
            XRecordFreeContext(control_, context_);
        }
        for (Display* d : {control_, data_, watch_})
            if (d != nullptr) XCloseDisplay(d);
    }
    KeyPresses(const KeyPresses&) = delete;
    KeyPresses& operator=(const KeyPresses&) = delete;

    bool listening() const { return context_ != 0 && watching_; }
    // Reads what was heard so far.
    void read() {
        XRecordProcessReplies(data_);
        while (XPending(watch_) > 0) {
            XEvent event;
            XNextEvent(watch_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != inputOpcode_ || !XGetEventData(watch_, cookie))
                continue;
            if (cookie->evtype == XI_KeyPress) ++given_[static_cast<XIDeviceEvent*>(cookie->data)->detail];
            XFreeEventData(watch_, cookie);
        }
    }
    // Presses of the key (an X key symbol) made, and given to the window.
    int made(unsigned long keysym) const { return count(made_, keysym); }
    int givenToWindow(unsigned long keysym) const { return count(given_, keysym); }

private:
    // Asks for the window's key presses, and for those of its input-only
    // children, one of which the toolkit gives the focus. Key presses go to
    // every client that asked on the first window that has a client asking,
    // and the toolkit asks on these: what it is given stays the same.
    bool watchWindow(unsigned long window) {
        int event = 0, error = 0, major = 2, minor = 0;
        if (!XQueryExtension(watch_, "XInputExtension", &inputOpcode_, &event, &error) ||
            XIQueryVersion(watch_, &major, &minor) != Success)
            return false;
        std::vector<Window> windows{window};
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(watch_, window, &root, &parent, &children, &count) && children != nullptr) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(watch_, children[i], &attributes) && attributes.c_class == InputOnly)
                    windows.push_back(children[i]);
            }
            XFree(children);
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        for (Window w : windows) XISelectEvents(watch_, w, &mask, 1);
        XSync(watch_, False);
        return true;
    }

    static void recorded(XPointer closure, XRecordInterceptData* data) {
        auto* self = reinterpret_cast<KeyPresses*>(closure);
        if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
            const auto* event = reinterpret_cast<const xEvent*>(data->data);
            if ((event->u.u.type & 0x7f) == KeyPress) ++self->made_[event->u.u.detail];
        }
        XRecordFreeData(data);
    }

    Display* control_ = nullptr;
    Display* data_ = nullptr;
    Display* watch_ = nullptr;
    XRecordContext context_ = 0;
    int inputOpcode_ = -1;
    bool watching_ = false;
    std::map<int, int> made_;  // presses by key code
    std::map<int, int> given_;

    int count(const std::map<int, int>& presses, unsigned long keysym) const {
        const auto it = presses.find(XKeysymToKeycode(control_, keysym));
        return it == presses.end() ? 0 : it->second;
    }
};

class SearchWindowOnAnEmptyDesktop : public ProgramWithMenus, public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(setUpProgram(Opener::popupMenu)); }
    void TearDown() override { stopProgram(); }
};

// No window to bring back: the search window hides before the paste keystroke,
// which reaches no window of the program (the page would take it as typed).
TEST_F(SearchWindowOnAnEmptyDesktop, APasteHidesTheWindowAndTheKeystrokeMissesIt) {
    ASSERT_FALSE(norvane::test::anyWindowActive());
    keys("alt+shift+slash");
    const wxImage picture =
        norvane::test::settledPicture([] { return clientWindowNamed(kSearchWindow); }, 3, drawnSearchPage);
    norvane::test::saveScreenshot(picture, "search_window_on_an_empty_desktop.png");
    ASSERT_TRUE(picture.IsOk()) << "the search page was not drawn";
    ASSERT_TRUE(waitFor([] { return active(kSearchWindow); }));
    const auto window = norvane::test::clientWindowId(kSearchWindow);
    ASSERT_TRUE(window);

    KeyPresses presses(*window);
    ASSERT_TRUE(presses.listening());
    // The selected row, the newest clip, is pasted.
    keys("Return");
    EXPECT_TRUE(waitFor(
        [&] {
            presses.read();
            return presses.made(XK_v) + presses.made(XK_Insert) > 0;
        },
        60s))
        << "no paste keystroke was made";
    EXPECT_TRUE(waitFor([] { return !shown(kSearchWindow); }, 30s)) << "the search window stayed";
    // The server hands a press on as it records it: a second more to read
    // what was given, with nothing to wait on but time.
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
        presses.read();
        std::this_thread::sleep_for(20ms);
    }
    // The window heard the Return that asked for the paste, and no key of the paste keystroke.
    EXPECT_EQ(presses.givenToWindow(XK_Return), 1);
    EXPECT_EQ(presses.givenToWindow(XK_v) + presses.givenToWindow(XK_Insert), 0)
        << "the search window was given the paste keystroke";
    EXPECT_TRUE(running.running());
}

}  // namespace
