#include "platform/shown_state.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

void keepShownStateTrue(wxTopLevelWindow* window) {
    window->Bind(wxEVT_SHOW, [window](wxShowEvent& event) {
        GtkWidget* widget = window->GetHandle();
        if (event.IsShown() && widget != nullptr && !gtk_widget_get_visible(widget)) {
            // Only the window's own flag goes back; the toolkit already
            // holds the window hidden, and no handler hears of the show.
            window->wxWindowBase::Show(false);
            return;
        }
        event.Skip();
    });
}
