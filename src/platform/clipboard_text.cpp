#include "platform/clipboard_text.h"

#include <gtk/gtk.h>

namespace {

bool converts(GtkClipboard* clipboard, const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(target));
    if (data == nullptr) return false;
    const bool handed = gtk_selection_data_get_length(data) >= 0;
    gtk_selection_data_free(data);
    return handed;
}

}  // namespace

bool clipboardTextReadable() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    return clipboard != nullptr && (converts(clipboard, "UTF8_STRING") || converts(clipboard, "STRING"));
}
