/*
 * Passes a button press on a realized GTK window to the window manager as a move drag for button
 * 1, in screen coordinates.
 */
#include "platform/window_drag.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

void beginWindowMove(wxTopLevelWindow* window, int screenX, int screenY) {
    GtkWidget* widget = window != nullptr ? static_cast<GtkWidget*>(window->GetHandle()) : nullptr;
    if (widget == nullptr || !GTK_IS_WINDOW(widget) || !gtk_widget_get_realized(widget)) return;
    gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, screenX, screenY, gtk_get_current_event_time());
}
