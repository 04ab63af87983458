// A clipboard manager on the test display: the clipboard_keeper program built
// beside the test programs, which saves the clipboard when a program asks it
// to (SAVE_TARGETS) and then takes the clipboard itself.
#pragma once

#include "support/subprocess.h"

namespace norvane::test {

class ClipboardKeeper {
public:
    // Starts the keeper and returns once it owns CLIPBOARD_MANAGER, or a
    // minute later (window() is then 0).
    ClipboardKeeper();
    ClipboardKeeper(const ClipboardKeeper&) = delete;
    ClipboardKeeper& operator=(const ClipboardKeeper&) = delete;

    // The keeper's X window, which owns the clipboard after each save; 0 when
    // it did not start.
    unsigned long window() const { return window_; }
    // The X window owning the clipboard now; 0 when none does.
    static unsigned long clipboardOwner();

private:
    Subprocess process_;
    unsigned long window_ = 0;
};

}  // namespace norvane::test
