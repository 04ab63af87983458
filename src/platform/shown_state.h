// Keeps a top-level window's shown state true to the screen. The toolkit
// marks a top-level window shown whenever its "map" event arrives, even one
// that arrives after the window was hidden again (shown and hidden in quick
// succession, as a window that hides when it loses the focus can be). The
// window would then count as shown while nothing is on the screen: a hotkey
// that toggles it would "hide" it, and the next show would do nothing.
// GUI thread only.
#pragma once

class wxTopLevelWindow;

// From now on, a late "map" event of a window the toolkit holds hidden leaves
// the window hidden, and the show handlers bound before this call never hear
// of it (handlers bound later are called first).
void keepShownStateTrue(wxTopLevelWindow* window);
