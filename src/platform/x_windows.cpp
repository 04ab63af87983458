#include "platform/x_windows.h"

#include "platform/hotkeys.h"

#include <wx/window.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// The server's present time, which GDK reads from the notice of a property
// change on a hidden window of ours. An activation request with it is never
// older than the focus changes and user actions before it, which the window
// manager compares it with.
Time serverTime() {
    static GdkWindow* clock = newHiddenWindow(true);
    return gdk_x11_get_server_time(clock);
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

namespace {

void requestActivation(Display* d, NativeWindow window, Time time) {
    const Window root = DefaultRootWindow(d);
    if (window != root && hasWindowManager(d)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // request from a pager: not subject to focus-stealing rules
        event.xclient.data.l[1] = static_cast<long>(time);
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        trapped([&] {
            if (window != root) XRaiseWindow(d, window);
            XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
        });
    }
    XSync(d, False);
}

}  // namespace

void requestActivation(NativeWindow window) {
    Display* d = display();
    if (d == nullptr || window == 0) return;
    requestActivation(d, window, serverTime());
}

void raiseAndActivate(wxWindow* window) {
    Display* d = display();
    const NativeWindow native = nativeWindowOf(window);
    if (d == nullptr || native == 0 || !GTK_IS_WINDOW(window->GetHandle())) return;
    const Time now = serverTime();
    // The toolkit's later requests for the window (a focus change in a window
    // not yet active presents it) take their time from its latest user event.
    if (GdkWindow* gdk = gtk_widget_get_window(window->GetHandle()))
        gdk_x11_window_set_user_time(gdk, static_cast<guint32>(now));
    gtk_window_present_with_time(GTK_WINDOW(window->GetHandle()), static_cast<guint32>(now));
    requestActivation(d, native, now);
}

GdkWindow* newHiddenWindow(bool properties) {
    GdkWindowAttr attributes{};
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.window_type = GDK_WINDOW_TEMP;
    attributes.width = 1;
    attributes.height = 1;
    attributes.event_mask = properties ? GDK_PROPERTY_CHANGE_MASK : 0;
    return gdk_window_new(nullptr, &attributes, 0);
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

namespace {

// The server's keyboard map, read afresh: Xlib's own copy follows a change
// only once the toolkit has read the change's notice.
class KeyboardMap {
public:
    explicit KeyboardMap(Display* d) : desc_(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
        if (desc_ != nullptr && XkbGetNames(d, XkbKeyNamesMask, desc_) != Success) names_ = false;
    }
    ~KeyboardMap() {
        if (desc_ != nullptr) XkbFreeKeyboard(desc_, XkbAllComponentsMask, True);
    }
    KeyboardMap(const KeyboardMap&) = delete;
    KeyboardMap& operator=(const KeyboardMap&) = delete;

    explicit operator bool() const { return desc_ != nullptr; }
    int minCode() const { return desc_->min_key_code; }
    int maxCode() const { return desc_->max_key_code; }
    int groups(int code) const { return XkbKeyNumGroups(desc_, code); }

    // The symbol at a level of a group of the key; NoSymbol past its groups or levels.
    KeySym symbolAt(int code, int group, int level) const {
        if (group >= groups(code) || level >= XkbKeyGroupWidth(desc_, code, group)) return NoSymbol;
        return XkbKeySymEntry(desc_, code, level, group);
    }
    // Whether no group of the key types anything.
    bool unused(int code) const {
        for (int i = 0; i < XkbKeyNumSyms(desc_, code); ++i)
            if (XkbKeySymsPtr(desc_, code)[i] != NoSymbol) return false;
        return true;
    }
    // What a client reads from the key pressed in `group` with `modifiers` held.
    KeySym typed(int code, int group, unsigned int modifiers) const {
        unsigned int consumed = 0;
        KeySym symbol = NoSymbol;
        if (!XkbTranslateKeyCode(desc_, static_cast<KeyCode>(code), XkbBuildCoreState(modifiers, group), &consumed,
                                 &symbol))
            return NoSymbol;
        return symbol;
    }
    // A digest of what every key but `skip` types, to tell a change of the
    // map by another client from a change of that key alone.
    size_t digestWithout(int skip) const {
        std::string bytes;
        for (int code = minCode(); code <= maxCode(); ++code) {
            if (code == skip) continue;
            bytes.push_back(static_cast<char>(XkbKeyGroupInfo(desc_, code)));
            for (int group = 0; group < groups(code); ++group)
                bytes.push_back(static_cast<char>(XkbKeyKeyTypeIndex(desc_, code, group)));
            const KeySym* symbols = XkbKeySymsPtr(desc_, code);
            for (int i = 0; i < XkbKeyNumSyms(desc_, code); ++i)
                bytes.append(reinterpret_cast<const char*>(&symbols[i]), sizeof(KeySym));
        }
        return std::hash<std::string>()(bytes);
    }
    // The key code of an XKB key name; 0 when the map names no such key.
    int named(const char* name) const {
        if (!names_ || desc_->names == nullptr || desc_->names->keys == nullptr) return 0;
        for (int code = minCode(); code <= maxCode(); ++code)
            if (std::strncmp(desc_->names->keys[code].name, name, XkbKeyNameLength) == 0) return code;
        return 0;
    }
    // The XKB name of a key code; empty when the map names none.
    std::string nameOf(int code) const {
        if (!names_ || desc_->names == nullptr || desc_->names->keys == nullptr) return {};
        const char* name = desc_->names->keys[code].name;
        return std::string(name, strnlen(name, XkbKeyNameLength));
    }

private:
    XkbDescPtr desc_;
    bool names_ = true;
};

// The XKB name of the key that types the symbol on a US keyboard, for the
// symbols a hotkey may name that a layout without Latin letters can lack.
const char* usKeyName(KeySym symbol) {
    static const char* const letters[26] = {"AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
                                            "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
                                            "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
    static const char* const digits[10] = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                           "AE05", "AE06", "AE07", "AE08", "AE09"};
    if (symbol >= XK_a && symbol <= XK_z) return letters[symbol - XK_a];
    if (symbol >= XK_0 && symbol <= XK_9) return digits[symbol - XK_0];
    switch (symbol) {
        case XK_minus: return "AE11";
        case XK_equal: return "AE12";
        case XK_bracketleft: return "AD11";
        case XK_bracketright: return "AD12";
        case XK_backslash: return "BKSL";
        case XK_semicolon: return "AC10";
        case XK_apostrophe: return "AC11";
        case XK_grave: return "TLDE";
        case XK_comma: return "AB08";
        case XK_period: return "AB09";
        case XK_slash: return "AB10";
        case XK_space: return "SPCE";
        default: return nullptr;
    }
}

// Whether the key is one of a US keyboard's main block (the rows of digits
// and letters and the space bar, by XKB name): keys such as the one between
// left Shift and Z (LSGT) are on ISO keyboards only.
bool onUsMainBlock(const std::string& name) {
    if (name == "TLDE" || name == "BKSL" || name == "SPCE") return true;
    if (name.size() != 4 || name[0] != 'A' || name[2] < '0' || name[2] > '1' || name[3] < '0' || name[3] > '9')
        return false;
    const int column = (name[2] - '0') * 10 + (name[3] - '0');
    switch (name[1]) {
        case 'E':
        case 'D': return column >= 1 && column <= 12;
        case 'C': return column >= 1 && column <= 11;
        case 'B': return column >= 1 && column <= 10;
        default: return false;
    }
}

// A map that names no keys says nothing of where they are.
bool onUsMainBlockOrUnnamed(const std::string& name) { return name.empty() || onUsMainBlock(name); }

// The key code the paste keystroke has mapped to a symbol no key typed, until
// it is given back: when another client changes the map, and at the end. It
// stays mapped between keystrokes, since a window reads a key with the map it
// holds when it gets to the event, however late that is.
struct ScratchKey {
    Display* display = nullptr;
    int code = 0;
    KeySym symbol = NoSymbol;
    size_t restOfMap = 0;  // digestWithout(code) once mapped
};
ScratchKey& scratch() {
    static ScratchKey key;
    return key;
}

// Whether the X server has not closed the connection: a request on a closed
// one ends the process through Xlib's fatal error handler, which matters at
// the end, when the server may have gone first.
bool serverStillThere(Display* d) {
    pollfd connection{ConnectionNumber(d), POLLIN | POLLRDHUP, 0};
    if (poll(&connection, 1, 0) < 0) return false;
    return (connection.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0;
}

void giveBackScratchKey() {
    ScratchKey& key = scratch();
    if (key.display != nullptr && key.code != 0 && serverStillThere(key.display)) {
        KeySym none = NoSymbol;
        trapped([&] {
            XChangeKeyboardMapping(key.display, key.code, 1, &none, 1);
            XSync(key.display, False);
        });
    }
    key = ScratchKey();
}

// After a change of the keyboard map: a map that replaced the scratch key's
// symbol took the key code back itself; another client's change elsewhere
// gives it back; the scratch key's own mapping changes nothing.
void scratchKeyAfterMapChange() {
    ScratchKey& key = scratch();
    if (key.display == nullptr || key.code == 0) return;
    const KeyboardMap map(key.display);
    if (!map) return;
    if (map.symbolAt(key.code, 0, 0) != key.symbol) {
        key = ScratchKey();
        return;
    }
    if (map.digestWithout(key.code) != key.restOfMap) giveBackScratchKey();
}

// One change of the map comes as several notices: it is looked at once, when
// the event loop is next idle.
void mapChanged(GdkKeymap*, gpointer) {
    static guint pending = 0;
    if (pending != 0) return;
    pending = g_idle_add(
        [](gpointer) -> gboolean {
            pending = 0;
            scratchKeyAfterMapChange();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// Whether no client holds a grab on the key with any modifiers.
bool noClientGrabs(Display* d, int code) {
    const Window root = DefaultRootWindow(d);
    const bool free = trapped([&] {
        XGrabKey(d, code, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
    });
    if (free) {
        trapped([&] {
            XUngrabKey(d, code, AnyModifier, root);
            XSync(d, False);
        });
    }
    return free;
}

// Maps the symbol onto a key code that no group of the map uses and no client
// grabs (the one mapped before, while it is not given back); 0 when there is none.
int mapScratchKey(Display* d, const KeyboardMap& map, KeySym symbol) {
    ScratchKey& key = scratch();
    if (key.code == 0) {
        for (int code = map.maxCode(); code >= map.minCode() && key.code == 0; --code)
            if (map.unused(code) && !hotkeyOnKeyCode(code) && noClientGrabs(d, code)) key.code = code;
        if (key.code == 0) return 0;
        key.display = d;
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            // Given back at the end too; a display closed before can take nothing.
            std::atexit([] { giveBackScratchKey(); });
            g_signal_connect(gdk_display_get_default(), "closed",
                             G_CALLBACK(+[](GdkDisplay*, gboolean, gpointer) { scratch() = ScratchKey(); }), nullptr);
            g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed",
                             G_CALLBACK(mapChanged), nullptr);
        }
    }
    if (key.symbol != symbol) {
        const bool mapped = trapped([&] {
            XChangeKeyboardMapping(d, key.code, 1, &symbol, 1);
            XSync(d, False);
        });
        if (!mapped) {
            key = ScratchKey();
            return 0;
        }
        key.symbol = symbol;
        const KeyboardMap now(d);
        key.restOfMap = now ? now.digestWithout(key.code) : 0;
    }
    return key.code;
}

// A key that the focused window reads as `symbol` with `modifiers` held, and
// the group it is pressed in: the current group first, then the others.
struct Stroke {
    int code = 0;
    int group = 0;
};
Stroke strokeTyping(const KeyboardMap& map, KeySym symbol, unsigned int modifiers, int current) {
    const int order[] = {current, 0, 1, 2, 3};
    for (int i = 0; i < 5; ++i) {
        const int group = order[i];
        if (i > 0 && group == current) continue;
        for (int code = map.minCode(); code <= map.maxCode(); ++code) {
            if (code == scratch().code || group >= map.groups(code)) continue;
            if (map.typed(code, group, modifiers) == symbol) return Stroke{code, group};
        }
    }
    return Stroke{};
}

// The first key the modifier map gives the modifier (ShiftMapIndex,
// ControlMapIndex); 0 when none.
int modifierKey(Display* d, int index) {
    XModifierKeymap* map = XGetModifierMapping(d);
    if (map == nullptr) return 0;
    int code = 0;
    for (int i = 0; i < map->max_keypermod && code == 0; ++i) code = map->modifiermap[index * map->max_keypermod + i];
    XFreeModifiermap(map);
    return code;
}

}  // namespace

unsigned char keyCodeOfSymbol(unsigned long keysym) {
    Display* d = display();
    if (d == nullptr || keysym == NoSymbol) return 0;
    const KeyboardMap map(d);
    if (!map) return 0;
    const int skip = scratch().code;
    // A symbol of the main block is looked for on the main block only.
    const char* name = usKeyName(keysym);
    for (int group = 0; group < XkbNumKbdGroups; ++group)
        for (int level = 0; level < 8; ++level)
            for (int code = map.minCode(); code <= map.maxCode(); ++code)
                if (code != skip && map.symbolAt(code, group, level) == keysym &&
                    (name == nullptr || onUsMainBlockOrUnnamed(map.nameOf(code))))
                    return static_cast<unsigned char>(code);
    const int code = name != nullptr ? map.named(name) : 0;
    return code == skip ? 0 : static_cast<unsigned char>(code);
}

void typePasteChord(bool shiftInsert) {
    Display* d = display();
    if (d == nullptr) return;
    const KeySym symbol = shiftInsert ? XK_Insert : XK_v;
    const unsigned int modifiers = shiftInsert ? ShiftMask : ControlMask;
    const char* chord = shiftInsert ? "Shift+Insert" : "Ctrl+V";
    const int modifier = modifierKey(d, shiftInsert ? ShiftMapIndex : ControlMapIndex);
    XkbStateRec state{};
    const KeyboardMap map(d);
    if (modifier == 0 || !map || XkbGetState(d, XkbUseCoreKbd, &state) != Success) {
        std::fprintf(stderr, "the paste keys %s could not be typed: the keyboard map could not be read\n", chord);
        return;
    }
    ScratchKey& key = scratch();
    Stroke stroke{0, state.group};
    if (key.code != 0 && key.symbol == symbol)
        stroke.code = key.code;  // still mapped from a paste a moment ago
    else
        stroke = strokeTyping(map, symbol, modifiers, state.group);
    if (stroke.code == 0) stroke = Stroke{mapScratchKey(d, map, symbol), state.group};
    if (stroke.code == 0) {
        std::fprintf(stderr, "the paste keys %s could not be typed: no key types %s and no key code is free\n", chord,
                     shiftInsert ? "Insert" : "v");
        return;
    }
    // The keys are read in the group of the key's symbol; the user's group
    // comes back at once, since the events carry the group they were typed in.
    const bool otherGroup = stroke.group != state.group;
    if (otherGroup) XkbLockGroup(d, XkbUseCoreKbd, stroke.group - state.base_group - state.latched_group);
    XTestFakeKeyEvent(d, modifier, True, CurrentTime);
    XTestFakeKeyEvent(d, stroke.code, True, CurrentTime);
    XTestFakeKeyEvent(d, stroke.code, False, CurrentTime);
    XTestFakeKeyEvent(d, modifier, False, CurrentTime);
    if (otherGroup) XkbLockGroup(d, XkbUseCoreKbd, state.locked_group);
    XFlush(d);
}
