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

bool active(const std::string& title) {
    const CommandResult name = runCommand({"xdotool", "getactivewindow", "getwindowname"});
    return name.exit_code == 0 && name.out == title + "\n";
}

bool chooseInFileDialog(const std::string& chooser, const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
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
    const int result = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    return result == AlreadyGrabbed;
}

bool openPopupMenu() {
    return waitFor(
        [] {
            if (!openMenu()) keys("alt+shift+v");
            return waitFor([] { return openMenu().has_value() && keyboardTaken(); }, 3s);
        },
        60s);
}

bool openThroughMenu(int upFromEnd, const std::string& title) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!openPopupMenu()) return false;
        for (int i = 0; i <= upFromEnd; ++i) keys("Up");
        keys("Return");
        if (waitFor([&] { return active(title); }, 20s)) return true;
        if (openMenu()) keys("Escape");
    }
    return false;
}

}  // namespace norvane::test
