/*
 * Writes the chosen frame variant to the X window at once, and again each time the widget is
 * mapped. setWindowThemeVariant leaves the string on the widget under one key for applyOnMap to
 * read, and a second key marks that the handler is connected.
 */
#include "platform/window_theme.h"

#include <wx/window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

constexpr const char* kVariantKey = "norvane-theme-variant";
constexpr const char* kFollowedKey = "norvane-theme-variant-followed";

// GTK writes the property afresh whenever the window is shown again.
void applyOnMap(GtkWidget* widget, gpointer) {
    auto* variant = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kVariantKey));
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (variant != nullptr && gdk != nullptr && GDK_IS_X11_WINDOW(gdk))
        gdk_x11_window_set_theme_variant(gdk, const_cast<char*>(variant));
}

}  // namespace

bool setWindowThemeVariant(wxWindow* window, bool dark) {
    if (window == nullptr || !window->IsTopLevel()) return false;
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr || !GTK_IS_WINDOW(widget)) return false;
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return false;

    // The widget stores only a pointer to one of these, so they must be static to outlast the
    // call.
    static const char dark_variant[] = "dark";
    static const char light_variant[] = "light";
    g_object_set_data(G_OBJECT(widget), kVariantKey, const_cast<char*>(dark ? dark_variant : light_variant));
    // One handler per widget is enough: after a call with dark and another with light, it reads
    // the newer value.
    if (g_object_get_data(G_OBJECT(widget), kFollowedKey) == nullptr) {
        g_signal_connect_after(widget, "map", G_CALLBACK(applyOnMap), nullptr);
        g_object_set_data(G_OBJECT(widget), kFollowedKey, GINT_TO_POINTER(1));
    }
    gdk_x11_window_set_theme_variant(gdk, const_cast<char*>(dark ? dark_variant : light_variant));
    return true;
}
