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
    auto* held = new std::function<void()>(std::move(work));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}
