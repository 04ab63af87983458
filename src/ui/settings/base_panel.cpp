/*
 * Recolours a settings page when the desktop's appearance changes. The event handler sets the
 * page's background, lets refreshColours adjust the direct children, repaints, and then passes the
 * event on.
 */
#include "ui/settings/base_panel.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/settings.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(BasePanel, wxPanel) EVT_SYS_COLOUR_CHANGED(BasePanel::OnSysColorChanged) wxEND_EVENT_TABLE()

    BasePanel::BasePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString& name)
    : wxPanel(parent, id, pos, size, style, name) {
    // Drawing to a buffer first avoids flicker when the page repaints.
    SetDoubleBuffered(true);
}

void BasePanel::OnSysColorChanged(wxSysColourChangedEvent& event) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    refreshColours();
    Refresh();
    // Passed on, the toolkit hands the change to the windows inside: the
    // pages of a notebook on this panel among them.
    event.Skip();
}

void BasePanel::refreshColours() {
    const wxColour text = wxSystemSettings::GetAppearance().IsDark() ? *wxWHITE : *wxBLACK;
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    // Labels and check boxes change only their text colour, while a choice also takes the window
    // colour behind it. Children of other kinds are left as they are.
    for (wxWindow* child : GetChildren()) {
        if (wxDynamicCast(child, wxStaticText) != nullptr || wxDynamicCast(child, wxCheckBox) != nullptr) {
            child->SetForegroundColour(text);
        } else if (wxDynamicCast(child, wxChoice) != nullptr) {
            child->SetForegroundColour(text);
            child->SetBackgroundColour(background);
        }
    }
}
