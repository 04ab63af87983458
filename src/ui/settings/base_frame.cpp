#include "ui/settings/base_frame.h"

#include <wx/settings.h>

#include "platform/window_theme.h"

wxBEGIN_EVENT_TABLE(BaseFrame, wxFrame) EVT_CLOSE(BaseFrame::OnClose)
    EVT_SYS_COLOUR_CHANGED(BaseFrame::OnSysColorChanged) wxEND_EVENT_TABLE()

        BaseFrame::BaseFrame(const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, style) {
    if (pos == wxDefaultPosition) Centre(wxBOTH | wxCENTRE_ON_SCREEN);
}

void BaseFrame::OnClose(wxCloseEvent&) { Destroy(); }

void BaseFrame::OnSysColorChanged(wxSysColourChangedEvent& event) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    // A frame without an X window yet keeps the toolkit's frame; nothing to report.
    setWindowThemeVariant(this, wxSystemSettings::GetAppearance().IsDark());
    CallAfter([this] {
        Refresh();
        Update();
    });
    // The toolkit hands the change to the frame alone; passing it on is what
    // brings it to the pages.
    event.Skip();
}
