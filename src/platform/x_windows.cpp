#include "platform/x_windows.h"

#include <wx/window.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

Display* display() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(gdk);
}

// Runs `call` with X errors trapped; true when none was raised.
template <typename Call>
bool trapped(Call&& call) {
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    call();
    return gdk_x11_display_error_trap_pop(gdk) == 0;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Hands the property's items to `use` (pointer, count) when it has `type`
// and items of `format` bits; a missing property or another type is skipped.
template <typename Use>
void withProperty(Display* d, Window w, Atom property, Atom type, int format, long length, Use&& use) {
    trapped([&] {
        Atom actual = None;
        int actualFormat = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, property, 0, length, False, type, &actual, &actualFormat, &count, &after, &data) !=
            Success)
            return;
        if (data != nullptr && actual == type && actualFormat == format) use(data, count);
        if (data != nullptr) XFree(data);
    });
}

// The property's 32-bit items (windows, cardinals); empty when missing.
std::vector<unsigned long> windowProperty(Display* d, Window w, Atom property, Atom type) {
    std::vector<unsigned long> items;
    withProperty(d, w, property, type, 32, 1 << 16, [&](unsigned char* data, unsigned long count) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        items.assign(longs, longs + count);
    });
    return items;
}

std::string windowTitle(Display* d, Window w) {
    std::string title;
    withProperty(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8, 1024,
                 [&](unsigned char* data, unsigned long count) { title.assign(reinterpret_cast<char*>(data), count); });
    if (!title.empty()) return title;
    trapped([&] {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    });
    return title;
}

// The window manager that announces itself through _NET_SUPPORTING_WM_CHECK.
bool hasWindowManager(Display* d) {
    auto check = windowProperty(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (check.empty() || check[0] == 0) return false;
    XWindowAttributes attributes;
    bool alive = false;
    trapped([&] { alive = XGetWindowAttributes(d, check[0], &attributes) != 0; });
    return alive;
}

// The child of the root that contains `w`.
Window topLevelOf(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    while (w != None && w != root) {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        bool ok = false;
        trapped([&] { ok = XQueryTree(d, w, &rootReturn, &parent, &children, &count) != 0; });
        if (children != nullptr) XFree(children);
        if (!ok) return None;
        if (parent == root) return w;
        w = parent;
    }
    return w;
}

// Panels, docks and desktop windows are part of the desktop, not programs
// the user types into.
bool isPanelOrDesktop(Display* d, Window w) {
    const Atom dock = atom(d, "_NET_WM_WINDOW_TYPE_DOCK"), desktop = atom(d, "_NET_WM_WINDOW_TYPE_DESKTOP");
    for (unsigned long type : windowProperty(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM))
        if (type == dock || type == desktop) return true;
    return false;
}

bool modifierHeld(Display* d) {
    static const KeySym modifiers[] = {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L,           XK_Alt_R,
                                       XK_Meta_L,  XK_Meta_R,  XK_Super_L,   XK_Super_R,   XK_ISO_Level3_Shift};
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (KeySym sym : modifiers) {
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) return true;
    }
    return false;
}

}  // namespace

NativeWindow desktopWindow() {
    Display* d = display();
    return d == nullptr ? 0 : DefaultRootWindow(d);
}

NativeWindow activeWindow() {
    Display* d = display();
    if (d == nullptr) return 0;
    if (hasWindowManager(d)) {
        auto active = windowProperty(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        // A window manager may leave the id of a window that is gone or
        // hidden behind when no other window took the focus.
        if (active.empty() || active[0] == 0 || !isUsableWindow(active[0])) return DefaultRootWindow(d);
        return active[0];
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) return DefaultRootWindow(d);
    Window top = topLevelOf(d, focus);
    return top == None ? DefaultRootWindow(d) : top;
}

bool isUsableWindow(NativeWindow window) {
    Display* d = display();
    if (d == nullptr || window == 0) return false;
    XWindowAttributes attributes;
    bool ok = false;
    trapped([&] { ok = XGetWindowAttributes(d, window, &attributes) != 0; });
    return ok && attributes.map_state == IsViewable;
}

NativeWindow topWindowOfOtherProgram() {
    Display* d = display();
    if (d == nullptr) return 0;
    const Window root = DefaultRootWindow(d);
    std::vector<unsigned long> stack;
    if (hasWindowManager(d)) {
        stack = windowProperty(d, root, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    } else {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) && children != nullptr) {
            stack.assign(children, children + count);
            XFree(children);
        }
    }
    const unsigned long self = static_cast<unsigned long>(getpid());
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const Window w = *it;
        if (!isUsableWindow(w) || windowTitle(d, w).empty() || isPanelOrDesktop(d, w)) continue;
        auto pid = windowProperty(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL);
        if (!pid.empty() && pid[0] == self) continue;
        return w;
    }
    return root;
}

void requestActivation(NativeWindow window) {
    Display* d = display();
    if (d == nullptr || window == 0) return;
    const Window root = DefaultRootWindow(d);
    if (window != root && hasWindowManager(d)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // request from a pager: not subject to focus-stealing rules
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        trapped([&] {
            if (window != root) XRaiseWindow(d, window);
            XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
        });
    }
    XSync(d, False);
}

NativeWindow nativeWindowOf(wxWindow* window) {
    if (window == nullptr) return 0;
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr) return 0;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return 0;
    return GDK_WINDOW_XID(gdk);
}

bool waitForModifiersReleased(std::chrono::milliseconds limit) {
    Display* d = display();
    if (d == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (modifierHeld(d)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void typePasteChord(bool shiftInsert) {
    Display* d = display();
    if (d == nullptr) return;
    const KeyCode modifier = XKeysymToKeycode(d, shiftInsert ? XK_Shift_L : XK_Control_L);
    const KeyCode key = XKeysymToKeycode(d, shiftInsert ? XK_Insert : XK_v);
    if (modifier == 0 || key == 0) return;
    XTestFakeKeyEvent(d, modifier, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XTestFakeKeyEvent(d, modifier, False, CurrentTime);
    XFlush(d);
}
