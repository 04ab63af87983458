// A window shown and hidden again before it hears that it was mapped counts
// as hidden, and the next show puts it on the screen.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include "platform/shown_state.h"
#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "support/late_map.h"

namespace norvane::test {
namespace {

TEST(ShownState, AWindowHiddenBeforeItsMapArrivesStaysHiddenAndShowsAgain) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Shown and hidden", wxPoint(50, 50), wxSize(300, 200));
    int shows = 0;
    frame->Bind(wxEVT_SHOW, [&](wxShowEvent& event) {
        if (event.IsShown()) ++shows;
        event.Skip();
    });
    keepShownStateTrue(frame);

    // The first show waits for the window manager's frame sizes; later
    // shows map the window at once.
    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return isUsableWindow(nativeWindowOf(frame)); }));
    frame->Show(false);
    shows = 0;

    ASSERT_TRUE(showAndHideBeforeTheMapEvent(frame));
    EXPECT_FALSE(frame->IsShown());
    EXPECT_FALSE(gtk_widget_get_visible(frame->GetHandle()));
    EXPECT_EQ(shows, 1) << "the late map reached the window's own handlers";

    frame->Show(true);
    EXPECT_TRUE(gtk_widget_get_visible(frame->GetHandle()));
    EXPECT_TRUE(waitUntil([&] { return isUsableWindow(nativeWindowOf(frame)); }));
    frame->Destroy();
}

}  // namespace
}  // namespace norvane::test
