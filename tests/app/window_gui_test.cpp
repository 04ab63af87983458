// The toolkit opens real windows on the test's private X display.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include <chrono>

// Shows a top-level frame, handles events until the toolkit reports it on screen or ten seconds
// have passed, then checks its native handle and title. Destroy only queues the frame for
// deletion, so it is not deleted by hand.
TEST(ToolkitWindow, FrameIsMappedOnTheVirtualDisplay) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Norvane test window", wxDefaultPosition, wxSize(320, 200));
    frame->Show();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!frame->IsShownOnScreen() && std::chrono::steady_clock::now() < deadline) wxYield();
    EXPECT_TRUE(frame->IsShownOnScreen());
    EXPECT_NE(frame->GetHandle(), nullptr);
    EXPECT_EQ(frame->GetTitle(), "Norvane test window");
    frame->Destroy();
    wxYield();
}
