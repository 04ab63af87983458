/*
 * Paints one usage figure beside its limit as a self-drawn control. The constructor copies the
 * colours and figures into members and binds the events; each paint passes a buffered DC to draw,
 * which derives all positions from the given size and the text extents. zoneOf alone decides the
 * colour of the used amount. The figures are fixed at construction, so new ones need a new view.
 */
#include "ui/status/traffic_statics_view.h"

#include <wx/dcbuffer.h>

namespace {

// The unit stays MB at any size: 1572864 bytes read "1.50 MB", 2147483648 read "2048.00 MB", and
// 1024 read "0.00 MB".
wxString megabytes(int64_t bytes) { return wxString::Format("%.2f MB", static_cast<double>(bytes) / 1024 / 1024); }

}  // namespace

// With a limit of 100, up to 75 is normal, 76 to 99 near, and 100 or more over. Subtracting a
// quarter cannot overflow, as multiplying a large limit by three could.
TrafficStaticsView::Zone TrafficStaticsView::zoneOf(int64_t used, int64_t limit) {
    if (limit > 0) {
        if (used >= limit) return Zone::over;
        if (used > limit - limit / 4) return Zone::near;
    }
    return Zone::normal;
}

TrafficStaticsView::TrafficStaticsView(wxWindow* parent, const wxString& title, int64_t used, int64_t limit,
                                       const wxPoint& pos, const wxSize& size, long style, const wxString& name)
    : wxWindow(parent, wxID_ANY, pos, size, style, name),
      background(backgroundColour()),
      titleText(titleColour()),
      divider(dividerColour()),
      caption(captionColour()),
      limitValue(limitColour()),
      normalValue(normalColour()),
      nearValue(nearLimitColour()),
      overValue(overLimitColour()),
      used_(used),
      limit_(limit),
      title_(title) {
    SetBackgroundColour(background);
    // wxAutoBufferedPaintDC requires this style. The system then no longer erases the background,
    // so draw has to cover the whole area.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &TrafficStaticsView::paint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Columns and centre lines depend on the size, so a resize invalidates the whole view, not
        // just the newly exposed strip.
        Refresh(true);
        event.Skip();
    });
}

void TrafficStaticsView::paint(wxPaintEvent&) {
    // Made ahead of the guard, because wxWidgets wants a paint DC created in every paint handler,
    // even one that draws nothing.
    wxAutoBufferedPaintDC dc(this);
    if (painting) return;
    painting = true;
    draw(dc, GetClientSize());
    painting = false;
}

void TrafficStaticsView::draw(wxDC& dc, const wxSize& size) {
    const int w = size.x;
    const int h = size.y;
    const int pad = FromDIP(10);

    dc.SetBackground(wxBrush(background));
    dc.Clear();
    dc.SetBrush(wxBrush(background));
    dc.SetPen(wxPen(divider, 1));
    dc.DrawRectangle(0, 0, w, h);

    const wxFont normal = GetFont();
    wxFont bold = normal;
    bold.MakeBold();

    dc.SetFont(normal);
    dc.SetTextForeground(titleText);
    dc.DrawText(title_, pad, pad / 2);
    const int th = dc.GetTextExtent(title_).y;

    const int top = th + pad;
    // The middle of the area below the title: with h 100, a title 16 high and pad 10, top is 26
    // and centreY 63.
    const int centreY = top + (h - top) / 2;

    const Zone zone = zoneOf(used_, limit_);
    // The font is set before measuring, since GetTextExtent uses the DC's current font; bold text
    // measured as normal would sit off centre.
    dc.SetFont(bold);
    dc.SetTextForeground(zone == Zone::over ? overValue : zone == Zone::near ? nearValue : normalValue);
    const wxString usedText = megabytes(used_);
    const wxSize usedSize = dc.GetTextExtent(usedText);
    const int valueTop = centreY - usedSize.y / 2;
    // The columns are centred on a quarter and three quarters of the width: 75 and 225 for a width
    // of 300.
    dc.DrawText(usedText, w / 4 - usedSize.x / 2, valueTop);

    const wxString usedCaption = wxString::FromUTF8("今日用量");
    const wxString limitCaption = wxString::FromUTF8("每日限量");
    dc.SetFont(normal);
    dc.SetTextForeground(caption);
    const wxSize usedCaptionSize = dc.GetTextExtent(usedCaption);
    dc.DrawText(usedCaption, w / 4 - usedCaptionSize.x / 2, valueTop - pad - usedCaptionSize.y);

    dc.SetFont(bold);
    dc.SetTextForeground(limitValue);
    const wxString limitText = limit_ == 0 ? wxString::FromUTF8("暂无") : megabytes(limit_);
    const wxSize limitSize = dc.GetTextExtent(limitText);
    dc.DrawText(limitText, w - w / 4 - limitSize.x / 2, centreY - limitSize.y / 2);

    dc.SetFont(normal);
    dc.SetTextForeground(caption);
    const wxSize limitCaptionSize = dc.GetTextExtent(limitCaption);
    // Uses valueTop of the used amount, like the other caption, so both captions share one line
    // whatever the limit text measures.
    dc.DrawText(limitCaption, w - w / 4 - limitCaptionSize.x / 2, valueTop - pad - limitCaptionSize.y);

    dc.SetPen(wxPen(divider, 1));
    dc.DrawLine(w / 2, 50, w / 2, h - 50);
}
