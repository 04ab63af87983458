// The picture the window manager shows for a top-level window (title bar,
// task list, window switcher) that sets none of its own.
#pragma once

class wxIconBundle;

// Makes the bundle's pictures the toolkit's default icon of every top-level
// window without an icon of its own, those already made included; windows
// that set their own keep it. False, and nothing changed, when the bundle
// holds no usable picture. GUI thread.
bool setDefaultWindowIcons(const wxIconBundle& icons);
