#include "platform/selection_owner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/clipboard_watch.h"

namespace {

using Clock = std::chrono::steady_clock;

// A transfer in parts that makes no progress for this long is dropped.
constexpr std::chrono::seconds kTransferStall{30};

// More pairs than this in one MULTIPLE request are refused unread: real
// requestors ask for a handful, a clipboard manager for every target offered.
constexpr unsigned long kMultiplePairs = 64;

using Bytes = std::shared_ptr<const std::string>;

// A reply made from the content, kept while some transfer hands it over.
struct Converted {
    Atom type = None;
    std::weak_ptr<const std::string> bytes;
    bool failed = false;  // the content cannot be given this target
};

// What one selection offers while the window owns it.
struct Offer {
    SelectionContent content;  // its bytes are in `bytes`
    // The content's bytes, handed over as they are to the targets served as stored.
    Bytes bytes;
    Time since = CurrentTime;  // the server time of the take
    uint64_t number = 0;       // counts the offers made
    std::vector<Atom> targets;
    // Target name -> GdkPixbuf format name, for the image types other than PNG.
    std::map<Atom, std::string> imageFormats;
    GdkPixbuf* image = nullptr;  // decoded on the first request that needs it
    bool undecodable = false;
    std::map<Atom, Converted> converted;

    ~Offer() {
        if (image != nullptr) g_object_unref(image);
    }
};

// A reply to one conversion: bytes of 8-bit items or a list of 32-bit ones.
struct Reply {
    Atom type = None;
    int format = 8;
    Bytes bytes;
    std::vector<long> items;
};

// Data being handed over in parts to a requestor that deletes each part.
struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    Bytes data;
    size_t offset = 0;
    Clock::time_point moved;
    uint64_t offer = 0;        // the number of the offer it hands over
    unsigned long client = 0;  // the requestor's client, or its window where the display cannot say
};

struct Owner {
    GdkDisplay* gdk = nullptr;
    Display* x = nullptr;
    GdkWindow* window = nullptr;
    Window xid = None;
    size_t partSize = 0;
    Atom clipboard = None, primary = None, targets = None, timestamp = None, multiple = None, incr = None, utf8 = None,
         compound = None, text = None, plainUtf8 = None, plain = None, png = None, uriList = None, clipHash = None,
         passwordHint = None;
    std::shared_ptr<Offer> offers[2];
    uint64_t offersMade = 0;
    std::vector<Transfer> transfers;  // oldest first
    std::chrono::milliseconds stall = kTransferStall;
    guint stallTimer = 0;  // runs while transfers are under way

    Atom atomOf(Selection selection) const { return selection == Selection::Clipboard ? clipboard : primary; }
    int slotOf(Atom selection) const { return selection == clipboard ? 0 : selection == primary ? 1 : -1; }
};

Owner* owner();

bool isPng(const std::string& bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

GdkPixbuf* decode(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* image = nullptr;
    // A failed write closes the loader itself.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        image = gdk_pixbuf_loader_get_pixbuf(loader);
        if (image != nullptr) g_object_ref(image);
    }
    g_object_unref(loader);
    return image;
}

std::optional<std::string> encode(GdkPixbuf* image, const std::string& format) {
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(image, &buffer, &size, format.c_str(), nullptr, nullptr)) return std::nullopt;
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Text in one of the display's legacy encodings (STRING, COMPOUND_TEXT, or
// TEXT: STRING where it suffices), with the type it has.
std::optional<std::pair<Atom, std::string>> legacyText(Display* x, const std::string& utf8, XICCEncodingStyle style) {
    // The text list is not changed, but Xlib's signature wants it writable.
    char* list[] = {const_cast<char*>(utf8.c_str())};
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(x, list, 1, style, &property) < 0) return std::nullopt;
    std::pair<Atom, std::string> text{property.encoding,
                                      std::string(reinterpret_cast<const char*>(property.value), property.nitems)};
    XFree(property.value);
    return text;
}

std::string uriList(const std::vector<std::filesystem::path>& files) {
    std::string list;
    for (const auto& path : files) {
        if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
            list += uri;
            list += "\r\n";
            g_free(uri);
        }
    }
    return list;
}

std::vector<Atom> dataTargets(Owner& o, Offer& offer) {
    std::vector<Atom> targets;
    switch (offer.content.kind) {
        case SelectionContent::Kind::Text:
            targets = {o.utf8, o.compound, o.text, XA_STRING, o.plainUtf8, o.plain};
            break;
        case SelectionContent::Kind::Image: {
            targets.push_back(o.png);
            GSList* formats = gdk_pixbuf_get_formats();
            for (GSList* each = formats; each != nullptr; each = each->next) {
                auto* format = static_cast<GdkPixbufFormat*>(each->data);
                if (!gdk_pixbuf_format_is_writable(format)) continue;
                gchar* name = gdk_pixbuf_format_get_name(format);
                gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(format);
                for (gchar** mime = mimeTypes; mime != nullptr && *mime != nullptr; ++mime) {
                    const Atom atom = XInternAtom(o.x, *mime, False);
                    if (atom == o.png || offer.imageFormats.count(atom) != 0) continue;
                    offer.imageFormats[atom] = name;
                    targets.push_back(atom);
                }
                g_strfreev(mimeTypes);
                g_free(name);
            }
            g_slist_free(formats);
            break;
        }
        case SelectionContent::Kind::Files: targets = {o.uriList}; break;
    }
    if (!offer.content.clipHash.empty()) targets.push_back(o.clipHash);
    if (offer.content.secret) targets.push_back(o.passwordHint);
    return targets;
}

// Makes the bytes of a target that is not served as stored, with their type.
std::optional<std::pair<Atom, std::string>> make(Owner& o, Offer& offer, Atom target) {
    const SelectionContent& content = offer.content;
    const std::string& bytes = *offer.bytes;
    if (target == o.clipHash) return std::pair<Atom, std::string>{o.clipHash, content.clipHash};
    if (target == o.passwordHint) return std::pair<Atom, std::string>{o.passwordHint, "secret"};
    switch (content.kind) {
        case SelectionContent::Kind::Text:
            if (target == XA_STRING) return legacyText(o.x, bytes, XStringStyle);
            if (target == o.compound) return legacyText(o.x, bytes, XCompoundTextStyle);
            if (target == o.text) return legacyText(o.x, bytes, XStdICCTextStyle);
            return std::nullopt;
        case SelectionContent::Kind::Image: {
            if (offer.image == nullptr && !offer.undecodable) {
                offer.image = decode(bytes);
                offer.undecodable = offer.image == nullptr;
            }
            if (offer.image == nullptr) return std::nullopt;
            auto format = target == o.png ? std::optional<std::string>("png") : std::nullopt;
            if (!format) {
                const auto found = offer.imageFormats.find(target);
                if (found == offer.imageFormats.end()) return std::nullopt;
                format = found->second;
            }
            auto encoded = encode(offer.image, *format);
            if (!encoded) return std::nullopt;
            return std::pair<Atom, std::string>{target, std::move(*encoded)};
        }
        case SelectionContent::Kind::Files: return std::pair<Atom, std::string>{o.uriList, uriList(content.files)};
    }
    return std::nullopt;
}

// One conversion of the offer; nullopt when the target is not offered or
// cannot be made. The bytes are the offer's own where a target takes them as
// they are; any other is made once and shared while a transfer hands it over.
std::optional<Reply> convert(Owner& o, Offer& offer, Atom target) {
    Reply reply;
    if (target == o.targets) {
        reply.type = XA_ATOM;
        reply.format = 32;
        reply.items = {static_cast<long>(o.targets), static_cast<long>(o.timestamp), static_cast<long>(o.multiple)};
        for (Atom each : offer.targets) reply.items.push_back(static_cast<long>(each));
        return reply;
    }
    if (target == o.timestamp) {
        reply.type = XA_INTEGER;
        reply.format = 32;
        reply.items = {static_cast<long>(offer.since)};
        return reply;
    }
    if (std::find(offer.targets.begin(), offer.targets.end(), target) == offer.targets.end()) return std::nullopt;
    const SelectionContent::Kind kind = offer.content.kind;
    if ((kind == SelectionContent::Kind::Text && (target == o.utf8 || target == o.plainUtf8 || target == o.plain)) ||
        (kind == SelectionContent::Kind::Image && target == o.png && isPng(*offer.bytes))) {
        reply.type = target;
        reply.bytes = offer.bytes;
        return reply;
    }
    Converted& converted = offer.converted[target];
    if (converted.failed) return std::nullopt;
    reply.bytes = converted.bytes.lock();
    if (!reply.bytes) {
        auto made = make(o, offer, target);
        if (!made) {
            converted.failed = true;
            return std::nullopt;
        }
        converted.type = made->first;
        reply.bytes = std::make_shared<const std::string>(std::move(made->second));
        converted.bytes = reply.bytes;
    }
    reply.type = converted.type;
    return reply;
}

gboolean dropStalled(gpointer);

// The stall timer runs while transfers are under way, due when the one that
// moved longest ago would stall.
void transfersChanged(Owner& o) {
    if (o.transfers.empty()) {
        if (o.stallTimer != 0) g_source_remove(o.stallTimer);
        o.stallTimer = 0;
        return;
    }
    if (o.stallTimer != 0) return;
    auto moved = o.transfers.front().moved;
    for (const Transfer& t : o.transfers) moved = std::min(moved, t.moved);
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(moved + o.stall - Clock::now());
    o.stallTimer = g_timeout_add(static_cast<guint>(std::max<long long>(due.count(), 0) + 1), dropStalled, nullptr);
}

template <typename Which>
void dropTransfers(Owner& o, Which&& which) {
    o.transfers.erase(std::remove_if(o.transfers.begin(), o.transfers.end(), which), o.transfers.end());
    transfersChanged(o);
}

gboolean dropStalled(gpointer) {
    Owner* o = owner();
    o->stallTimer = 0;
    const auto now = Clock::now();
    dropTransfers(*o, [&](const Transfer& t) { return now - t.moved >= o->stall; });
    return G_SOURCE_REMOVE;
}

// The offer in `slot` becomes `offer`; the transfers of the one it replaces end.
void replaceOffer(Owner& o, int slot, std::shared_ptr<Offer> offer) {
    const std::shared_ptr<Offer> old = std::exchange(o.offers[slot], std::move(offer));
    if (old) dropTransfers(o, [&](const Transfer& t) { return t.offer == old->number; });
}

// The requestor of one request; its client is asked for once, when a transfer needs it.
struct Requestor {
    Window window = None;
    std::optional<unsigned long> client;

    unsigned long clientOf() {
        if (!client) {
            client = clientOfWindow(window);
            if (*client == 0) client = window;
        }
        return *client;
    }
};

// The requestor's window tells the owner window when it deletes a property
// and when it is destroyed. False when the window is gone.
bool watchRequestor(Owner& o, Window requestor) {
    constexpr long kMask = PropertyChangeMask | StructureNotifyMask;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(o.x, requestor, &attributes) == 0) return false;
    if ((attributes.your_event_mask & kMask) != kMask) XSelectInput(o.x, requestor, attributes.your_event_mask | kMask);
    return true;
}

// Writes a reply to the requestor's property; large data begin a transfer in
// parts, the oldest of the client's transfers ending when it has too many.
void writeReply(Owner& o, const Offer& offer, Requestor& requestor, Atom property, const Reply& reply) {
    if (reply.format == 32) {
        XChangeProperty(o.x, requestor.window, property, reply.type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(reply.items.data()),
                        static_cast<int>(reply.items.size()));
        return;
    }
    if (reply.bytes->size() <= o.partSize) {
        XChangeProperty(o.x, requestor.window, property, reply.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(reply.bytes->data()),
                        static_cast<int>(reply.bytes->size()));
        return;
    }
    const Window window = requestor.window;
    dropTransfers(o, [&](const Transfer& t) { return t.requestor == window && t.property == property; });
    if (!watchRequestor(o, window)) return;
    const unsigned long client = requestor.clientOf();
    size_t underWay = 0;
    for (const Transfer& t : o.transfers) underWay += t.client == client ? 1 : 0;
    if (underWay >= kSelectionTransfersPerClient) {
        const auto oldest =
            std::find_if(o.transfers.begin(), o.transfers.end(), [&](const Transfer& t) { return t.client == client; });
        o.transfers.erase(oldest);
    }
    const long size = static_cast<long>(reply.bytes->size());
    XChangeProperty(o.x, window, property, o.incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                    1);
    o.transfers.push_back(Transfer{window, property, reply.type, reply.bytes, 0, Clock::now(), offer.number, client});
    transfersChanged(o);
}

// The pairs of target and property of a MULTIPLE request, each target
// converted once; a pair that cannot be converted gets the property None. A
// list longer than any real request is refused before it is read.
bool convertMultiple(Owner& o, Offer& offer, Requestor& requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(o.x, requestor.window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return false;
    if (data != nullptr) XFree(data);
    data = nullptr;
    // The server counts four bytes for each 32-bit item.
    if (type == None || format != 32 || after > kMultiplePairs * 2 * 4) return false;
    if (XGetWindowProperty(o.x, requestor.window, property, 0, static_cast<long>(after / 4), False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success)
        return false;
    if (data == nullptr || format != 32 || count % 2 != 0 || count > kMultiplePairs * 2) {
        if (data != nullptr) XFree(data);
        return false;
    }
    std::vector<long> pairs(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
    std::map<Atom, std::optional<Reply>> replies;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        const Atom target = static_cast<Atom>(pairs[i]);
        const Atom into = static_cast<Atom>(pairs[i + 1]);
        if (target == o.multiple || into == None) {
            pairs[i + 1] = static_cast<long>(None);
            continue;
        }
        auto found = replies.find(target);
        if (found == replies.end()) found = replies.emplace(target, convert(o, offer, target)).first;
        if (found->second)
            writeReply(o, offer, requestor, into, *found->second);
        else
            pairs[i + 1] = static_cast<long>(None);
    }
    XChangeProperty(o.x, requestor.window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
}

// A private content's data is not handed to the desktop's clipboard manager;
// its list of targets, its time and its mark are.
bool withheld(const Owner& o, const Offer& offer, const XSelectionRequestEvent& request) {
    return offer.content.secret && request.target != o.targets && request.target != o.timestamp &&
           request.target != o.passwordHint && ofClipboardManager(request.requestor);
}

void answer(Owner& o, const XSelectionRequestEvent& request) {
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.display = o.x;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    notify.property = None;
    const int slot = o.slotOf(request.selection);
    // An old client names no property: the target stands for it.
    const Atom property = request.property != None ? request.property : request.target;
    gdk_x11_display_error_trap_push(o.gdk);
    if (slot >= 0 && o.offers[slot] && request.owner == o.xid && !withheld(o, *o.offers[slot], request)) {
        // Held for the conversion: a take made while it runs does not drop it.
        const std::shared_ptr<Offer> offer = o.offers[slot];
        Requestor requestor{request.requestor, std::nullopt};
        if (request.target == o.multiple) {
            if (request.property != None && convertMultiple(o, *offer, requestor, request.property))
                notify.property = request.property;
        } else if (auto reply = convert(o, *offer, request.target)) {
            writeReply(o, *offer, requestor, property, *reply);
            notify.property = property;
        }
    }
    XSendEvent(o.x, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    gdk_display_flush(o.gdk);
    gdk_x11_display_error_trap_pop_ignored(o.gdk);
}

// The requestor deleted a part (or the INCR notice): the next one follows.
bool nextPart(Owner& o, const XPropertyEvent& event) {
    if (event.state != PropertyDelete) return false;
    const auto found = std::find_if(o.transfers.begin(), o.transfers.end(), [&](const Transfer& t) {
        return t.requestor == event.window && t.property == event.atom;
    });
    if (found == o.transfers.end()) return false;
    Transfer& transfer = *found;
    // After the last part an empty one ends the transfer.
    const size_t size = std::min(o.partSize, transfer.data->size() - transfer.offset);
    gdk_x11_display_error_trap_push(o.gdk);
    XChangeProperty(o.x, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                    static_cast<int>(size));
    gdk_display_flush(o.gdk);
    gdk_x11_display_error_trap_pop_ignored(o.gdk);
    transfer.offset += size;
    transfer.moved = Clock::now();
    if (size == 0) {
        o.transfers.erase(found);
        transfersChanged(o);
    }
    return true;
}

GdkFilterReturn ownerEvents(GdkXEvent* native, GdkEvent*, gpointer) {
    Owner* o = owner();
    auto* event = static_cast<XEvent*>(native);
    if (o == nullptr) return GDK_FILTER_CONTINUE;
    switch (event->type) {
        case SelectionRequest:
            if (event->xselectionrequest.owner != o->xid) return GDK_FILTER_CONTINUE;
            answer(*o, event->xselectionrequest);
            return GDK_FILTER_REMOVE;
        case SelectionClear: {
            if (event->xselectionclear.window != o->xid) return GDK_FILTER_CONTINUE;
            const int slot = o->slotOf(event->xselectionclear.selection);
            // A notice about an ownership the window has since taken again is old.
            if (slot >= 0 && XGetSelectionOwner(o->x, event->xselectionclear.selection) != o->xid)
                replaceOffer(*o, slot, nullptr);
            return GDK_FILTER_REMOVE;
        }
        case PropertyNotify: return nextPart(*o, event->xproperty) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
        case DestroyNotify: {
            const Window gone = event->xdestroywindow.window;
            dropTransfers(*o, [&](const Transfer& t) { return t.requestor == gone; });
            return GDK_FILTER_CONTINUE;
        }
        default: return GDK_FILTER_CONTINUE;
    }
}

Owner* owner() {
    static Owner* made = []() -> Owner* {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
        auto* o = new Owner;
        o->gdk = display;
        o->x = GDK_DISPLAY_XDISPLAY(display);
        // Property notices give the server's time for each take.
        o->window = newHiddenWindow(true);
        o->xid = gdk_x11_window_get_xid(o->window);
        // Parts well below the largest request, which leaves room for the request's own fields.
        o->partSize = static_cast<size_t>(XMaxRequestSize(o->x)) * 4 - 1024;
        const auto atom = [&](const char* name) { return XInternAtom(o->x, name, False); };
        o->clipboard = atom("CLIPBOARD");
        o->primary = XA_PRIMARY;
        o->targets = atom("TARGETS");
        o->timestamp = atom("TIMESTAMP");
        o->multiple = atom("MULTIPLE");
        o->incr = atom("INCR");
        o->utf8 = atom("UTF8_STRING");
        o->compound = atom("COMPOUND_TEXT");
        o->text = atom("TEXT");
        o->plainUtf8 = atom("text/plain;charset=utf-8");
        o->plain = atom("text/plain");
        o->png = atom("image/png");
        o->uriList = atom("text/uri-list");
        o->clipHash = atom("clip::hash");
        o->passwordHint = atom("x-kde-passwordManagerHint");
        // Requestors' windows are foreign: their property notices reach only a filter of every window.
        gdk_window_add_filter(nullptr, ownerEvents, nullptr);
        return o;
    }();
    return made;
}

bool hasContent(const SelectionContent& content) {
    switch (content.kind) {
        case SelectionContent::Kind::Text:
        case SelectionContent::Kind::Image: return !content.bytes.empty();
        case SelectionContent::Kind::Files: return !content.files.empty();
    }
    return false;
}

}  // namespace

bool takeSelection(Selection selection, SelectionContent content) {
    Owner* o = owner();
    if (o == nullptr || !hasContent(content)) return false;
    if (content.kind == SelectionContent::Kind::Text &&
        !g_utf8_validate(content.bytes.data(), static_cast<gssize>(content.bytes.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(content.bytes.data(), static_cast<gssize>(content.bytes.size()));
        content.bytes = valid;
        g_free(valid);
    }
    auto offer = std::make_shared<Offer>();
    offer->bytes = std::make_shared<const std::string>(std::move(content.bytes));
    offer->content = std::move(content);
    offer->targets = dataTargets(*o, *offer);
    offer->since = gdk_x11_get_server_time(o->window);
    offer->number = ++o->offersMade;
    const int slot = selection == Selection::Clipboard ? 0 : 1;
    // Served from the moment the display names the window the owner.
    replaceOffer(*o, slot, offer);
    const Atom atom = o->atomOf(selection);
    XSetSelectionOwner(o->x, atom, o->xid, offer->since);
    if (XGetSelectionOwner(o->x, atom) != o->xid) {
        o->offers[slot].reset();
        return false;
    }
    return true;
}

bool ownsSelection(Selection selection) {
    Owner* o = owner();
    return o != nullptr && XGetSelectionOwner(o->x, o->atomOf(selection)) == o->xid;
}

void releaseSelection(Selection selection) {
    Owner* o = owner();
    if (o == nullptr) return;
    const int slot = selection == Selection::Clipboard ? 0 : 1;
    const std::shared_ptr<Offer> offer = std::move(o->offers[slot]);
    if (!offer || XGetSelectionOwner(o->x, o->atomOf(selection)) != o->xid) return;
    XSetSelectionOwner(o->x, o->atomOf(selection), None, offer->since);
    gdk_display_flush(o->gdk);
}

namespace {

// The window keeps the selection, with the time and number of the take, and
// offers nothing more.
void withdraw(Owner& o, int slot) {
    auto empty = std::make_shared<Offer>();
    empty->content.kind = o.offers[slot]->content.kind;
    empty->since = o.offers[slot]->since;
    empty->number = o.offers[slot]->number;
    o.offers[slot] = std::move(empty);
}

}  // namespace

void releaseSelectionAfter(Selection selection, std::chrono::milliseconds delay) {
    Owner* o = owner();
    if (o == nullptr) return;
    const int slot = selection == Selection::Clipboard ? 0 : 1;
    if (!o->offers[slot]) return;
    struct Later {
        Selection selection;
        uint64_t number;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            const auto* later = static_cast<const Later*>(data);
            Owner* o = owner();
            const int slot = later->selection == Selection::Clipboard ? 0 : 1;
            const std::shared_ptr<Offer> offer = o->offers[slot];
            if (!offer || offer->number != later->number) return G_SOURCE_REMOVE;
            if (offer->content.secret)
                withdraw(*o, slot);
            else
                releaseSelection(later->selection);
            return G_SOURCE_REMOVE;
        },
        new Later{selection, o->offers[slot]->number}, [](gpointer data) { delete static_cast<Later*>(data); });
}

NativeWindow selectionOwnerWindow() {
    Owner* o = owner();
    return o != nullptr ? o->xid : 0;
}

size_t selectionTransfersUnderWay() {
    Owner* o = owner();
    return o != nullptr ? o->transfers.size() : 0;
}

void setSelectionTransferStall(std::chrono::milliseconds stall) {
    Owner* o = owner();
    if (o == nullptr) return;
    o->stall = stall;
    // Due again under the new stall.
    if (o->stallTimer != 0) g_source_remove(o->stallTimer);
    o->stallTimer = 0;
    transfersChanged(*o);
}
