// Driving the real program from the keyboard, as a person would: keys and text
// through xdotool, which window is active, and the popup menu's entries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace norvane::test {

// Sends a key chord (xdotool's names) / types text to the focused window.
void keys(const std::string& chord);
void type(const std::string& text);
// Whether a client window called `title` is mapped / is the active one.
bool shown(const std::string& title);
bool active(const std::string& title);
// Whether any window is the active one, rather than the desktop.
bool anyWindowActive();
// Moves the pointer to `x`,`y` of the screen and, once the server has it
// there, clicks `button`; false when xdotool failed or the pointer was not
// there within half a minute. (xdotool's --sync waits for the pointer to
// leave where it was, which it never does when it is there already, and
// bounds that wait by a count of short sleeps that a busy machine stretches.)
bool clickAt(int x, int y, const std::string& button = "1");
// clickAt at `x`,`y` of the X window `window` (from the top left of its
// inside), taken to the screen's coordinates when called; false also when
// the window is gone.
bool clickInWindow(unsigned long window, int x, int y, const std::string& button = "1");
// Types `path` into the active file chooser called `chooser` (its location
// field) and presses Enter; true once the chooser is gone. On a busy machine
// the field may open after the first keys, or its completion may take the
// Enter: while the chooser stays, the path is typed again, three times in all.
bool chooseInFileDialog(const std::string& chooser, const std::string& path);
// Clicks the close box of the window called `title` (closeBoxOf). True once
// the window is hidden and the window manager has let go of it, its frame
// gone: events caused later (a key, a click) reach the program after the
// program has heard of that.
bool clickCloseBox(const std::string& title);
// Whether a client holds the keyboard grabbed, as an open menu does: keys
// sent before it has would be lost.
bool keyboardTaken();
// Opens the popup menu with its hotkey (`chord` in xdotool's names; a number
// is a key code); true once it is open and has the keyboard, false when it
// was not within a minute. Right after start the hotkey may not be taken yet:
// it is pressed again while no menu is open (a press would close one).
bool openPopupMenu(const std::string& chord = "alt+shift+v");
// Opens the popup menu with `open` (by default openPopupMenu()) and, once it
// has the keyboard, activates the entry `upFromEnd` places above its last one
// ("退出Velisk"); true once the window called `title` is the active one. The
// keyboard skips separators and disabled entries, as a person's would. The
// menu's entries follow the account's state, which settles a moment after a
// sign-in, so a walk that opened nothing is tried again (three in all).
bool openThroughMenu(int upFromEnd, const std::string& title,
                     const std::function<bool()>& open = std::function<bool()>());

// A tray for the program's icon: Debian's trayer at the top right of the
// screen, started before the program (which puts its icon there as it
// starts) and stopped with the object.
class Tray {
public:
    // `placement`: more of trayer's options, which take the place of the top
    // right (such as "--monitor", "1", "--edge", "bottom", "--align", "left").
    explicit Tray(const std::vector<std::string>& placement = {});
    // The tray's panel showed up within half a minute.
    bool started() const { return !panel_.empty(); }
    // Opens the popup menu with a click on the program's icon once the tray
    // has taken the icon in; true once the menu is open and has the keyboard,
    // false when it was not within a minute.
    bool openMenu() const;

private:
    Subprocess trayer_;
    std::string panel_;  // the panel's X window, as xdotool names it
};

}  // namespace norvane::test
