// Top-level windows of the X display as the paste road needs them: the active
// window, the topmost titled window of another program, activation, and the
// paste keystroke typed through XTest; and the keys of the keyboard map that
// type a symbol, which the hotkeys use as well. GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>

class wxWindow;
typedef struct _GdkWindow GdkWindow;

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
// Asks the window manager to activate the window, as of the server's present
// time (XSetInputFocus without one).
void requestActivation(NativeWindow window);
// Raises a shown top-level window of the program and asks the window manager
// to activate it: the toolkit's own request, then a pager's, both as of the
// server's present time, which also counts as the window's latest user action,
// so the toolkit's later requests for it carry that time too (they would carry
// the time of the latest user event the toolkit has seen, 0 before the first).
void raiseAndActivate(wxWindow* window);
// A new window of the process that is never shown (1x1, input only), for
// selection requests and answers and for reading the server's time; it hears
// its own property changes when `properties`.
GdkWindow* newHiddenWindow(bool properties);
// The X window of a shown top-level toolkit window; 0 when it has none.
NativeWindow nativeWindowOf(wxWindow* window);

// Waits, at most `limit`, until no Shift, Ctrl, Alt, Meta or Super key is
// held; true when none is.
bool waitForModifiersReleased(std::chrono::milliseconds limit);
// Types modifier down, key down, key up, modifier up: Ctrl+V, or Shift+Insert,
// so that the window with the focus reads the key symbol v (Insert) with
// Control (Shift) whatever the keyboard map. The key is one that types the
// symbol in some group of the map, that group switched to for the keystroke
// when it is not the current one. Where no key types it (a Cyrillic-only
// map), a key code that no group uses and no client grabs is mapped to the
// symbol and kept for later keystrokes, however late the window reads them,
// until another client changes the map or the program ends; the mapping is
// no change of the map for the hotkeys. A keystroke that cannot be typed is
// said on standard error.
void typePasteChord(bool shiftInsert);

// The key code that types `keysym`: a key that types it in the map's first
// group that has it (lowest level first); where no group does, the key in the
// symbol's place on a US keyboard (letters, digits and punctuation, by XKB
// key name such as AB04 for v). A symbol that has such a place is looked for
// among the keys of a US keyboard's main block only, never on a key US
// keyboards lack (LSGT). Never the key code the paste keystroke has mapped
// for itself. 0 when there is none or the display is not X11.
unsigned char keyCodeOfSymbol(unsigned long keysym);
