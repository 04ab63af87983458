// Driving the real program from the keyboard, as a person would: keys and text
// through xdotool, which window is active, and the popup menu's entries.
#pragma once

#include <string>

namespace norvane::test {

// Sends a key chord (xdotool's names) / types text to the focused window.
void keys(const std::string& chord);
void type(const std::string& text);
// Whether a client window called `title` is mapped / is the active one.
bool shown(const std::string& title);
bool active(const std::string& title);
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
// Opens the popup menu with its hotkey; true once it is open and has the
// keyboard, false when it was not within a minute. Right after start the
// hotkey may not be taken yet: it is pressed again while no menu is open (a
// press would close one).
bool openPopupMenu();
// Opens the popup menu with openPopupMenu() and, once it has the keyboard,
// activates the entry `upFromEnd` places above its last one ("退出Velisk");
// true once the window called `title` is the active one. The keyboard skips
// separators and disabled entries, as a person's would. The menu's entries
// follow the account's state, which settles a moment after a sign-in, so a
// walk that opened nothing is tried again (three in all).
bool openThroughMenu(int upFromEnd, const std::string& title);

}  // namespace norvane::test
