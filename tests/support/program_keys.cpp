/*
 * Drives a program on the X display through xdotool and checks the outcome over short-lived Xlib
 * connections. Input is sent without knowing whether the program is ready for it, so the larger
 * steps poll for a visible result, such as an active window, a vanished chooser or a grabbed
 * keyboard, and repeat the input where that is harmless. The menu functions build on this: a menu
 * counts as open only when its window is found and the keyboard is grabbed, and only then are
 * arrow keys sent.
 */
#include "support/program_keys.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/program_lock.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace norvane::test {

void keys(const std::string& chord) { EXPECT_EQ(runCommand({"xdotool", "key", chord}).exit_code, 0) << chord; }

void type(const std::string& text) {
    EXPECT_EQ(runCommand({"xdotool", "type", "--delay", "20", text}).exit_code, 0) << text;
}

bool shown(const std::string& title) { return clientWindowNamed(title).has_value(); }

namespace {

// The active window while it is mapped; 0 for none. The window manager may
// leave behind the id of the last active window once that window is gone or
// hidden.
unsigned long activeMappedWindow() {
    const CommandResult id = runCommand({"xdotool", "getactivewindow"});
    if (id.exit_code != 0 || id.out.empty()) return 0;
    const unsigned long window = std::stoul(id.out);
    const DisplayConnection connection;
    XWindowAttributes attributes;
    if (!connection || !XGetWindowAttributes(connection.get(), window, &attributes) ||
        attributes.map_state != IsViewable)
        return 0;
    return window;
}

}  // namespace

bool active(const std::string& title) {
    const unsigned long window = activeMappedWindow();
    if (window == 0) return false;
    const CommandResult name = runCommand({"xdotool", "getwindowname", std::to_string(window)});
    // xdotool ends the name with a newline, so the whole title must match, not just a part of it.
    return name.exit_code == 0 && name.out == title + "\n";
}

bool anyWindowActive() { return activeMappedWindow() != 0; }

namespace {

bool pointerAt(int x, int y) {
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return false;
    Window root = None, child = None;
    int rootX = -1, rootY = -1, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    // XQueryPointer returns False when the pointer is on another screen, which counts as not being
    // there.
    return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) &&
           rootX == x && rootY == y;
}

}  // namespace

bool clickAt(int x, int y, const std::string& button) {
    if (runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).exit_code != 0) return false;
    if (!waitFor([&] { return pointerAt(x, y); }, 30s)) return false;
    return runCommand({"xdotool", "click", button}).exit_code == 0;
}

bool clickInWindow(unsigned long window, int x, int y, const std::string& button) {
    int rootX = 0, rootY = 0;
    {
        const DisplayConnection connection;
        Display* d = connection.get();
        Window child = None;
        // Turns window coordinates into screen ones: with the window's inside starting at 40,40,
        // the point 10,5 becomes 50,45.
        if (d == nullptr || !XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &rootX, &rootY, &child))
            return false;
    }
    return clickAt(rootX, rootY, button);
}

bool chooseInFileDialog(const std::string& chooser, const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A chooser that closes late, after the previous attempt's 20 s, is no longer shown and so
        // counts as success here.
        if (!waitFor([&] { return active(chooser); }, 30s)) return !shown(chooser);
        // Opens the location field, or selects what it holds, which the typing replaces.
        keys("ctrl+l");
        type(path);
        keys("Return");
        if (waitFor([&] { return !shown(chooser); }, 20s)) return true;
    }
    return false;
}

bool clickCloseBox(const std::string& title) {
    const auto id = clientWindowId(title);
    const auto box = closeBoxOf(title);
    // No --sync: it waits for a motion, which never comes when the pointer is
    // already there (the last close box clicked); the server takes the move
    // and the click in order.
    if (!id || !box ||
        runCommand({"xdotool", "mousemove", std::to_string(box->x), std::to_string(box->y), "click", "1"}).exit_code !=
            0)
        return false;
    // The id was looked up before the click, so the frame can still be queried once the title is
    // no longer shown.
    return waitFor(
        [&] {
            const auto frame = frameExtentsOf(*id);
            return !shown(title) && frame && frame->none();
        },
        30s);
}

bool keyboardTaken() {
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return false;
    // Trying to take the grab is how its state is found out. If it succeeds, nobody held the
    // keyboard, and it is released at once so that keys reach their window again. Other failures
    // don't count as taken.
    const int result = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    return result == AlreadyGrabbed;
}

bool openPopupMenu(const std::string& chord) {
    return waitFor(
        [&] {
            if (!openMenu()) keys(chord);
            // Each round gives the menu 3 s to appear and grab the keyboard before the chord may
            // be sent again, so a minute allows about twenty rounds.
            return waitFor([] { return openMenu().has_value() && keyboardTaken(); }, 3s);
        },
        60s);
}

bool openThroughMenu(int upFromEnd, const std::string& title, const std::function<bool()>& open) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!(open ? open() : openPopupMenu())) return false;
        // The first Up in a fresh menu lands on the last entry, hence one press more than
        // upFromEnd: 0 sends one Up, 2 sends three and ends two places above the last.
        for (int i = 0; i <= upFromEnd; ++i) keys("Up");
        keys("Return");
        if (waitFor([&] { return active(title); }, 20s)) return true;
        // A menu left open would keep its selection, and the next attempt would count its Up
        // presses from there instead of from the end.
        if (openMenu()) keys("Escape");
    }
    return false;
}

namespace {

std::vector<std::string> trayerCommand(const std::vector<std::string>& placement) {
    std::vector<std::string> command{"trayer",      "--edge",  "top",      "--align", "right",
                                     "--widthtype", "request", "--height", "32"};
    // Given later, trayer's options take the place of earlier ones.
    command.insert(command.end(), placement.begin(), placement.end());
    return command;
}

}  // namespace

Tray::Tray(const std::vector<std::string>& placement) : trayer_(trayerCommand(placement)) {
    waitFor([&] {
        panel_ = runCommand({"xdotool", "search", "--classname", "panel"}).out;
        return !panel_.empty();
    });
    // The search may print several ids, one per line; the first is kept. With no output this stays
    // empty, and started() is false.
    panel_ = panel_.substr(0, panel_.find('\n'));
}

bool Tray::openMenu() const {
    if (panel_.empty()) return false;
    // The panel grows from its empty width once it holds the icon.
    const bool embedded = waitFor(
        [&] {
            // Matches a width of exactly 2, because the x must follow at once: 2x32 is still
            // empty, 24x32 is not.
            const auto geometry = runCommand({"xdotool", "getwindowgeometry", panel_}).out;
            return geometry.find("Geometry: 2x") == std::string::npos;
        },
        60s);
    if (!embedded) return false;
    return waitFor(
        [&] {
            // The qualified name reaches the free function; unqualified, it would find this
            // member. The click is sent only while no menu is open, at half the default panel
            // height of 32.
            if (!norvane::test::openMenu())
                runCommand({"xdotool", "mousemove", "--window", panel_, "9", "16", "click", "1"});
            return waitFor([] { return norvane::test::openMenu().has_value() && keyboardTaken(); }, 3s);
        },
        60s);
}

}  // namespace norvane::test
