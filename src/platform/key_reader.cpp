#include "platform/key_reader.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace keyreader {
namespace {

// The keyboard extension's UseExtension request. After it the server reports
// the keyboard group in the state of the key events it sends this
// connection, as it does to the toolkit's, which reads the keys by it.
void useKeyboardExtension(xcb_connection_t* c) {
    static xcb_extension_t extension = {"XKEYBOARD", 0};
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(c, &extension);
    if (present == nullptr || present->present == 0) return;
    struct {
        uint8_t major = 0;
        uint8_t minor = 0;  // UseExtension
        uint16_t length = 0;
        uint16_t wantedMajor = 1;
        uint16_t wantedMinor = 0;
    } request;
    static const xcb_protocol_request_t kind = {2, &extension, 0, 0};
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &kind);
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_wait_for_reply(c, sequence, &error));
    std::free(error);
}

class Reader {
public:
    // Made on the GUI thread, at the first use; never destroyed: its thread
    // waits in the kernel until the process ends.
    static Reader& instance() {
        static Reader* reader = new Reader();
        return *reader;
    }

    bool up() const { return connection_ != nullptr && xcb_connection_has_error(connection_) == 0; }

    void setListener(std::function<void(const Notice&)> listener) { listener_ = std::move(listener); }

    bool grabKey(unsigned int keycode, const std::vector<unsigned int>& masks) {
        if (!up()) return false;
        std::vector<xcb_void_cookie_t> cookies;
        for (unsigned int mask : masks)
            cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, static_cast<uint16_t>(mask),
                                                   static_cast<xcb_keycode_t>(keycode), XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        for (xcb_void_cookie_t cookie : cookies) {
            xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
            refused = refused || error != nullptr;
            std::free(error);
        }
        wake();
        if (refused) ungrabKey(keycode, masks);  // gives back the ones it got
        return !refused;
    }

    void ungrabKey(unsigned int keycode, const std::vector<unsigned int>& masks) {
        if (!up()) return;
        for (unsigned int mask : masks)
            xcb_ungrab_key(connection_, static_cast<xcb_keycode_t>(keycode), root_, static_cast<uint16_t>(mask));
        // Answered once the server has handled the ungrabs: another client may
        // grab the key right after.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        wake();
    }

    Hold take() {
        if (!up()) return 0;
        Hold hold = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold = takeLocked();
        }
        wake();
        return hold;
    }

    // GUI thread.
    void deliver() {
        Notice notice;
        while (pop(notice))
            if (listener_) listener_(notice);
    }

    // The GUI thread has unmapped the hold's window, which ended the grab: the
    // keyboard may be held again at once, while the end is still to be read.
    void givenBack(Hold hold) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hold == 0 || hold != held_) return;
        ending_.insert(hold);
        held_ = 0;
        boundArmed_ = false;
    }

    void deliverUntilEnded(Hold hold, std::chrono::milliseconds limit) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            arrived_.wait_for(lock, limit, [&] { return endQueued(hold) || lastEndDelivered_ == hold || !up(); });
        }
        Notice notice;
        while (lastEndDelivered_ != hold && pop(notice))
            if (listener_) listener_(notice);
    }

private:
    Reader() {
        GdkDisplay* gdk = gdk_display_get_default();
        if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
        int screen = 0;
        xcb_connection_t* c = xcb_connect(DisplayString(GDK_DISPLAY_XDISPLAY(gdk)), &screen);
        if (xcb_connection_has_error(c) != 0) {
            xcb_disconnect(c);
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) {
            xcb_disconnect(c);
            return;
        }
        root_ = it.data->root;
        // Not handed to the programs the program starts.
        const int socket = xcb_get_file_descriptor(c);
        ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) | FD_CLOEXEC);
        useKeyboardExtension(c);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            xcb_disconnect(c);
            return;
        }
        connection_ = c;
        std::thread([this] { run(); }).detach();
    }

    // The thread: reads the connection until it breaks.
    void run() {
        while (up()) {
            bool worked = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                handle(event);
                std::free(event);
                worked = true;
            }
            auto timeout = std::chrono::milliseconds(-1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (held_ != 0 && boundArmed_) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now >= bound_) {
                        // The server ends a grab whose window is no longer viewable.
                        xcb_unmap_window(connection_, held_);
                        boundArmed_ = false;
                        worked = true;
                    } else {
                        timeout = std::chrono::duration_cast<std::chrono::milliseconds>(bound_ - now) +
                                  std::chrono::milliseconds(1);
                    }
                }
            }
            // Whatever was read meanwhile is handled before the thread sleeps.
            if (worked) continue;
            xcb_flush(connection_);
            pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(timeout.count()));
            uint64_t count = 0;
            if ((fds[1].revents & POLLIN) != 0 && ::read(wakeFd_, &count, sizeof count) < 0) count = 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        arrived_.notify_all();
    }

    void handle(xcb_generic_event_t* event) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            Notice notice;
            notice.press = type == XCB_KEY_PRESS;
            notice.keycode = key->detail;
            notice.state = key->state;
            notice.time = key->time;
            std::lock_guard<std::mutex> lock(mutex_);
            if (key->event != root_) {
                // Held to a hold's window, maybe one given back since.
                notice.hold = held_ == key->event || ending_.count(key->event) != 0 ? key->event : 0;
            } else if (notice.press && held_ == 0) {
                // A hotkey's press: its own grab holds the keyboard until its
                // release, and the hold takes it over now. A keyboard that
                // cannot be held is let go at once, so the hotkey's handler
                // can take it.
                notice.hold = takeLocked();
                notice.tookHold = notice.hold != 0;
                if (notice.hold == 0) xcb_ungrab_keyboard(connection_, key->time);
            } else {
                // Typed while the hotkey's own grab held the keyboard, before
                // the hold took it over.
                notice.hold = held_;
            }
            pushLocked(notice);
            return;
        }
        if (type == XCB_UNMAP_NOTIFY) {
            const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            std::lock_guard<std::mutex> lock(mutex_);
            const Hold hold = unmap->window;
            if (hold != unmap->event || (hold != held_ && ending_.erase(hold) == 0)) return;
            // Every key held to its window was read before.
            xcb_destroy_window(connection_, hold);
            if (hold == held_) {
                held_ = 0;
                boundArmed_ = false;
            }
            Notice notice;
            notice.kind = Notice::holdEnded;
            notice.hold = hold;
            pushLocked(notice);
        }
    }

    Hold takeLocked() {
        if (held_ != 0) return 0;
        const xcb_window_t window = xcb_generate_id(connection_);
        // Never seen: input only, off the screen, and out of the window
        // manager's hands. It is viewable while mapped, as a grab needs.
        const uint32_t values[] = {1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection_, window);
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
            connection_,
            xcb_grab_keyboard(connection_, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool held = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        if (!held) {
            xcb_destroy_window(connection_, window);
            xcb_flush(connection_);
            return 0;
        }
        held_ = window;
        bound_ = std::chrono::steady_clock::now() + kMostHeld;
        boundArmed_ = true;
        return window;
    }

    // Has the thread look at its connection again: a reply the GUI thread
    // waited for may have brought events with it.
    void wake() {
        const uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0) return;
    }

    void pushLocked(const Notice& notice) {
        notices_.push_back(notice);
        arrived_.notify_all();
        if (scheduled_) return;
        scheduled_ = true;
        // Before the toolkit's own events, and also from within a loop that
        // a notice's listener runs.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_HIGH);
        g_source_set_can_recurse(source, TRUE);
        g_source_set_callback(
            source,
            [](gpointer self) -> gboolean {
                auto* reader = static_cast<Reader*>(self);
                {
                    std::lock_guard<std::mutex> lock(reader->mutex_);
                    reader->scheduled_ = false;
                }
                reader->deliver();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    bool pop(Notice& notice) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (notices_.empty()) return false;
        notice = notices_.front();
        notices_.pop_front();
        if (notice.kind == Notice::holdEnded) lastEndDelivered_ = notice.hold;
        return true;
    }

    bool endQueued(Hold hold) const {
        for (const Notice& notice : notices_)
            if (notice.kind == Notice::holdEnded && notice.hold == hold) return true;
        return false;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    int wakeFd_ = -1;
    std::function<void(const Notice&)> listener_;  // GUI thread

    std::mutex mutex_;
    std::condition_variable arrived_;
    Hold held_ = 0;
    std::set<Hold> ending_;  // given back by the GUI thread, their end not read yet
    bool boundArmed_ = false;
    std::chrono::steady_clock::time_point bound_;
    std::deque<Notice> notices_;
    bool scheduled_ = false;
    Hold lastEndDelivered_ = 0;
};

}  // namespace

void setListener(std::function<void(const Notice&)> listener) { Reader::instance().setListener(std::move(listener)); }

bool available() { return Reader::instance().up(); }

bool grabKey(unsigned int keycode, const std::vector<unsigned int>& masks) {
    return Reader::instance().grabKey(keycode, masks);
}

void ungrabKey(unsigned int keycode, const std::vector<unsigned int>& masks) {
    Reader::instance().ungrabKey(keycode, masks);
}

Hold take() { return Reader::instance().take(); }

void give(Hold hold) {
    GdkDisplay* gdk = gdk_display_get_default();
    if (hold == 0 || gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk);
    // The window is gone once the hold has ended.
    gdk_x11_display_error_trap_push(gdk);
    XUnmapWindow(display, hold);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    Reader::instance().givenBack(hold);
}

void deliverUntilEnded(Hold hold, std::chrono::milliseconds limit) {
    Reader::instance().deliverUntilEnded(hold, limit);
}

}  // namespace keyreader
