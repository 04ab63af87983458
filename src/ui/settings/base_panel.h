// The base of the settings pages: double-buffered, and when the desktop switches
// between light and dark its own labels, choices and check boxes turn white or
// black on the system's window colour.
#pragma once

#include <wx/panel.h>

class BasePanel : public wxPanel {
public:
    BasePanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
              const wxString& name = wxASCII_STR(wxPanelNameStr));

    void OnSysColorChanged(wxSysColourChangedEvent& event);

protected:
    // Direct children only; windows inside nested panels keep their colours.
    void refreshColours();

private:
    wxDECLARE_EVENT_TABLE();
};
