/*
 * Turns the usable icons of a bundle into a list of pixbufs and installs it as GTK's default; an
 * empty list leaves the default as it was.
 */
#include "platform/window_icon.h"

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

#include <vector>

#include <gtk/gtk.h>

bool setDefaultWindowIcons(const wxIconBundle& icons) {
    // The bitmaps own their pixbufs; GTK takes references of its own.
    std::vector<wxBitmap> bitmaps;
    for (size_t i = 0; i < icons.GetIconCount(); ++i) {
        const wxIcon icon = icons.GetIconByIndex(i);
        if (icon.IsOk()) bitmaps.emplace_back(icon);
    }
    GList* pixbufs = nullptr;
    for (const wxBitmap& bitmap : bitmaps)
        if (GdkPixbuf* pixbuf = bitmap.GetPixbuf()) pixbufs = g_list_append(pixbufs, pixbuf);
    if (pixbufs == nullptr) return false;
    gtk_window_set_default_icon_list(pixbufs);
    // Frees only the list cells; the pixbufs still belong to the bitmaps.
    g_list_free(pixbufs);
    return true;
}
