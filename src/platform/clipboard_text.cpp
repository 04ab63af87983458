/*
 * Asks the CLIPBOARD owner for its text as UTF8_STRING and, only when that yields nullopt, as
 * STRING; an empty answer counts as an answer and ends the search.
 */
#include "platform/clipboard_text.h"

#include <gtk/gtk.h>

namespace {

std::optional<std::string> converted(GtkClipboard* clipboard, const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(target));
    if (data == nullptr) return std::nullopt;
    // Stays nullopt when the length is negative or GTK gets no text from the bytes, so a failed
    // conversion is not mistaken for empty text.
    std::optional<std::string> text;
    if (gtk_selection_data_get_length(data) == 0) {
        text = std::string();
    } else if (gtk_selection_data_get_length(data) > 0) {
        // GTK converts STRING (Latin-1) to UTF-8 here.
        if (guchar* utf8 = gtk_selection_data_get_text(data)) {
            text = std::string(reinterpret_cast<const char*>(utf8));
            g_free(utf8);
        }
    }
    gtk_selection_data_free(data);
    return text;
}

}  // namespace

std::optional<std::string> clipboardTextAgain() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return std::nullopt;
    if (auto text = converted(clipboard, "UTF8_STRING")) return text;
    return converted(clipboard, "STRING");
}
