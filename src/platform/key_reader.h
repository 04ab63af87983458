// The keyboard read by a thread of its own over an X connection of its own,
// so that the press of a hotkey that holds the keyboard (setHotkeyKeyboardTake,
// platform/hotkeys.h) is read at once, whatever the GUI thread is doing: the
// thread grabs the whole keyboard to a hidden window of its connection as it
// reads the press, while the hotkey's own grab still holds it, so no key
// typed after the hotkey goes to the window that had the focus. Every key
// the connection reads reaches the GUI thread afterwards, in order. A hold
// ends when the GUI thread gives it back, and kMostHeld after it was taken
// at the latest, even while the GUI thread serves no events (not while the
// whole program is stopped). The hold itself, its keys handed on to a window
// and its end on the window's activation, is KeyboardHold's
// (platform/keyboard_hold.h).
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace keyreader {

constexpr std::chrono::milliseconds kMostHeld{5000};

// A hold of the keyboard: the X window the keyboard is held to, made for
// this hold alone; 0 is none.
using Hold = unsigned long;

// What the connection read, handed to the GUI thread in the order read.
struct Notice {
    enum Kind { key, holdEnded } kind = key;
    bool press = false;
    unsigned int keycode = 0;
    unsigned int state = 0;  // with the keyboard group, as the toolkit's connection reports it
    unsigned long time = 0;
    // The hold the key was typed in, or the hold that ended; 0 for a key
    // typed with no hold.
    Hold hold = 0;
    // A hotkey's press, on which `hold` was taken.
    bool tookHold = false;
};

// GUI thread. Each notice runs `listener` on the GUI thread, before the
// toolkit's events waiting at that moment. Starts the connection.
void setListener(std::function<void(const Notice&)> listener);
// Whether the connection is up (the display is X11 and could be opened).
bool available();

// GUI thread; each waits for the connection's answer. Grabs the key with
// each of the masks on the root window; false, with none kept, when another
// client holds one of them.
bool grabKey(unsigned int keycode, const std::vector<unsigned int>& masks);
void ungrabKey(unsigned int keycode, const std::vector<unsigned int>& masks);
// Holds the keyboard now; 0 when another client holds it or a hold is
// already taken.
Hold take();

// GUI thread. Ends the hold over the toolkit's own connection by unmapping
// its window, which ends the grab in the server before this returns. Nothing
// when the hold has ended already.
void give(Hold hold);
// GUI thread. Waits, at most `limit`, until the end of the hold is read,
// then runs the listener on every notice before it and on the end: the keys
// typed during the hold come before anything the toolkit reads later.
void deliverUntilEnded(Hold hold, std::chrono::milliseconds limit);

}  // namespace keyreader
