#include "platform/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <map>
#include <vector>

#include "platform/keyboard_hold.h"
#include "platform/x_windows.h"

namespace {

// The masks of one grab, read from the keyboard map it was made under.
struct GrabMasks {
    unsigned int modifiers = 0;          // the hotkey's own X modifiers
    unsigned int alt = 0;                // the modifier Alt sets
    std::vector<unsigned int> variants;  // every mask grabbed: the modifiers with each lock combination
};

struct Grab {
    KeyCode code = 0;
    GrabMasks masks;
    int requestedModifiers = 0;
    int virtualKey = 0;
    HotkeyHandler handler;
    bool read = false;  // grabbed on the key reader's connection
};

// GUI thread only.
std::map<int, Grab>& grabs() {
    static auto* table = new std::map<int, Grab>();
    return *table;
}

// GUI thread only: what runs on a hotkey's press before its handler, by id.
std::map<int, std::function<void()>>& keyboardTakes() {
    static auto* table = new std::map<int, std::function<void()>>();
    return *table;
}

Display* display() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(gdk);
}

// The modifier bits that the keys typing one of the symbols set; 0 when none.
unsigned int modifierMaskOf(Display* d, std::initializer_list<KeySym> symbols) {
    unsigned int mask = 0;
    XModifierKeymap* map = XGetModifierMapping(d);
    if (map == nullptr) return 0;
    for (KeySym symbol : symbols) {
        const KeyCode key = keyCodeOfSymbol(symbol);
        if (key == 0) continue;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (map->modifiermap[modifier * map->max_keypermod + i] == key) mask |= 1u << modifier;
    }
    XFreeModifiermap(map);
    return mask;
}

// The masks of a hotkey under the current keyboard map. The grab is made for
// each combination of the locks, so that NumLock and CapsLock do not hide the
// hotkey.
GrabMasks masksOf(Display* d, int modifiers) {
    GrabMasks masks;
    masks.alt = modifierMaskOf(d, {XK_Alt_L, XK_Alt_R});
    if (masks.alt == 0) masks.alt = Mod1Mask;
    if (modifiers & kHotkeyAlt) masks.modifiers |= masks.alt;
    if (modifiers & kHotkeyCtrl) masks.modifiers |= ControlMask;
    if (modifiers & kHotkeyShift) masks.modifiers |= ShiftMask;
    const unsigned int numLock = modifierMaskOf(d, {XK_Num_Lock});
    for (unsigned int locks : {0u, static_cast<unsigned int>(LockMask)}) {
        masks.variants.push_back(masks.modifiers | locks);
        if (numLock != 0) masks.variants.push_back(masks.modifiers | locks | numLock);
    }
    return masks;
}

bool operator==(const GrabMasks& a, const GrabMasks& b) {
    return a.modifiers == b.modifiers && a.alt == b.alt && a.variants == b.variants;
}

// A hotkey with a keyboard take is read by the key reader, which holds the
// keyboard as it reads the press.
bool readByKeyReader(int id) {
    const auto take = keyboardTakes().find(id);
    return take != keyboardTakes().end() && take->second && holdingHotkeysRead();
}

void ungrab(Display* d, KeyCode code, const GrabMasks& masks, bool read) {
    if (read) {
        ungrabHoldingHotkey(code, masks.variants);
        return;
    }
    const Window root = DefaultRootWindow(d);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned int variant : masks.variants) XUngrabKey(d, code, variant, root);
    XSync(d, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

// Grabs every variant; false, with none kept, when another client holds one.
bool grab(Display* d, KeyCode code, const GrabMasks& masks, bool read) {
    if (read) return grabHoldingHotkey(code, masks.variants);
    const Window root = DefaultRootWindow(d);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned int variant : masks.variants) XGrabKey(d, code, variant, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (gdk_x11_display_error_trap_pop(gdk) == 0) return true;
    ungrab(d, code, masks, false);  // gives back the variants we got
    return false;
}

// A press or release of a registered hotkey's key, read by the toolkit or by
// the key reader: a press runs the id's keyboard take, then its handler.
bool hotkeyKey(bool press, unsigned int keycode, unsigned int state, unsigned long time, bool read) {
    for (const auto& [id, grab] : grabs()) {
        const unsigned int relevant = ShiftMask | ControlMask | grab.masks.alt;
        if (grab.code != keycode || (state & relevant) != grab.masks.modifiers) continue;
        if (press && grab.handler) {
            // The press made the key grab an active grab of the whole keyboard,
            // which lasts until the key is released. A menu or window the
            // handler opens could not take the keyboard before that, so the
            // grab ends here, unless a hold of the keyboard took it over
            // (setHotkeyKeyboardTake) or held the keyboard already. The key
            // reader has let its own grab go when nothing took it over.
            const auto take = keyboardTakes().find(id);
            if (take != keyboardTakes().end() && take->second) take->second();
            if (!read && !keyboardHeld()) XUngrabKeyboard(display(), time);
            const HotkeyHandler handler = grab.handler;  // the handler may re-register its id
            handler(id);
        }
        return true;
    }
    return false;
}

GdkFilterReturn filterKeys(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (event->xkey.window != DefaultRootWindow(event->xkey.display)) return GDK_FILTER_CONTINUE;
    const bool hotkey =
        hotkeyKey(event->type == KeyPress, event->xkey.keycode, event->xkey.state, event->xkey.time, false);
    return hotkey ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

// After a change of the keyboard map: each hotkey moves to the key that now
// types its symbol, with the new map's masks. A hotkey whose key and masks
// stay is left alone; one that another client refuses is dropped.
void followKeyboardMap() {
    Display* d = display();
    if (d == nullptr) return;
    for (auto it = grabs().begin(); it != grabs().end();) {
        Grab& held = it->second;
        const KeyCode code = keyCodeOfSymbol(keysymOfVirtualKey(held.virtualKey));
        const GrabMasks masks = masksOf(d, held.requestedModifiers);
        if (code == held.code && masks == held.masks) {
            ++it;
            continue;
        }
        ungrab(d, held.code, held.masks, held.read);
        if (code == 0 || !grab(d, code, masks, held.read)) {
            it = grabs().erase(it);
            continue;
        }
        held.code = code;
        held.masks = masks;
        ++it;
    }
}

// One change of the map comes as several notices: the hotkeys follow once,
// when the event loop is next idle.
void keysChanged(GdkKeymap*, gpointer) {
    static guint pending = 0;
    if (pending != 0) return;
    pending = g_idle_add(
        [](gpointer) -> gboolean {
            pending = 0;
            followKeyboardMap();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void installFilter() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    gdk_window_add_filter(nullptr, filterKeys, nullptr);
    g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed", G_CALLBACK(keysChanged),
                     nullptr);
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
    const KeyCode code = keyCodeOfSymbol(symbol);
    if (code == 0) return false;
    installFilter();
    const GrabMasks masks = masksOf(d, modifiers);
    const bool read = readByKeyReader(id);
    if (!grab(d, code, masks, read)) return false;
    grabs()[id] = Grab{code, masks, modifiers, virtualKey, std::move(handler), read};
    return true;
}

void unregisterHotkey(int id) {
    auto it = grabs().find(id);
    if (it == grabs().end()) return;
    const Grab held = it->second;
    grabs().erase(it);
    if (Display* d = display()) ungrab(d, held.code, held.masks, held.read);
}

void setHotkeyKeyboardTake(int id, std::function<void()> take) {
    if (take)
        keyboardTakes()[id] = std::move(take);
    else
        keyboardTakes().erase(id);
    // A registered hotkey moves to the connection that now reads it; one that
    // another client took meanwhile is dropped, as a refused registration is.
    auto it = grabs().find(id);
    Display* d = display();
    if (it == grabs().end() || d == nullptr || it->second.read == readByKeyReader(id)) return;
    Grab& held = it->second;
    ungrab(d, held.code, held.masks, held.read);
    held.read = !held.read;
    if (!grab(d, held.code, held.masks, held.read)) grabs().erase(it);
}

bool readHotkeyKey(bool press, unsigned int keycode, unsigned int state, unsigned long time) {
    return display() != nullptr && hotkeyKey(press, keycode, state, time, true);
}

bool hotkeyRegistered(int id) { return grabs().count(id) != 0; }

bool registeredHotkey(int id, int& modifiers, int& virtualKey) {
    auto it = grabs().find(id);
    if (it == grabs().end()) return false;
    modifiers = it->second.requestedModifiers;
    virtualKey = it->second.virtualKey;
    return true;
}

int hotkeyKeyCode(int id) {
    auto it = grabs().find(id);
    return it == grabs().end() ? 0 : it->second.code;
}

bool hotkeyOnKeyCode(int code) {
    for (const auto& entry : grabs())
        if (entry.second.code == code) return true;
    return false;
}
