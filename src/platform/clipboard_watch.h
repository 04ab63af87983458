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

// Whether `window` belongs to the desktop's clipboard manager: to the client
// that owns CLIPBOARD_MANAGER, as the display's X-Resource extension tells
// (a manager may take the clipboard with a window other than that one).
// False when no manager runs, for 0, and for any window but the manager's
// own one where the display lacks the extension. GUI thread.
bool ofClipboardManager(NativeWindow window);

// The X client that made `window` (the resource-id base of its connection),
// as the display's X-Resource extension tells; 0 for 0, for a window that is
// gone, and where the display lacks the extension. GUI thread.
unsigned long clientOfWindow(NativeWindow window);

// The window that owns the clipboard now, as the display says; 0 when none does. GUI thread.
NativeWindow clipboardOwner();

// Asks the desktop's clipboard manager to keep what the clipboard holds now
// (the SAVE_TARGETS request of CLIPBOARD_MANAGER), from a window of this
// process that serves nothing else, and returns at once: nothing waits for
// the manager, which reads the clipboard from its owner while the main loop
// runs. `answered` runs once, later, on the GUI thread's main loop, when the
// manager's answer arrives, whatever it says; never when no answer comes.
// False, and nothing asked, when no manager runs. One request at a time: an
// answer is the one of the request sent last. GUI thread.
bool askClipboardManagerToKeep(std::function<void()> answered);

// GTK's own clipboard, which the program's text fields and web pages copy
// through (its window: `window`, which owns the clipboard after such a copy),
// gives up the clipboard if `window` owns it now, as the display says, and a
// store of it that runs now is ended as if the manager had answered; a
// clipboard another program took since is left alone. GTK stores such a copy whenever the
// toolkit's outermost loop returns (at the end, and when a modal dialog
// closes), waiting up to 10 s for a manager's answer; once released there is
// nothing left to store. GUI thread.
void releaseToolkitClipboard(NativeWindow window);

// Calls `work` once on the GUI thread's main loop `delay` from now (to the
// millisecond, never early). Timers of the same delay fire in the order they
// were set. GUI thread; `work` may run inside a nested loop of the toolkit (a
// modal dialog, a clipboard read that waits for its answer).
void callOnGuiThreadAfter(std::chrono::milliseconds delay, std::function<void()> work);
