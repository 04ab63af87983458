// An activation request reaches the window manager with the server's present
// time: never 0, which window managers log as a buggy client's (marco) and
// cannot compare with the user's latest action, and never older than the
// focus changes before it. The window is activated as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <wx/frame.h>
#include <wx/textctrl.h>

#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "support/x_display.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// Another window asked for (a pager's request), and a window of the
// program's own (the toolkit's requests and the pager's).
TEST(WindowActivation, EachRequestCarriesTheServersPresentTime) {
    auto* other = new wxFrame(nullptr, wxID_ANY, "Active before", wxPoint(50, 50), wxSize(300, 100));
    auto* asked = new wxFrame(nullptr, wxID_ANY, "Asked for", wxPoint(400, 50), wxSize(300, 100));
    auto* field = new wxTextCtrl(asked, wxID_ANY);
    other->Show();
    asked->Show();
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "raiseAndActivate" : "requestActivation");
        ASSERT_TRUE(waitUntil([&] {
            requestActivation(nativeWindowOf(other));
            return activeWindow() == nativeWindowOf(other);
        }));
        ActivationRequests requests;
        const unsigned long before = requests.serverTime();
        ASSERT_NE(before, 0u);

        if (own) {
            raiseAndActivate(asked);
            // The toolkit asks for the window too when a field of a window
            // not yet active takes the focus.
            field->SetFocus();
        } else {
            requestActivation(nativeWindowOf(asked));
        }
        EXPECT_TRUE(waitUntil([&] { return activeWindow() == nativeWindowOf(asked); }, 30s))
            << "the window was not activated";
        const auto heard = requests.heard("Asked for");
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const auto& r) { return r.source == 2; }), 1)
            << "not one pager's request";
        for (const ActivationRequest& request : heard) {
            EXPECT_EQ(request.window, nativeWindowOf(asked));
            EXPECT_NE(request.time, 0u) << "a request carries no time";
            EXPECT_GE(request.time, before) << "a request is older than the server's time before it was sent";
        }
    }
    asked->Destroy();
    other->Destroy();
}

}  // namespace
}  // namespace norvane::test
