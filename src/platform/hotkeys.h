// Global hotkeys: a key with modifiers grabbed on the root window of the X
// display, whatever window has the focus, and reported by id on the GUI thread.
// Keys are given as Windows virtual-key codes, as the settings describe them.
#pragma once

#include <functional>

// Modifier flags, as the toolkit numbers them.
enum HotkeyModifier : int { kHotkeyAlt = 1, kHotkeyCtrl = 2, kHotkeyShift = 4 };

// Called on the GUI thread with the id of the hotkey pressed.
using HotkeyHandler = std::function<void(int id)>;

// GUI thread. Grabs the key with exactly these modifiers (NumLock and CapsLock
// ignored) and routes its presses to `handler`. An id already registered is
// released first. False, with nothing grabbed, when the code names no key, the
// display is not X11, or another client holds the combination.
//
// The key is the one that types the code's symbol in the keyboard map
// (keyCodeOfSymbol: where no group types it, the key in its US place). On
// every change of the map each registered hotkey moves to the key that then
// types its symbol, with the modifier and lock masks of the new map; a
// hotkey whose new key another client holds is dropped, as a refused
// registration is.
bool registerHotkey(int id, int modifiers, int virtualKey, HotkeyHandler handler);
// GUI thread. Releases the id's grab; nothing when it holds none.
void unregisterHotkey(int id);
// GUI thread. `take` runs on each press of the id's hotkey before its
// handler. The hotkey is then read by the key reader (platform/key_reader.h),
// which holds the whole keyboard as it reads the press, while the key's own
// grab is still active, whatever the GUI thread is doing: a hold of the
// keyboard taken in `take` (KeyboardHold) takes that over, so no key typed
// after the hotkey goes elsewhere; a hold nothing takes over is given back.
// Kept across registrations of the id; an empty function removes it.
void setHotkeyKeyboardTake(int id, std::function<void()> take);
// GUI thread. A key the key reader read (a hotkey's press, or a key typed
// while the keyboard was held): a registered hotkey's press runs its
// keyboard take and its handler. True for a hotkey's press or release.
bool readHotkeyKey(bool press, unsigned int keycode, unsigned int state, unsigned long time);
// Whether the id currently holds a grab, and with what it was registered.
bool hotkeyRegistered(int id);
bool registeredHotkey(int id, int& modifiers, int& virtualKey);
// The key code the id's grab is on; 0 when it holds none.
int hotkeyKeyCode(int id);
// Whether some registered hotkey's grab is on the key code.
bool hotkeyOnKeyCode(int code);

// The X key symbol of a virtual-key code (letters, digits, keypad digits,
// function keys, space and the punctuation keys); 0 when it names no key.
unsigned long keysymOfVirtualKey(int virtualKey);
