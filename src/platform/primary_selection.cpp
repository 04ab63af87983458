#include "platform/primary_selection.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

bool offerOnPrimary(SelectionContent content) {
    const SelectionContent::Kind kind = content.kind;
    if (!takeSelection(Selection::Primary, std::move(content))) return false;
    // xterm pastes the first cut buffer, where it also keeps what was selected
    // in it, when PRIMARY offers no text: emptied, it has no older selection
    // to paste in place of an image or files.
    GdkDisplay* display = gdk_display_get_default();
    if (kind != SelectionContent::Kind::Text && display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        XStoreBytes(GDK_DISPLAY_XDISPLAY(display), "", 0);
        gdk_display_flush(display);
    }
    return true;
}

void releasePrimaryAfter(std::chrono::milliseconds delay) { releaseSelectionAfter(Selection::Primary, delay); }
