// The program's hotkeys, pastes, focus changes and clipboard work through X11.
// In a Wayland session GTK would open the compositor's display first, where
// none of them reaches anything; held to X11, it opens the session's X server
// (XWayland) instead.
#pragma once

// Before the toolkit starts. Set for this process alone: the programs it
// starts (the browser, plugins' commands) keep the session's own choice,
// which an environment variable would take from them. A GDK_BACKEND the
// session set, which would keep GDK from X11, is put back once the toolkit
// has opened its display.
void holdToolkitToX11();

// Whether the toolkit has opened its display. Still false once the toolkit
// has ended when it could not start: no X server could be opened (DISPLAY
// unset or wrong, a Wayland session without XWayland).
bool toolkitOpenedDisplay();
