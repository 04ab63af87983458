// The busy square over a window while its request runs.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "ui/account/loading_dialog.h"
#include "ui/ui_test_support.h"

namespace {

using norvane::test::clickOnScreen;
using norvane::test::runCommand;
using norvane::test::waitUntil;

// A shown frame with a button that counts its clicks and a text field, both in
// its lower right corner, away from where the busy square may sit.
struct Window {
    // Returns once the frame is on screen, has its X window and is the active one, because the
    // tests then send clicks and keys through the X server. A wait that runs out fails the test
    // but does not stop it.
    explicit Window(const char* title, wxPoint at) {
        frame = new wxFrame(nullptr, wxID_ANY, title, at, wxSize(400, 300));
        auto* panel = new wxPanel(frame);
        button = new wxButton(panel, wxID_ANY, "Press");
        field = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxSize(110, -1));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->AddStretchSpacer(1);
        sizer->Add(button, 0, wxALL | wxALIGN_RIGHT, 10);
        sizer->Add(field, 0, wxALL | wxALIGN_RIGHT, 10);
        panel->SetSizer(sizer);
        // The handler keeps `this`, so a Window must stay where it was made for as long as the
        // button can send events.
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++clicks; });
        frame->Show();
        EXPECT_TRUE(waitUntil([&] {
            return frame->IsShownOnScreen() && nativeWindowOf(frame) != 0 && activeWindow() == nativeWindowOf(frame);
        }));
    }
    // Destroy() rather than delete, as wxWidgets wants for top-level windows: the frame goes once
    // its pending events are handled.
    ~Window() { frame->Destroy(); }
    wxFrame* frame;
    wxButton* button;
    wxTextCtrl* field;
    int clicks = 0;
};

// The frame the window manager draws around the window: left, right, top, bottom.
std::vector<long> frameExtents(wxWindow* window) {
    // An empty vector means that the property is not there or does not hold four values. That
    // differs from {0, 0, 0, 0}, with which the window manager says that it draws no border.
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> extents;
    if (XGetWindowProperty(d, nativeWindowOf(window), XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 4) {
        // Xlib hands over 32-bit properties as an array of long, also where long has 64 bits, so
        // the values are read as long.
        auto* values = reinterpret_cast<long*>(data);
        extents.assign(values, values + 4);
    }
    if (data != nullptr) XFree(data);
    return extents;
}

TEST(LoadingDialog, StopEnablesTheParentAgainWhateverItsStateBefore) {
    for (bool enabledBefore : {true, false}) {
        SCOPED_TRACE(enabledBefore ? "parent enabled before" : "parent disabled before");
        Window parent("Asking window", wxPoint(100, 100));
        // With the parent disabled beforehand, stop() must still enable it: it does not put the
        // earlier state back.
        parent.frame->Enable(enabledBefore);
        auto* dialog = new LoadingDialog(parent.frame);
        // Nothing here deletes the dialog. The weak reference turns null when the dialog is
        // destroyed, which the last wait expects to happen after stop().
        wxWeakRef<wxDialog> alive(dialog);
        EXPECT_FALSE(dialog->IsShown());
        dialog->start();
        EXPECT_FALSE(parent.frame->IsEnabled());
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_FALSE(dialog->IsModal());
        dialog->stop();
        EXPECT_TRUE(parent.frame->IsEnabled());
        EXPECT_TRUE(waitUntil([&] { return !alive; }));
    }
}

TEST(LoadingDialog, IsABorderlessSquareWithItsAnimationPlaying) {
    Window parent("Asking window", wxPoint(200, 150));
    auto* dialog = new LoadingDialog(parent.frame);
    dialog->start();
    // The window manager sets the extents in its own time, so the test waits for them too;
    // otherwise an empty vector could be compared with the four zeros below.
    ASSERT_TRUE(waitUntil([&] { return dialog->IsShownOnScreen() && !frameExtents(dialog).empty(); }));
    EXPECT_EQ(dialog->GetTitle(), "Loading");
    EXPECT_EQ(dialog->GetSize(), wxSize(100, 100));
    EXPECT_EQ(frameExtents(dialog), (std::vector<long>{0, 0, 0, 0}));

    wxAnimationCtrl* animation = nullptr;
    for (wxWindow* child : dialog->GetChildren())
        if (auto* found = wxDynamicCast(child, wxAnimationCtrl)) animation = found;
    ASSERT_NE(animation, nullptr);
    EXPECT_TRUE(animation->GetAnimation().IsOk());
    EXPECT_TRUE(animation->IsPlaying());
    dialog->stop();
}

TEST(LoadingDialog, ThePendingWindowIgnoresClicksAndKeysWhileOtherWindowsStayUsable) {
    Window parent("Asking window", wxPoint(50, 50));
    // The frames are 400 wide, so the first asks for x from 50 to 450 and this one starts at 700:
    // neither covers the other's button or field.
    Window other("Another window", wxPoint(700, 50));
    auto* dialog = new LoadingDialog(parent.frame);
    dialog->start();
    ASSERT_TRUE(waitUntil([&] { return dialog->IsShownOnScreen(); }));

    // Input reaches the program in the order it was made, so once the other
    // window has its click and its key, the pending window had its chance.
    clickOnScreen(parent.button);
    clickOnScreen(parent.field);
    runCommand({"xdotool", "type", "--delay", "0", "p"});
    clickOnScreen(other.button);
    clickOnScreen(other.field);
    runCommand({"xdotool", "type", "--delay", "0", "o"});
    // The field must hold exactly "o", so the "p" typed earlier did not land here either.
    EXPECT_TRUE(waitUntil([&] { return other.clicks == 1 && other.field->GetValue() == "o"; }));
    EXPECT_EQ(parent.clicks, 0);
    EXPECT_TRUE(parent.field->GetValue().empty());

    dialog->stop();
    EXPECT_TRUE(parent.frame->IsEnabled());
}

}  // namespace
