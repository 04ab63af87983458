#include "platform/selection_reader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <memory>

#include "platform/clipboard_watch.h"

namespace {

// One request: its window, which receives the owner's answer and nothing
// else, lives exactly as long as the request.
struct Request {
    SelectionRequestId id = 0;
    Display* x = nullptr;
    Window window = None;
    Atom selection = None;
    Atom target = None;
    Atom property = None;      // where the owner puts the data
    Atom again = None;         // where it puts the answer to the request made again
    Atom timeProperty = None;  // touched once to learn the server's time
    Atom incr = None;
    enum class Stage { Time, Answer, Steps } stage = Stage::Time;
    std::chrono::milliseconds deadline{0};
    size_t limit = 0;     // the most the reply may hold, in bytes
    size_t received = 0;  // the bytes taken in so far
    Time time = CurrentTime;
    bool askedAgain = false;
    guint timer = 0;
    SelectionReply reply;
    std::function<void(SelectionReply)> done;
};

struct Requests {
    bool filtering = false;
    SelectionRequestId lastId = 0;
    std::map<Window, std::unique_ptr<Request>> byWindow;
    std::map<SelectionRequestId, Window> windows;
    // Ended requests whose `done` waits for its turn of the main loop.
    std::map<SelectionRequestId, std::shared_ptr<bool>> handingOver;
};

Requests& requests() {
    static Requests all;
    return all;
}

Display* display() {
    GdkDisplay* gdk = gdk_display_get_default();
    return gdk != nullptr && GDK_IS_X11_DISPLAY(gdk) ? GDK_DISPLAY_XDISPLAY(gdk) : nullptr;
}

gboolean destroyWindow(gpointer data) {
    Display* x = display();
    if (x == nullptr) return G_SOURCE_REMOVE;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XDestroyWindow(x, static_cast<Window>(reinterpret_cast<uintptr_t>(data)));
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return G_SOURCE_REMOVE;
}

// The window outlives its request a while: an owner that answers late, or
// twice, then writes to a window that still exists, and nothing reads it.
void dropWindow(Request& request) {
    if (request.timer != 0) g_source_remove(request.timer);
    request.timer = 0;
    g_timeout_add_seconds(30, destroyWindow, reinterpret_cast<gpointer>(static_cast<uintptr_t>(request.window)));
}

// Runs `done` with `reply` on a later turn of the loop unless the request is
// cancelled meanwhile.
void handOver(SelectionRequestId id, std::function<void(SelectionReply)> done, SelectionReply reply) {
    auto live = std::make_shared<bool>(true);
    requests().handingOver[id] = live;
    auto held = std::make_shared<std::pair<std::function<void(SelectionReply)>, SelectionReply>>(std::move(done),
                                                                                                 std::move(reply));
    callOnGuiThreadAfter(std::chrono::milliseconds(0), [id, held, live] {
        if (!*live) return;
        requests().handingOver.erase(id);
        held->first(std::move(held->second));
    });
}

// Ends the request and hands its outcome over on a later turn of the loop,
// never from inside the display's event handling.
void finish(Window window, SelectionReply::Outcome outcome) {
    Requests& all = requests();
    auto found = all.byWindow.find(window);
    if (found == all.byWindow.end()) return;
    std::unique_ptr<Request> request = std::move(found->second);
    all.byWindow.erase(found);
    all.windows.erase(request->id);
    dropWindow(*request);
    request->reply.outcome = outcome;
    if (outcome != SelectionReply::Outcome::Read) {
        request->reply.bytes.clear();
        request->reply.items.clear();
    }
    handOver(request->id, std::move(request->done), std::move(request->reply));
}

void restartDeadline(Request& request);

gboolean deadlinePassed(gpointer data) {
    const auto window = static_cast<Window>(reinterpret_cast<uintptr_t>(data));
    auto found = requests().byWindow.find(window);
    if (found == requests().byWindow.end()) return G_SOURCE_REMOVE;
    Request& request = *found->second;
    request.timer = 0;
    if (request.stage == Request::Stage::Answer && !request.askedAgain) {
        // Some owners drop a request that comes while they send a large
        // transfer to another program: it is made once more, answered on
        // a property of its own, and whichever answer comes first is taken.
        request.askedAgain = true;
        GdkDisplay* gdk = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdk);
        XConvertSelection(request.x, request.selection, request.target, request.again, request.window, request.time);
        XFlush(request.x);
        gdk_x11_display_error_trap_pop_ignored(gdk);
        restartDeadline(request);
        return G_SOURCE_REMOVE;
    }
    finish(window, SelectionReply::Outcome::NoAnswer);
    return G_SOURCE_REMOVE;
}

void restartDeadline(Request& request) {
    if (request.timer != 0) g_source_remove(request.timer);
    request.timer = g_timeout_add(static_cast<guint>(request.deadline.count()), deadlinePassed,
                                  reinterpret_cast<gpointer>(static_cast<uintptr_t>(request.window)));
}

enum class Taken { Whole, Missing, TooLarge };

// Reads the whole property into the reply, deleting it, unless the reply
// would pass its limit. `type` receives its type.
Taken takeProperty(Request& request, Atom& type, bool append) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The first call learns the size, the second takes everything at once.
    if (XGetWindowProperty(request.x, request.window, request.property, 0, 0, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success)
        return Taken::Missing;
    if (data != nullptr) XFree(data);
    data = nullptr;
    if (type == None) return Taken::Missing;
    if (type != request.incr && after > request.limit - std::min(request.limit, request.received)) {
        // Left where it is during a transfer in steps, whose owner then
        // waits; a whole reply is dropped from the server at once.
        if (!append) XDeleteProperty(request.x, request.window, request.property);
        return Taken::TooLarge;
    }
    const long length = static_cast<long>((after + 3) / 4);
    if (XGetWindowProperty(request.x, request.window, request.property, 0, length, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return Taken::Missing;
    if (!append) {
        request.reply.bytes.clear();
        request.reply.items.clear();
        request.received = 0;
    }
    if (type == request.incr) {
        // The notice holds the size announced for the whole transfer.
        const bool tooLarge =
            format == 32 && count >= 1 && *reinterpret_cast<const unsigned long*>(data) > request.limit;
        if (data != nullptr) XFree(data);
        return tooLarge ? Taken::TooLarge : Taken::Whole;
    }
    request.reply.format = format;
    if (format == 8) {
        request.reply.bytes.append(reinterpret_cast<const char*>(data), count);
        request.received += count;
    } else if (format == 16) {
        // The library hands 16-bit items over as shorts.
        request.reply.bytes.append(reinterpret_cast<const char*>(data), count * sizeof(short));
        request.received += count * 2;
    } else if (format == 32) {
        // ... and 32-bit items as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        request.reply.items.insert(request.reply.items.end(), items, items + count);
        request.received += count * 4;
    }
    if (data != nullptr) XFree(data);
    return Taken::Whole;
}

std::string atomName(Display* x, Atom atom) {
    if (atom == None) return {};
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    char* name = XGetAtomName(x, atom);
    const bool failed = gdk_x11_display_error_trap_pop(gdk) != 0;
    std::string text = !failed && name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return text;
}

// Ends the request when the property could not be taken whole; true when it was.
bool took(Request& request, Taken taken) {
    switch (taken) {
        case Taken::Whole: return true;
        case Taken::Missing: finish(request.window, SelectionReply::Outcome::Failed); return false;
        case Taken::TooLarge: finish(request.window, SelectionReply::Outcome::TooLarge); return false;
    }
    return false;
}

void answered(Request& request, const XSelectionEvent& event) {
    if (event.selection != request.selection || event.target != request.target) return;
    if (event.property == None) return finish(request.window, SelectionReply::Outcome::Refused);
    if (event.property != request.property && event.property != request.again) return;
    // The steps of a transfer come on the property of the answer taken.
    request.property = event.property;
    Atom type = None;
    if (!took(request, takeProperty(request, type, false))) return;
    if (type == request.incr) {
        // Deleting the property (done as it was read) starts the transfer.
        request.stage = Request::Stage::Steps;
        request.reply.bytes.clear();
        request.reply.items.clear();
        restartDeadline(request);
        return;
    }
    request.reply.type = atomName(request.x, type);
    finish(request.window, SelectionReply::Outcome::Read);
}

void stepArrived(Request& request) {
    Atom type = None;
    const size_t before = request.received;
    if (!took(request, takeProperty(request, type, true))) return;
    if (request.received == before) {
        // An empty step ends the transfer.
        request.reply.type = atomName(request.x, type);
        return finish(request.window, SelectionReply::Outcome::Read);
    }
    restartDeadline(request);
}

GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* event = static_cast<const XEvent*>(native);
    Window window = None;
    if (event->type == SelectionNotify)
        window = event->xselection.requestor;
    else if (event->type == PropertyNotify)
        window = event->xproperty.window;
    else
        return GDK_FILTER_CONTINUE;
    Requests& all = requests();
    auto found = all.byWindow.find(window);
    if (found == all.byWindow.end()) return GDK_FILTER_CONTINUE;
    Request& request = *found->second;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    if (event->type == PropertyNotify) {
        const XPropertyEvent& change = event->xproperty;
        if (request.stage == Request::Stage::Time && change.atom == request.timeProperty) {
            // The owner is asked with a real time, as it may refuse requests
            // made before it took the selection.
            request.time = change.time;
            XConvertSelection(request.x, request.selection, request.target, request.property, request.window,
                              change.time);
            XFlush(request.x);
            request.stage = Request::Stage::Answer;
        } else if (request.stage == Request::Stage::Steps && change.atom == request.property &&
                   change.state == PropertyNewValue) {
            stepArrived(request);
        }
    } else if (request.stage == Request::Stage::Answer) {
        answered(request, event->xselection);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return GDK_FILTER_REMOVE;
}

}  // namespace

SelectionRequestId requestSelection(const std::string& selection, const std::string& target,
                                    std::function<void(SelectionReply)> done, std::chrono::milliseconds deadline,
                                    size_t limit) {
    Requests& all = requests();
    const SelectionRequestId id = ++all.lastId;
    Display* x = display();
    auto request = std::make_unique<Request>();
    request->id = id;
    request->done = std::move(done);
    request->deadline = deadline;
    request->limit = limit;
    if (x == nullptr) {
        handOver(id, std::move(request->done), {});
        return id;
    }
    if (!all.filtering) {
        gdk_window_add_filter(nullptr, filter, nullptr);
        all.filtering = true;
    }
    request->x = x;
    request->selection = XInternAtom(x, selection.c_str(), False);
    request->target = XInternAtom(x, target.c_str(), False);
    request->property = XInternAtom(x, "NORVANE_SELECTION", False);
    request->again = XInternAtom(x, "NORVANE_SELECTION_AGAIN", False);
    request->timeProperty = XInternAtom(x, "NORVANE_SELECTION_TIME", False);
    request->incr = XInternAtom(x, "INCR", False);
    if (XGetSelectionOwner(x, request->selection) == None) {
        SelectionReply reply;
        reply.outcome = SelectionReply::Outcome::NoOwner;
        handOver(id, std::move(request->done), reply);
        return id;
    }
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    attributes.override_redirect = True;
    request->window = XCreateWindow(x, DefaultRootWindow(x), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                    CopyFromParent, CWEventMask | CWOverrideRedirect, &attributes);
    // A property change tells the server's time; the owner is asked then.
    XChangeProperty(x, request->window, request->timeProperty, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(x);
    const Window window = request->window;
    all.windows[id] = window;
    all.byWindow[window] = std::move(request);
    restartDeadline(*all.byWindow[window]);
    return id;
}

void cancelSelectionRequest(SelectionRequestId id) {
    Requests& all = requests();
    if (auto pending = all.handingOver.find(id); pending != all.handingOver.end()) {
        *pending->second = false;
        all.handingOver.erase(pending);
        return;
    }
    auto found = all.windows.find(id);
    if (found == all.windows.end()) return;
    auto request = all.byWindow.find(found->second);
    all.windows.erase(found);
    if (request == all.byWindow.end()) return;
    dropWindow(*request->second);
    all.byWindow.erase(request);
}

NativeWindow selectionOwner(const std::string& selection) {
    Display* x = display();
    if (x == nullptr) return 0;
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False));
}

std::vector<std::string> atomNames(const std::vector<unsigned long>& atoms) {
    std::vector<std::string> names;
    Display* x = display();
    if (x == nullptr) return names;
    for (unsigned long atom : atoms) {
        std::string name = atomName(x, atom);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

bool toolkitReadsImageType(const std::string& mimeType) {
    GSList* formats = gdk_pixbuf_get_formats();
    bool known = false;
    for (GSList* item = formats; item != nullptr && !known; item = item->next) {
        auto* format = static_cast<GdkPixbufFormat*>(item->data);
        gchar** types = gdk_pixbuf_format_get_mime_types(format);
        for (gchar** type = types; type != nullptr && *type != nullptr && !known; ++type) known = mimeType == *type;
        g_strfreev(types);
    }
    g_slist_free(formats);
    return known;
}

std::optional<std::string> imageAsPng(const std::string& bytes, const std::string& mimeType) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(mimeType.c_str(), nullptr);
    if (loader == nullptr) return std::nullopt;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) != 0;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != 0;
    GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<std::string> png;
    gchar* buffer = nullptr;
    gsize size = 0;
    if (image != nullptr && gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr) != 0) {
        png = std::string(buffer, size);
        g_free(buffer);
    }
    g_object_unref(loader);
    return png;
}

std::optional<std::pair<int, int>> imageDimensions(const std::string& bytes, const std::string& mimeType) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(mimeType.c_str(), nullptr);
    if (loader == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> size;
    // The loaders say the size before they make the image; asked for an
    // image of no size then, they stop without making it.
    using Prepared = void (*)(GdkPixbufLoader*, gint, gint, gpointer);
    const Prepared prepared = [](GdkPixbufLoader* self, gint width, gint height, gpointer data) {
        // A header of no width or height (GIF's can say so) is no image.
        if (width > 0 && height > 0)
            *static_cast<std::optional<std::pair<int, int>>*>(data) = std::make_pair(width, height);
        gdk_pixbuf_loader_set_size(self, 0, 0);
    };
    const gulong handler = g_signal_connect(loader, "size-prepared", G_CALLBACK(prepared), &size);
    constexpr size_t kChunk = 4096;
    bool open = true;
    for (size_t at = 0; at < bytes.size() && !size && open; at += kChunk) {
        const size_t length = std::min(kChunk, bytes.size() - at);
        // A failed write closes the loader itself.
        open = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), length, nullptr);
    }
    g_signal_handler_disconnect(loader, handler);
    // A loader left before the end of its image reports an error, ignored here.
    if (open) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return size;
}
