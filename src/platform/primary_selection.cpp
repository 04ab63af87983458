#include "platform/primary_selection.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

struct Offered {
    SelectionContent content;
    GdkPixbuf* image = nullptr;  // decoded on the first request for it

    ~Offered() {
        if (image != nullptr) g_object_unref(image);
    }
};

GdkPixbuf* decodeImage(const std::string& bytes) {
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

// Answers a program that asks for the selection in one of the offered targets.
void provide(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
    auto* offered = static_cast<Offered*>(owner);
    const SelectionContent& content = offered->content;
    switch (content.kind) {
        case SelectionContent::Kind::Text:
            gtk_selection_data_set_text(data, content.bytes.data(), static_cast<gint>(content.bytes.size()));
            break;
        case SelectionContent::Kind::Image:
            if (offered->image == nullptr) offered->image = decodeImage(content.bytes);
            if (offered->image != nullptr) gtk_selection_data_set_pixbuf(data, offered->image);
            break;
        case SelectionContent::Kind::Files: {
            std::vector<gchar*> uris;
            for (const auto& path : content.files) {
                if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) uris.push_back(uri);
            }
            uris.push_back(nullptr);
            gtk_selection_data_set_uris(data, uris.data());
            for (gchar* uri : uris) g_free(uri);
            break;
        }
    }
}

// Another owner took PRIMARY, or the program offered something else.
void release(GtkClipboard*, gpointer owner) { delete static_cast<Offered*>(owner); }

}  // namespace

bool offerOnPrimary(SelectionContent content) {
    GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
    if (primary == nullptr) return false;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    switch (content.kind) {
        case SelectionContent::Kind::Text: gtk_target_list_add_text_targets(list, 0); break;
        case SelectionContent::Kind::Image: gtk_target_list_add_image_targets(list, 0, TRUE); break;
        case SelectionContent::Kind::Files: gtk_target_list_add_uri_targets(list, 0); break;
    }
    const SelectionContent::Kind kind = content.kind;
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* offered = new Offered{std::move(content)};
    // Not marked for the clipboard manager to keep: a selection ends with its owner.
    const bool owned =
        gtk_clipboard_set_with_data(primary, targets, static_cast<guint>(count), provide, release, offered) != FALSE;
    gtk_target_table_free(targets, count);
    if (!owned) {
        delete offered;
        return false;
    }
    // xterm pastes the first cut buffer, where it also keeps what was selected
    // in it, when PRIMARY offers no text: emptied, it has no older selection
    // to paste in place of an image or files.
    GdkDisplay* display = gdk_display_get_default();
    if (kind != SelectionContent::Kind::Text && display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        XStoreBytes(GDK_DISPLAY_XDISPLAY(display), "", 0);
        gdk_display_flush(display);
    }
    return true;
}
