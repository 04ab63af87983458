// Moving a top-level window by dragging a point of its own surface, for
// windows without a title bar to grab.
#pragma once

class wxTopLevelWindow;

// GUI thread, from a button-press handler: the window manager moves the
// window with the pointer until the button is released.
void beginWindowMove(wxTopLevelWindow* window, int screenX, int screenY);
