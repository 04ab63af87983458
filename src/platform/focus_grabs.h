// Tells a real loss of the input focus from one caused by a keyboard grab: X
// takes the focus from the focused window while a global hotkey is down or a
// popup menu is open, and the toolkit reports that as a deactivation. Also
// tells whether a window has had the focus since a moment: the loss a hide
// brings may be heard after the window was shown again.
#pragma once

#include "platform/x_windows.h"

// GUI thread. Starts watching focus changes; later calls do nothing.
void watchFocusGrabs();
// Whether the last focus loss of the top-level window came from a grab.
bool focusLostToGrab(NativeWindow window);
// GUI thread: a mark of the present moment. The focus changes that requests
// made from now on lead to come after it.
unsigned long focusMark();
// Whether the top-level window has been given the focus after the mark (as
// far as the events handled so far tell).
bool focusedSince(NativeWindow window, unsigned long mark);
