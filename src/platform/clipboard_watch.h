// Notice of every change of the CLIPBOARD selection's owner (a new copy in
// any program, our own writes, an owner that quits), delivered on the GUI
// thread with the new owner, and the owners the capture tells apart.
#pragma once

#include <chrono>
#include <functional>

#include "platform/x_windows.h"

// Calls `onChange` once per owner change for the rest of the process's life,
// in the order the display reports them, with the X window that owns the
// clipboard after the change (0 when none does). GUI thread; the toolkit must
// be initialised.
void watchClipboardOwner(std::function<void(NativeWindow owner)> onChange);

// The window of this process that owns the clipboard now, as the toolkit
// knows it; 0 when none of its windows does. GUI thread.
NativeWindow ownClipboardOwner();

// The window of the desktop's clipboard manager (the owner of
// CLIPBOARD_MANAGER), which keeps the clipboard's content when a program asks
// it to and then owns the clipboard itself; 0 when none runs. GUI thread.
NativeWindow clipboardManagerWindow();

// Calls `work` once on the GUI thread's main loop `delay` from now (to the
// millisecond, never early). Timers of the same delay fire in the order they
// were set. GUI thread; `work` may run inside a nested loop of the toolkit (a
// modal dialog, a clipboard read that waits for its answer).
void callOnGuiThreadAfter(std::chrono::milliseconds delay, std::function<void()> work);
