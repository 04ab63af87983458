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
