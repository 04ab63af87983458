#include "platform/clipboard_watch.h"

#include <gtk/gtk.h>

namespace {

void onOwnerChange(GtkClipboard*, GdkEvent*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

void watchClipboardOwner(std::function<void()> onChange) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return;
    auto* handler = new std::function<void()>(std::move(onChange));
    g_signal_connect(clipboard, "owner-change", G_CALLBACK(onOwnerChange), handler);
    // The request for owner-change events must reach the server now: a change
    // made before it arrives is never reported.
    gdk_display_sync(gdk_display_get_default());
}

void callOnGuiThreadAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    // A source with a ready time counted from this moment: GLib's own timeout
    // counts from the time its loop cached as the current turn began, which
    // can be earlier than the call by the work done so far in that turn.
    static GSourceFuncs once = {
        nullptr, nullptr,
        [](GSource*, GSourceFunc callback, gpointer data) -> gboolean {
            callback(data);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&once, sizeof(GSource));
    g_source_set_ready_time(source, g_get_monotonic_time() + std::chrono::microseconds(delay).count());
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
