// Top-level windows of the X display as the paste road needs them: the active
// window, the topmost titled window of another program, activation, and the
// paste keystroke typed through XTest. GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>

class wxWindow;

// An X window id; 0 is none.
using NativeWindow = unsigned long;

// The root window, which stands for the desktop.
NativeWindow desktopWindow();
// _NET_ACTIVE_WINDOW under a window manager (the desktop when none is
// active, or when the window it names is gone or hidden), else the top-level
// window holding the input focus.
NativeWindow activeWindow();
// The window still exists and is mapped and viewable.
bool isUsableWindow(NativeWindow window);
// The topmost viewable top-level window with a title whose _NET_WM_PID (when
// set) is not this process and that is no panel or desktop window; the
// desktop when there is none.
NativeWindow topWindowOfOtherProgram();
// Asks the window manager to activate the window (XSetInputFocus without one).
void requestActivation(NativeWindow window);
// The X window of a shown top-level toolkit window; 0 when it has none.
NativeWindow nativeWindowOf(wxWindow* window);

// Waits, at most `limit`, until no Shift, Ctrl, Alt, Meta or Super key is
// held; true when none is.
bool waitForModifiersReleased(std::chrono::milliseconds limit);
// Types modifier down, key down, key up, modifier up: Ctrl+V, or Shift+Insert.
void typePasteChord(bool shiftInsert);
