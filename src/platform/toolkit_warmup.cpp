/*
 * Reads the interface font from the GTK settings and asks Pango for its metrics, which makes Pango
 * load the font; the metrics themselves are thrown away.
 */
#include "platform/toolkit_warmup.h"

#include <gtk/gtk.h>

void warmUpToolkit() {
    GtkSettings* settings = gtk_settings_get_default();
    // Null when there is no default screen.
    if (!settings) return;
    gchar* fontName = nullptr;
    g_object_get(settings, "gtk-font-name", &fontName, nullptr);
    PangoFontDescription* font = pango_font_description_from_string(fontName ? fontName : "Sans 10");
    g_free(fontName);
    PangoContext* context = gdk_pango_context_get();
    pango_font_metrics_unref(pango_context_get_metrics(context, font, pango_language_get_default()));
    g_object_unref(context);
    pango_font_description_free(font);
}
