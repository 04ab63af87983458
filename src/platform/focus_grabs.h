// Tells a real loss of the input focus from one caused by a keyboard grab: X
// takes the focus from the focused window while a global hotkey is down or a
// popup menu is open, and the toolkit reports that as a deactivation.
#pragma once

#include "platform/x_windows.h"

// GUI thread. Starts watching focus changes; later calls do nothing.
void watchFocusGrabs();
// Whether the last focus loss of the top-level window came from a grab.
bool focusLostToGrab(NativeWindow window);
