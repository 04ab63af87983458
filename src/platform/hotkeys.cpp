#include "platform/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <map>

namespace {

struct Grab {
    KeyCode code = 0;
    unsigned int modifiers = 0;  // X modifier mask
    int requestedModifiers = 0;
    int virtualKey = 0;
    HotkeyHandler handler;
};

// GUI thread only.
std::map<int, Grab>& grabs() {
    static auto* table = new std::map<int, Grab>();
    return *table;
}

Display* display() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(gdk);
}

// The modifier bit that carries one of the key symbols; 0 when none does.
unsigned int modifierMaskOf(Display* d, std::initializer_list<KeySym> symbols) {
    unsigned int mask = 0;
    XModifierKeymap* map = XGetModifierMapping(d);
    if (map == nullptr) return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0) continue;
            for (KeySym symbol : symbols)
                if (XkbKeycodeToKeysym(d, code, 0, 0) == symbol) mask |= 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

unsigned int altMask(Display* d) {
    const unsigned int mask = modifierMaskOf(d, {XK_Alt_L, XK_Alt_R});
    return mask != 0 ? mask : Mod1Mask;
}

unsigned int xModifiers(Display* d, int modifiers) {
    unsigned int mask = 0;
    if (modifiers & kHotkeyAlt) mask |= altMask(d);
    if (modifiers & kHotkeyCtrl) mask |= ControlMask;
    if (modifiers & kHotkeyShift) mask |= ShiftMask;
    return mask;
}

// The grab is made for each combination of the locks, so that NumLock and
// CapsLock do not hide the hotkey.
template <typename Call>
void forEachLockVariant(Display* d, unsigned int modifiers, Call&& call) {
    const unsigned int numLock = modifierMaskOf(d, {XK_Num_Lock});
    const unsigned int variants[] = {0, LockMask, numLock, LockMask | numLock};
    for (size_t i = 0; i < 4; ++i) {
        if (i >= 2 && numLock == 0) break;
        call(modifiers | variants[i]);
    }
}

GdkFilterReturn filterKeys(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    Display* d = event->xkey.display;
    if (event->xkey.window != DefaultRootWindow(d)) return GDK_FILTER_CONTINUE;
    const unsigned int relevant = ShiftMask | ControlMask | altMask(d);
    for (const auto& [id, grab] : grabs()) {
        if (grab.code != event->xkey.keycode || (event->xkey.state & relevant) != grab.modifiers) continue;
        if (event->type == KeyPress && grab.handler) {
            // The press made the key grab an active grab of the whole keyboard,
            // which lasts until the key is released. A menu or window the
            // handler opens could not take the keyboard before that, so the
            // grab ends here.
            XUngrabKeyboard(d, event->xkey.time);
            const HotkeyHandler handler = grab.handler;  // the handler may re-register its id
            handler(id);
        }
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

void installFilter() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    gdk_window_add_filter(nullptr, filterKeys, nullptr);
}

}  // namespace

unsigned long keysymOfVirtualKey(int virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') return XK_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9') return XK_0 + (virtualKey - '0');
    if (virtualKey >= 0x60 && virtualKey <= 0x69) return XK_KP_0 + (virtualKey - 0x60);
    if (virtualKey >= 0x70 && virtualKey <= 0x87) return XK_F1 + (virtualKey - 0x70);
    switch (virtualKey) {
        case 0x08: return XK_BackSpace;
        case 0x09: return XK_Tab;
        case 0x0D: return XK_Return;
        case 0x1B: return XK_Escape;
        case 0x20: return XK_space;
        case 0x21: return XK_Prior;
        case 0x22: return XK_Next;
        case 0x23: return XK_End;
        case 0x24: return XK_Home;
        case 0x25: return XK_Left;
        case 0x26: return XK_Up;
        case 0x27: return XK_Right;
        case 0x28: return XK_Down;
        case 0x2D: return XK_Insert;
        case 0x2E: return XK_Delete;
        case 0x2F: return XK_Help;
        case 0x6A: return XK_KP_Multiply;
        case 0x6B: return XK_KP_Add;
        case 0x6D: return XK_KP_Subtract;
        case 0x6E: return XK_KP_Decimal;
        case 0x6F: return XK_KP_Divide;
        case 0xBA: return XK_semicolon;
        case 0xBB: return XK_equal;
        case 0xBC: return XK_comma;
        case 0xBD: return XK_minus;
        case 0xBE: return XK_period;
        case 0xBF: return XK_slash;
        case 0xC0: return XK_grave;
        case 0xDB: return XK_bracketleft;
        case 0xDC: return XK_backslash;
        case 0xDD: return XK_bracketright;
        case 0xDE: return XK_apostrophe;
        default: return 0;
    }
}

bool registerHotkey(int id, int modifiers, int virtualKey, HotkeyHandler handler) {
    unregisterHotkey(id);
    Display* d = display();
    const KeySym symbol = keysymOfVirtualKey(virtualKey);
    if (d == nullptr || symbol == 0) return false;
    const KeyCode code = XKeysymToKeycode(d, symbol);
    if (code == 0) return false;
    installFilter();

    const unsigned int mask = xModifiers(d, modifiers);
    const Window root = DefaultRootWindow(d);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    forEachLockVariant(
        d, mask, [&](unsigned int variant) { XGrabKey(d, code, variant, root, False, GrabModeAsync, GrabModeAsync); });
    XSync(d, False);
    if (gdk_x11_display_error_trap_pop(gdk) != 0) {
        // Another client holds at least one variant: give back the ones we got.
        gdk_x11_display_error_trap_push(gdk);
        forEachLockVariant(d, mask, [&](unsigned int variant) { XUngrabKey(d, code, variant, root); });
        XSync(d, False);
        gdk_x11_display_error_trap_pop_ignored(gdk);
        return false;
    }
    grabs()[id] = Grab{code, mask, modifiers, virtualKey, std::move(handler)};
    return true;
}

void unregisterHotkey(int id) {
    auto it = grabs().find(id);
    if (it == grabs().end()) return;
    const Grab grab = it->second;
    grabs().erase(it);
    Display* d = display();
    if (d == nullptr) return;
    const Window root = DefaultRootWindow(d);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    forEachLockVariant(d, grab.modifiers, [&](unsigned int variant) { XUngrabKey(d, grab.code, variant, root); });
    XSync(d, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

bool hotkeyRegistered(int id) { return grabs().count(id) != 0; }

bool registeredHotkey(int id, int& modifiers, int& virtualKey) {
    auto it = grabs().find(id);
    if (it == grabs().end()) return false;
    modifiers = it->second.requestedModifiers;
    virtualKey = it->second.virtualKey;
    return true;
}
