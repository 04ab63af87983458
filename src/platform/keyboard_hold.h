// The whole keyboard held for a top-level window on its way to the screen:
// from a hotkey's press until the window manager has made the window active,
// every key typed comes to the window, as if typed into it, and to no other
// window. The hold is given back when the window becomes active, when its
// owner gives it back, and at the latest kMostHeld after it was taken, even
// while the GUI thread is busy. GUI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/x_windows.h"

class wxTopLevelWindow;

class KeyboardHold {
public:
    static constexpr std::chrono::milliseconds kMostHeld{5000};

    // `window` outlives this object. `given` runs on the GUI thread after the
    // hold ended by itself: the window became active, or kMostHeld passed.
    KeyboardHold(wxTopLevelWindow* window, std::function<void()> given);
    ~KeyboardHold();
    KeyboardHold(const KeyboardHold&) = delete;
    KeyboardHold& operator=(const KeyboardHold&) = delete;

    // Takes the keyboard; false, with nothing held, when another client holds
    // it, the display is not X11, or the hold is already taken. Taken on a
    // hotkey's press while the key's own grab is active (setHotkeyKeyboardTake,
    // platform/hotkeys.h), no key typed after the hotkey escapes the hold.
    bool take();
    // Gives the keyboard back; nothing when it is not held.
    void give();
    bool held() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The window that the held keyboard's keys are reported to, whether or not
// the keyboard is held now; 0 when no hold was ever made.
NativeWindow keyboardHoldWindow();
// Whether some hold holds the keyboard now.
bool keyboardHeld();
