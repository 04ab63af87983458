// The paste target: the window the user worked in before a window of ours
// took the focus, brought back after a choice and given the paste keystroke
// (Shift+Insert, or Ctrl+V when the settings say so).
#pragma once

#include <atomic>

#include "platform/x_windows.h"

class PasteHelper {
public:
    // The first call constructs it; never destroyed.
    static PasteHelper& instance();

    // GUI thread: the active window becomes the target.
    void rememberTarget();
    // The topmost visible, titled top-level window of another program, or the desktop.
    NativeWindow findAppWindow();
    // GUI thread: brings the target (or, when it is gone, hidden or null, the
    // window findAppWindow gives) to the front; may block up to 1.1 s. False
    // when there is no window to bring back, the desktop standing for none:
    // nothing is then given the focus (a window manager hands a focus given
    // to the desktop straight back to a window), and a window of ours that
    // pastes hides itself before the keystroke, so that it never lands there.
    bool activateTarget();
    // GUI thread: types the paste keystroke into the focused window, once the
    // hotkey's modifiers are up (waiting at most half a second for them).
    void sendPaste();
    // Re-reads "setting::hotkey::pastekey".
    void loadPasteKey();
    // The paste keystroke "setting::hotkey::pastekey" chooses, as the paste
    // and the settings page both take it: only a stored 0 is Ctrl+V; any other
    // value, a missing or unreadable one included, is Shift+Insert, which X11
    // programs paste on, terminals among them (they take Ctrl+V as a key of
    // their own).
    static bool shiftInsertChosen();

    NativeWindow target() const { return target_; }
    bool usesShiftInsert() const { return useShiftInsert_ != 0; }

private:
    PasteHelper();

    NativeWindow target_ = 0;
    std::atomic<int32_t> useShiftInsert_{0};
};
