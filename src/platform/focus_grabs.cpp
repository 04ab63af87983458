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

// GUI thread only: the serial of each window's last focus gain, that is the
// number of the last request of ours the server had handled when it came.
std::map<Window, unsigned long>& lastFocusIn() {
    static auto* serials = new std::map<Window, unsigned long>();
    return *serials;
}

int inputOpcode = -1;

// The toolkit reads focus changes as input-extension events; older servers
// send the core ones.
GdkFilterReturn recordFocusOut(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type == FocusOut) {
        lastFocusOut()[event->xfocus.window] = event->xfocus.mode;
    } else if (event->type == FocusIn) {
        lastFocusIn()[event->xfocus.window] = event->xfocus.serial;
    } else if (event->type == GenericEvent && event->xcookie.extension == inputOpcode &&
               event->xcookie.data != nullptr) {
        const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
        if (event->xcookie.evtype == XI_FocusOut) lastFocusOut()[focus->event] = focus->mode;
        if (event->xcookie.evtype == XI_FocusIn) lastFocusIn()[focus->event] = focus->serial;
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

unsigned long focusMark() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return 0;
    return NextRequest(GDK_DISPLAY_XDISPLAY(gdk));
}

bool focusedSince(NativeWindow window, unsigned long mark) {
    const auto it = lastFocusIn().find(window);
    return it != lastFocusIn().end() && it->second >= mark;
}
