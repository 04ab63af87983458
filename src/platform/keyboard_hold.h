// The whole keyboard held for a top-level window on its way to the screen:
// from a hotkey's press until the window manager has made the window active,
// every key typed comes to the window, as if typed into it, and to no other
// window. The keyboard is held by the key reader's connection
// (platform/key_reader.h) as it reads the hotkey's press, whatever the GUI
// thread is doing then; the keys it reads reach the window once the GUI
// thread serves events. The hold is given back when the window becomes
// active, when its owner gives it back, and at the latest kMostHeld after it
// was taken, even while the GUI thread is busy. GUI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/key_reader.h"

class wxTopLevelWindow;

class KeyboardHold {
public:
    static constexpr std::chrono::milliseconds kMostHeld = keyreader::kMostHeld;

    // `window` outlives this object. `given` runs on the GUI thread after the
    // hold ended by itself: the window became active, or kMostHeld passed.
    KeyboardHold(wxTopLevelWindow* window, std::function<void()> given);
    ~KeyboardHold();
    KeyboardHold(const KeyboardHold&) = delete;
    KeyboardHold& operator=(const KeyboardHold&) = delete;

    // Takes the keyboard. Called from a hotkey's keyboard take
    // (setHotkeyKeyboardTake, platform/hotkeys.h), it takes over the hold the
    // reader took on the press, so no key typed after the hotkey escapes it;
    // elsewhere it holds the keyboard now. False, with nothing held, when
    // another client holds the keyboard, the display is not X11, or a hold is
    // already taken.
    bool take();
    // Gives the keyboard back; nothing when it is not held.
    void give();
    bool held() const;

    struct State;  // the source's own

private:
    std::unique_ptr<State> state_;
};

// Whether some hold holds the keyboard now.
bool keyboardHeld();

// For the hotkeys with a keyboard take: their keys grabbed on the key
// reader's connection, whose presses and held keys the GUI thread then
// hears through readHotkeyKey (platform/hotkeys.h) and the holds. False when
// the reader is not up (the hotkey is then grabbed as the others are), or
// when another client holds the key.
bool holdingHotkeysRead();
bool grabHoldingHotkey(unsigned int keycode, const std::vector<unsigned int>& masks);
void ungrabHoldingHotkey(unsigned int keycode, const std::vector<unsigned int>& masks);
