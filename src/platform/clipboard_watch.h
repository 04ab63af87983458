// Notice of every change of the CLIPBOARD selection's owner (a new copy in
// any program, our own writes, an owner that quits), delivered on the GUI thread.
#pragma once

#include <chrono>
#include <functional>

// Calls `onChange` once per owner change for the rest of the process's life.
// GUI thread; the toolkit must be initialised.
void watchClipboardOwner(std::function<void()> onChange);

// Calls `work` once on the GUI thread's main loop `delay` from now (to the
// millisecond, never early). Timers of the same delay fire in the order they
// were set. GUI thread; `work` may run inside a nested loop of the toolkit (a
// modal dialog, a clipboard read that waits for its answer).
void callOnGuiThreadAfter(std::chrono::milliseconds delay, std::function<void()> work);
