// The key presses the X server gives this process, heard before the toolkit
// handles them: whether a keystroke typed for another window landed in one
// of ours.
#pragma once

#include <map>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <wx/app.h>

#include "support/event_loop.h"

namespace norvane::test {

class HeardKeys {
public:
    // From now on.
    HeardKeys() {
        GdkDisplay* gdk = gdk_display_get_default();
        display_ = GDK_DISPLAY_XDISPLAY(gdk);
        int event = 0, error = 0;
        if (!XQueryExtension(display_, "XInputExtension", &inputOpcode_, &event, &error)) inputOpcode_ = -1;
        gdk_window_add_filter(nullptr, &HeardKeys::heard, this);
    }
    ~HeardKeys() { gdk_window_remove_filter(nullptr, &HeardKeys::heard, this); }
    HeardKeys(const HeardKeys&) = delete;
    HeardKeys& operator=(const HeardKeys&) = delete;

    // The presses of the key (an X key symbol) heard, once the toolkit has
    // handled every event the server sent before this call.
    int presses(unsigned long keysym) {
        XSync(display_, False);
        bool handled = false;
        wxTheApp->CallAfter([&] { handled = true; });
        waitUntil([&] { return handled; });
        const auto it = presses_.find(XKeysymToKeycode(display_, keysym));
        return it == presses_.end() ? 0 : it->second;
    }

    // The presses of either paste key's letter (v of Ctrl+V, Insert of Shift+Insert).
    int pasteKeyPresses() { return presses(XK_v) + presses(XK_Insert); }

private:
    // The toolkit asks for the input extension's key events; older servers
    // send the core ones.
    static GdkFilterReturn heard(GdkXEvent* native, GdkEvent*, gpointer self) {
        auto* keys = static_cast<HeardKeys*>(self);
        auto* event = static_cast<XEvent*>(native);
        if (event->type == KeyPress) {
            ++keys->presses_[static_cast<int>(event->xkey.keycode)];
        } else if (event->type == GenericEvent && event->xcookie.extension == keys->inputOpcode_ &&
                   event->xcookie.evtype == XI_KeyPress && event->xcookie.data != nullptr) {
            ++keys->presses_[static_cast<const XIDeviceEvent*>(event->xcookie.data)->detail];
        }
        return GDK_FILTER_CONTINUE;
    }

    Display* display_ = nullptr;
    int inputOpcode_ = -1;
    std::map<int, int> presses_;  // by key code
};

}  // namespace norvane::test
