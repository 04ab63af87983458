// Tells the changes of the clipboard's owner that the program's own writes
// make from every other change. The writes go through the program's own
// selection owner window, which takes the clipboard again over its own
// ownership; a desktop's clipboard manager, asked to keep each write, then
// takes the clipboard over, with any window of its own. Copies made in the
// program's other windows go through GTK's own clipboard window and count as
// anyone else's. GUI thread only.
#pragma once

#include <functional>

#include "platform/x_windows.h"

class OwnClipboardChanges {
public:
    // A write has just put data on the clipboard, which `window` now owns (0:
    // not known, as when another program took the clipboard meanwhile).
    void wrote(NativeWindow window);

    // One change, in the order the display reports them, to `owner` (0: none).
    // True when the program's own writes made it: the writes' window took the
    // clipboard, gave it up right after owning it, or a window of the
    // clipboard manager (`ofManager`, asked only then) took it with no other
    // owner between since the writes' window took it.
    bool isOwn(NativeWindow owner, const std::function<bool(NativeWindow)>& ofManager);

    // The window the writes go through; 0 before the first write.
    NativeWindow writer() const { return writer_; }

private:
    NativeWindow writer_ = 0;    // the window the writes go through
    NativeWindow previous_ = 0;  // the owner after the change before
    bool afterOwn_ = false;      // no other owner since the writes' window took the clipboard
};
