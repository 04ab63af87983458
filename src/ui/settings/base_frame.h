// The base of the settings, usage, data-safe and plugin windows: made without a
// parent, centred on the screen unless placed, and recoloured, with a light or
// dark window frame, when the desktop switches between light and dark.
#pragma once

#include <wx/frame.h>

class BaseFrame : public wxFrame {
public:
    // `size` is in pixels. The default position centres the frame on the screen.
    BaseFrame(const wxString& title, const wxPoint& pos, const wxSize& size, long style);

    // Destroys the frame; the single-instance frames hide instead.
    virtual void OnClose(wxCloseEvent& event);
    // Takes the window colour and the frame variant from the system again and
    // repaints; the frame's pages then get the change. A derived frame may
    // recolour windows of its own first and then call this.
    virtual void OnSysColorChanged(wxSysColourChangedEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};
