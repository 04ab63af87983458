#include "platform/keyboard_hold.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/toplevel.h>

#include <cstring>
#include <set>

#include "platform/hotkeys.h"

namespace {

// The longest the end of a hold waits for the reader to have read every key
// typed in it: the reader reads them at once, so this is only met when the
// process is starved for far longer than any typing takes.
constexpr std::chrono::milliseconds kKeysOfTheHold{2000};

bool holding = false;
// The hold taken on the press of the hotkey being handled now, until a
// KeyboardHold takes it over.
keyreader::Hold offered = 0;

int inputOpcode() {
    static int opcode = [] {
        int major = -1;
        int event = 0;
        int error = 0;
        GdkDisplay* gdk = gdk_display_get_default();
        if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(gdk), "XInputExtension", &major, &event, &error)) return -1;
        return major;
    }();
    return opcode;
}

// A focus change that puts the focus on the window itself or inside it, not
// one that only follows the pointer.
bool focusArrives(int detail) {
    return detail != NotifyPointer && detail != NotifyPointerRoot && detail != NotifyDetailNone;
}

void heard(const keyreader::Notice& notice);

void listen() {
    static bool listening = false;
    if (listening) return;
    listening = true;
    keyreader::setListener(heard);
}

}  // namespace

struct KeyboardHold::State {
    wxTopLevelWindow* window = nullptr;
    std::function<void()> given;
    Display* display = nullptr;
    bool held = false;
    keyreader::Hold hold = 0;        // the latest taken; its keys come to the window, even after its end
    unsigned long mark = 0;          // the first request of the latest take
    std::set<unsigned int> pressed;  // keys whose press was handed on, until their release

    // The hold whose keys come to a window: the one taken last.
    static State*& owner() {
        static State* state = nullptr;
        return state;
    }

    Window target() const {
        GdkWindow* gdk = gtk_widget_get_window(window->GetHandle());
        return gdk == nullptr ? 0 : GDK_WINDOW_XID(gdk);
    }

    void release() {
        if (!held) return;
        held = false;
        holding = false;
        // The focus change the end brings is queued before anything the
        // caller does next.
        keyreader::give(hold);
    }

    // The hold ended by itself. The keys typed in it reach the window before
    // those typed into the window from now on.
    void ended() {
        release();
        keyreader::deliverUntilEnded(hold, kKeysOfTheHold);
        if (given) given();
    }

    // Hands a key of the hold on to the window, in its place among the
    // toolkit's events, as the toolkit would have made it had the key been
    // typed into the window: the window's key handling, an input method
    // among it, takes it from there.
    void handOn(const keyreader::Notice& key) {
        // A release whose press went elsewhere (the hotkey's modifiers) is
        // not the window's.
        if (key.press)
            pressed.insert(key.keycode);
        else if (pressed.erase(key.keycode) == 0)
            return;
        GdkWindow* to = gtk_widget_get_window(window->GetHandle());
        if (to == nullptr) return;
        GdkDisplay* gdk = gdk_window_get_display(to);
        GdkKeymap* keymap = gdk_keymap_get_for_display(gdk);
        GdkEvent* event = gdk_event_new(key.press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        event->key.window = GDK_WINDOW(g_object_ref(to));
        event->key.send_event = FALSE;
        event->key.time = static_cast<guint32>(key.time);
        event->key.hardware_keycode = static_cast<guint16>(key.keycode);
        event->key.group = static_cast<guint8>(gdk_x11_keymap_get_group_for_state(keymap, key.state));
        auto state = static_cast<GdkModifierType>(key.state);
        guint keyval = GDK_KEY_VoidSymbol;
        gdk_keymap_translate_keyboard_state(keymap, key.keycode, state, event->key.group, &keyval, nullptr, nullptr,
                                            nullptr);
        gdk_keymap_add_virtual_modifiers(keymap, &state);
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.is_modifier = gdk_x11_keymap_key_is_modifier(keymap, key.keycode) ? 1 : 0;
        const gunichar character = gdk_keyval_to_unicode(keyval);
        char text[8] = {};
        if (character != 0 && !g_unichar_iscntrl(character)) g_unichar_to_utf8(character, text);
        event->key.string = g_strdup(text);
        event->key.length = static_cast<gint>(strlen(text));
        GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk));
        gdk_event_set_device(event, keyboard);
        gdk_event_set_source_device(event, keyboard);
        gdk_event_put(event);
        gdk_event_free(event);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (!self->held) return GDK_FILTER_CONTINUE;
        auto* event = static_cast<XEvent*>(native);
        bool focused = false;
        const Window target = self->target();
        if (event->type == FocusIn) {
            focused = event->xfocus.window == target && focusArrives(event->xfocus.detail) &&
                      event->xfocus.serial >= self->mark;
        } else if (event->type == GenericEvent && event->xcookie.extension == inputOpcode() &&
                   event->xcookie.evtype == XI_FocusIn && event->xcookie.data != nullptr) {
            const auto* focus = static_cast<const XIFocusInEvent*>(event->xcookie.data);
            focused = focus->event == target && focusArrives(focus->detail) && focus->serial >= self->mark;
        }
        // Made active while the keyboard is held: the window manager gave it
        // the focus, and the keys typed from now on go there by themselves.
        if (focused && target != 0) self->ended();
        return GDK_FILTER_CONTINUE;
    }
};

namespace {

// What the reader read, in the order read: a hotkey's key runs the hotkey,
// which may take over the hold taken on its press (a hold nobody takes over
// is given back at once); any other key of a hold goes to the window of the
// hold.
void heard(const keyreader::Notice& notice) {
    KeyboardHold::State* owner = KeyboardHold::State::owner();
    if (notice.kind == keyreader::Notice::holdEnded) {
        if (owner != nullptr && owner->held && owner->hold == notice.hold) owner->ended();
        return;
    }
    const keyreader::Hold before = offered;
    offered = notice.tookHold ? notice.hold : 0;
    const bool hotkey = readHotkeyKey(notice.press, notice.keycode, notice.state, notice.time);
    if (offered != 0) keyreader::give(offered);
    offered = before;
    owner = KeyboardHold::State::owner();
    if (!hotkey && notice.hold != 0 && owner != nullptr && owner->hold == notice.hold) owner->handOn(notice);
}

}  // namespace

KeyboardHold::KeyboardHold(wxTopLevelWindow* window, std::function<void()> given) : state_(std::make_unique<State>()) {
    state_->window = window;
    state_->given = std::move(given);
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
    state_->display = GDK_DISPLAY_XDISPLAY(gdk);
    listen();
    gdk_window_add_filter(nullptr, &State::filter, state_.get());
}

KeyboardHold::~KeyboardHold() {
    if (state_->display == nullptr) return;
    state_->release();
    if (State::owner() == state_.get()) State::owner() = nullptr;
    gdk_window_remove_filter(nullptr, &State::filter, state_.get());
}

bool KeyboardHold::take() {
    State& s = *state_;
    if (s.display == nullptr || s.held || holding) return false;
    keyreader::Hold hold = offered;
    offered = 0;
    if (hold == 0) hold = keyreader::take();
    if (hold == 0) return false;
    s.mark = NextRequest(s.display);
    s.held = true;
    s.hold = hold;
    s.pressed.clear();
    holding = true;
    State::owner() = &s;
    return true;
}

void KeyboardHold::give() {
    if (state_->display != nullptr) state_->release();
}

bool KeyboardHold::held() const { return state_->held; }

bool keyboardHeld() { return holding; }

bool holdingHotkeysRead() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return false;
    listen();
    return keyreader::available();
}

bool grabHoldingHotkey(unsigned int keycode, const std::vector<unsigned int>& masks) {
    listen();
    return keyreader::grabKey(keycode, masks);
}

void ungrabHoldingHotkey(unsigned int keycode, const std::vector<unsigned int>& masks) {
    keyreader::ungrabKey(keycode, masks);
}
