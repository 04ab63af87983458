#include "platform/clipboard_text.h"

#include <gtk/gtk.h>

namespace {

// The length of what the owner hands over as `target`; -1 when it refuses or does not answer.
gint convertedLength(GtkClipboard* clipboard, const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(target));
    if (data == nullptr) return -1;
    const gint length = gtk_selection_data_get_length(data);
    gtk_selection_data_free(data);
    return length;
}

}  // namespace

bool clipboardTextIsEmpty() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return false;
    gint length = convertedLength(clipboard, "UTF8_STRING");
    if (length < 0) length = convertedLength(clipboard, "STRING");
    return length == 0;
}
