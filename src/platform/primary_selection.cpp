#include "platform/primary_selection.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

bool offerOnPrimary(SelectionContent content) {
    if (!takeSelection(Selection::Primary, std::move(content))) return false;
    // xterm pastes the first cut buffer, where it also keeps what was selected
    // in it, when PRIMARY offers no text or has no owner (once the paste's
    // content is given up, for a terminal that reads its keys late or a middle
    // click then): emptied, it has no older selection to paste in place of
    // the chosen clip. Nothing of the program's is ever put there.
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        XStoreBytes(GDK_DISPLAY_XDISPLAY(display), "", 0);
        gdk_display_flush(display);
    }
    return true;
}

void releasePrimaryAfter(std::chrono::milliseconds delay) { releaseSelectionAfter(Selection::Primary, delay); }
