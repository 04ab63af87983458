// One daily volume against its limit, drawn by hand in fixed colours on a dark
// ground: the title, the amount used today (green, yellow near the limit, red
// at or over it) and the daily limit, side by side. GUI thread only.
#pragma once

#include <cstdint>

#include <wx/colour.h>
#include <wx/window.h>

class wxDC;

class TrafficStaticsView : public wxWindow {
public:
    // The colours of the view, the same in the light and the dark appearance.
    static wxColour backgroundColour() { return wxColour(45, 45, 45); }
    static wxColour titleColour() { return wxColour(240, 240, 255); }
    static wxColour dividerColour() { return wxColour(80, 80, 80); }
    static wxColour captionColour() { return wxColour(105, 105, 105); }
    static wxColour limitColour() { return wxColour(3, 205, 255); }
    static wxColour normalColour() { return wxColour(2, 222, 75); }
    static wxColour nearLimitColour() { return wxColour(240, 212, 5); }
    static wxColour overLimitColour() { return wxColour(240, 21, 5); }
    // Where the used amount stands against the limit: always normal while the
    // limit is 0 (none known); near once a quarter of the limit or less is left.
    enum class Zone { normal, near, over };
    static Zone zoneOf(int64_t used, int64_t limit);

    // `used` and `limit` in bytes; a limit of 0 reads "暂无".
    TrafficStaticsView(wxWindow* parent, const wxString& title, int64_t used, int64_t limit,
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                       const wxString& name = wxASCII_STR(wxPanelNameStr));

    void paint(wxPaintEvent& event);
    // Draws every pixel of a view of `size` into `dc`.
    void draw(wxDC& dc, const wxSize& size);

    int64_t used() const { return used_; }
    int64_t limit() const { return limit_; }
    const wxString& title() const { return title_; }

private:
    bool painting = false;
    wxColour background;
    wxColour titleText;
    wxColour divider;
    wxColour caption;
    wxColour limitValue;
    wxColour normalValue;
    wxColour nearValue;
    wxColour overValue;
    int64_t used_;
    int64_t limit_;
    wxString title_;
};
