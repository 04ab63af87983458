#include "platform/keyboard_hold.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/toplevel.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

NativeWindow holdWindow = 0;
bool holding = false;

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

}  // namespace

// Ends the hold from a thread of its own, over a connection of its own, when
// the GUI thread has not ended it by its bound: the hold's window is unmapped,
// and the server ends a grab whose window is no longer viewable.
class HoldBound {
public:
    HoldBound(const char* displayName, Window window) : window_(window) {
        own_ = XOpenDisplay(displayName);
        if (own_ != nullptr) thread_ = std::thread([this] { run(); });
    }
    ~HoldBound() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (own_ != nullptr) XCloseDisplay(own_);
    }
    void arm(std::chrono::steady_clock::time_point until) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            armed_ = true;
            until_ = until;
        }
        changed_.notify_all();
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < until_) {
                changed_.wait_until(lock, until_);
                continue;
            }
            armed_ = false;
            XUnmapWindow(own_, window_);
            XSync(own_, False);
        }
    }

    Display* own_ = nullptr;
    Window window_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool armed_ = false;
    std::chrono::steady_clock::time_point until_;
};

struct KeyboardHold::State {
    wxTopLevelWindow* window = nullptr;
    std::function<void()> given;
    Display* display = nullptr;
    Window holder = 0;
    bool held = false;
    unsigned long mark = 0;          // the first request of the latest take
    guint bound = 0;                 // the GUI thread's end of the hold
    std::set<unsigned int> pressed;  // keys whose press was handed on, until their release
    std::unique_ptr<HoldBound> lastResort;

    Window target() const {
        GdkWindow* gdk = gtk_widget_get_window(window->GetHandle());
        return gdk == nullptr ? 0 : GDK_WINDOW_XID(gdk);
    }

    void release() {
        if (!held) return;
        held = false;
        holding = false;
        lastResort->disarm();
        if (bound != 0) g_source_remove(bound);
        bound = 0;
        XUngrabKeyboard(display, CurrentTime);
        XUnmapWindow(display, holder);
        // The focus change the end brings is queued before anything the
        // caller does next.
        XSync(display, False);
    }

    // The hold ended by itself.
    void ended() {
        release();
        if (given) given();
    }

    // Hands a key of the hold on to the window, in its place among the
    // toolkit's events, as the toolkit would have made it had the key been
    // typed into the window: the window's key handling, an input method
    // among it, takes it from there.
    void handOn(const XKeyEvent& key) {
        const bool press = key.type == KeyPress;
        // A release whose press went elsewhere (the hotkey's modifiers) is
        // not the window's.
        if (press)
            pressed.insert(key.keycode);
        else if (pressed.erase(key.keycode) == 0)
            return;
        GdkWindow* to = gtk_widget_get_window(window->GetHandle());
        if (to == nullptr) return;
        GdkDisplay* gdk = gdk_window_get_display(to);
        GdkKeymap* keymap = gdk_keymap_get_for_display(gdk);
        GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        event->key.window = GDK_WINDOW(g_object_ref(to));
        event->key.send_event = FALSE;
        event->key.time = key.time;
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
        auto* event = static_cast<XEvent*>(native);
        if (event->type == KeyPress || event->type == KeyRelease) {
            // Keys queued before the hold ended were typed during it; keys
            // reported to the root window during the hold were typed while
            // the hotkey's own grab held the keyboard, before the hold took
            // it over (the hotkeys' filter has taken the hotkeys' own).
            const Window to = event->xkey.window;
            if (to == self->holder || (self->held && to == DefaultRootWindow(self->display))) {
                self->handOn(event->xkey);
                return GDK_FILTER_REMOVE;
            }
            return GDK_FILTER_CONTINUE;
        }
        if (event->type == UnmapNotify && event->xunmap.window == self->holder) {
            // Unmapped by the last resort: the server ended the grab.
            if (self->held && event->xunmap.serial >= self->mark) self->ended();
            return GDK_FILTER_REMOVE;
        }
        if (!self->held) return GDK_FILTER_CONTINUE;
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

KeyboardHold::KeyboardHold(wxTopLevelWindow* window, std::function<void()> given) : state_(std::make_unique<State>()) {
    state_->window = window;
    state_->given = std::move(given);
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
    Display* d = GDK_DISPLAY_XDISPLAY(gdk);
    state_->display = d;
    // Never seen: input only, off the screen, and out of the window
    // manager's hands. It is viewable while mapped, as a grab needs.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask;
    state_->holder = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                   CWOverrideRedirect | CWEventMask, &attributes);
    holdWindow = state_->holder;
    state_->lastResort = std::make_unique<HoldBound>(DisplayString(d), state_->holder);
    gdk_window_add_filter(nullptr, &State::filter, state_.get());
}

KeyboardHold::~KeyboardHold() {
    if (state_->display == nullptr) return;
    state_->release();
    gdk_window_remove_filter(nullptr, &State::filter, state_.get());
    state_->lastResort.reset();
    XDestroyWindow(state_->display, state_->holder);
    XFlush(state_->display);
}

bool KeyboardHold::take() {
    State& s = *state_;
    if (s.display == nullptr || s.held || holding || s.lastResort == nullptr) return false;
    // The hotkeys' own filter comes first, so that a hotkey pressed during
    // the hold still counts as one: this filter moves behind every filter
    // added since it was added.
    gdk_window_remove_filter(nullptr, &State::filter, state_.get());
    gdk_window_add_filter(nullptr, &State::filter, state_.get());
    s.mark = NextRequest(s.display);
    XMapWindow(s.display, s.holder);
    const int status = XGrabKeyboard(s.display, s.holder, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status != GrabSuccess) {
        XUnmapWindow(s.display, s.holder);
        XFlush(s.display);
        return false;
    }
    s.held = true;
    holding = true;
    s.pressed.clear();
    s.lastResort->arm(std::chrono::steady_clock::now() + kMostHeld);
    s.bound = g_timeout_add(
        static_cast<guint>(kMostHeld.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<State*>(data);
            self->bound = 0;
            self->ended();
            return G_SOURCE_REMOVE;
        },
        &s);
    return true;
}

void KeyboardHold::give() {
    if (state_->display != nullptr) state_->release();
}

bool KeyboardHold::held() const { return state_->held; }

NativeWindow keyboardHoldWindow() { return holdWindow; }

bool keyboardHeld() { return holding; }
