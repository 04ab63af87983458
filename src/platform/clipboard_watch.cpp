#include "platform/clipboard_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

struct OwnerWatch {
    std::function<void(NativeWindow)> onChange;
    int fixesEvents = 0;
    Atom clipboard = None;
    Window watched = None;
};

NativeWindow windowId(GdkWindow* window) {
    return window != nullptr && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

// Reads the display's own notice rather than the toolkit's owner-change
// event, which names another program's window only while that window still
// exists: an owner that copied and quit at once would read as no owner.
GdkFilterReturn ownerChanged(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* watch = static_cast<const OwnerWatch*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != watch->fixesEvents + XFixesSelectionNotify) return GDK_FILTER_CONTINUE;
    const auto* notice = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
    // The toolkit asks for the same notices on a window of its own.
    if (notice->selection != watch->clipboard || notice->window != watch->watched) return GDK_FILTER_CONTINUE;
    // When the owner's window or connection goes, the notice names the owner
    // that went; the clipboard then has none.
    watch->onChange(notice->subtype == XFixesSetSelectionOwnerNotify ? notice->owner : 0);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

void watchClipboardOwner(std::function<void(NativeWindow owner)> onChange) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    int fixesEvents = 0, fixesErrors = 0;
    if (!XFixesQueryExtension(x, &fixesEvents, &fixesErrors)) return;
    auto* watch =
        new OwnerWatch{std::move(onChange), fixesEvents, XInternAtom(x, "CLIPBOARD", False), DefaultRootWindow(x)};
    gdk_window_add_filter(nullptr, ownerChanged, watch);
    XFixesSelectSelectionInput(x, watch->watched, watch->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // The request for the notices must reach the server now: a change made
    // before it arrives is never reported.
    gdk_display_sync(display);
}

NativeWindow ownClipboardOwner() {
    // The toolkit also knows other programs' windows it has been told of,
    // as foreign windows.
    GdkWindow* owner = gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD);
    return owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN ? windowId(owner) : 0;
}

namespace {

// The window that asks the clipboard manager to keep the clipboard, and the
// answer awaited for it.
struct KeepRequests {
    GdkWindow* window = nullptr;
    Atom manager = None;
    Atom saveTargets = None;
    std::function<void()> answered;
};

KeepRequests& keepRequests() {
    static KeepRequests requests;
    return requests;
}

GdkFilterReturn keepAnswered(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* event = static_cast<const XEvent*>(native);
    KeepRequests& requests = keepRequests();
    if (event->type != SelectionNotify || event->xselection.selection != requests.manager ||
        event->xselection.target != requests.saveTargets)
        return GDK_FILTER_CONTINUE;
    if (requests.answered) {
        // Run from the main loop, not from inside the display's event handling.
        callOnGuiThreadAfter(std::chrono::milliseconds(0), std::move(requests.answered));
        requests.answered = nullptr;
    }
    return GDK_FILTER_REMOVE;
}

}  // namespace

bool askClipboardManagerToKeep(std::function<void()> answered) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || clipboardManagerWindow() == 0) return false;
    KeepRequests& requests = keepRequests();
    if (requests.window == nullptr) {
        // It only receives the manager's answers.
        requests.window = newHiddenWindow(false);
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        requests.manager = XInternAtom(x, "CLIPBOARD_MANAGER", False);
        requests.saveTargets = XInternAtom(x, "SAVE_TARGETS", False);
        gdk_window_add_filter(requests.window, keepAnswered, nullptr);
    }
    requests.answered = std::move(answered);
    // No list of targets: the manager keeps every target the owner offers.
    gdk_display_store_clipboard(display, requests.window, GDK_CURRENT_TIME, nullptr, 0);
    gdk_display_flush(display);
    return true;
}

void releaseToolkitClipboard(NativeWindow window) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    // GTK disclaims with the time of now, which would take the clipboard
    // from a program that copied since: only what its window still owns is
    // given up, and once another program owns the clipboard GTK has nothing
    // left to store.
    if (window == 0 || clipboardOwner() != window) return;
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    // The answer GTK's store waits for: any notice about CLIPBOARD_MANAGER
    // to its window. GTK ignores it while it does not store.
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    XSelectionEvent notice{};
    notice.type = SelectionNotify;
    notice.display = x;
    notice.requestor = window;
    notice.selection = XInternAtom(x, "CLIPBOARD_MANAGER", False);
    notice.target = XInternAtom(x, "SAVE_TARGETS", False);
    notice.property = None;
    notice.time = CurrentTime;
    gdk_x11_display_error_trap_push(display);
    XSendEvent(x, window, False, NoEventMask, reinterpret_cast<XEvent*>(&notice));
    gdk_display_flush(display);
    gdk_x11_display_error_trap_pop_ignored(display);
}

NativeWindow clipboardManagerWindow() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return 0;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    return XGetSelectionOwner(x, XInternAtom(x, "CLIPBOARD_MANAGER", False));
}

unsigned long clientOfWindow(NativeWindow window) {
    GdkDisplay* display = gdk_display_get_default();
    if (window == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return 0;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    static const bool extension = [x] {
        int events = 0, errors = 0;
        return XResQueryExtension(x, &events, &errors) != False;
    }();
    if (!extension) return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    gdk_x11_display_error_trap_push(display);
    const Status status = XResQueryClientIds(x, 1, &spec, &count, &values);
    gdk_x11_display_error_trap_pop_ignored(display);
    XID client = 0;
    if (status != Success) return 0;
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_XID) client = values[i].spec.client;
    XResClientIdsDestroy(count, values);
    return client;
}

bool ofClipboardManager(NativeWindow window) {
    const NativeWindow manager = clipboardManagerWindow();
    if (window == 0 || manager == 0) return false;
    if (window == manager) return true;
    const unsigned long client = clientOfWindow(manager);
    return client != 0 && client == clientOfWindow(window);
}

NativeWindow clipboardOwner() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return 0;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    return XGetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False));
}

void callOnGuiThreadAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    auto* held = new std::function<void()>(std::move(work));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}
