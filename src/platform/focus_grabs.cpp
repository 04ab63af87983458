#include "platform/focus_grabs.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <map>

namespace {

// GUI thread only: the mode of each window's last focus loss.
std::map<Window, int>& lastFocusOut() {
    static auto* modes = new std::map<Window, int>();
    return *modes;
}

int inputOpcode = -1;

// The toolkit reads focus changes as input-extension events; older servers
// send the core ones.
GdkFilterReturn recordFocusOut(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type == FocusOut) {
        lastFocusOut()[event->xfocus.window] = event->xfocus.mode;
    } else if (event->type == GenericEvent && event->xcookie.extension == inputOpcode &&
               event->xcookie.evtype == XI_FocusOut && event->xcookie.data != nullptr) {
        const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
        lastFocusOut()[focus->event] = focus->mode;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

void watchFocusGrabs() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(gdk), "XInputExtension", &inputOpcode, &event, &error)) inputOpcode = -1;
    gdk_window_add_filter(nullptr, recordFocusOut, nullptr);
}

bool focusLostToGrab(NativeWindow window) {
    const auto it = lastFocusOut().find(window);
    return it != lastFocusOut().end() && (it->second == NotifyGrab || it->second == XINotifyGrab);
}
