// The light or dark frame that the window manager draws around one top-level
// window, asked for through that window's own _GTK_THEME_VARIANT property.
#pragma once

class wxWindow;

// Sets the property of the window's X window to "dark" or "light", making the
// X window first when the toolkit has not made it yet; the value is kept when
// the window is hidden and shown again. False when the window has no X window
// (not top-level, or not on an X display). GUI thread.
bool setWindowThemeVariant(wxWindow* window, bool dark);
