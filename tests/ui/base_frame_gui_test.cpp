// The frame and page bases: placement, closing, and following the desktop
// between light and dark.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "ui/settings/base_frame.h"
#include "ui/settings/base_panel.h"
#include "ui/ui_test_support.h"

namespace {

using norvane::test::Appearance;
using norvane::test::switchAppearance;
using norvane::test::waitUntil;

// Exercises BaseFrame and BasePanel on a live X display, through real top-level windows. A test
// builds its frames, waits in showAndWait until they are on screen with a native window, switches
// the desktop appearance, and then compares wxWidgets' colours and the theme variant read straight
// from the X server. KeptFrame stands for frames that outlive closing, and Page supplies the mix
// of children whose colours are checked. Frames are made with new and ended with Destroy, which
// leaves their deletion to the toolkit's idle time.
Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The window's _GTK_THEME_VARIANT; "<none>" when it has none.
std::string themeVariant(wxWindow* window) {
    Display* d = xDisplay();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string variant = "<none>";
    if (XGetWindowProperty(d, nativeWindowOf(window), XInternAtom(d, "_GTK_THEME_VARIANT", False), 0, 64, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && type == XInternAtom(d, "UTF8_STRING", False))
        variant.assign(reinterpret_cast<char*>(data), count);
    // Xlib allocates the buffer whatever type it found, so it is freed here also when the value
    // was not used.
    if (data != nullptr) XFree(data);
    return variant;
}

void showAndWait(wxFrame* frame) {
    frame->Show();
    // Show returns before the X server has mapped the window, so the wait runs events until a
    // native window exists. themeVariant needs that window id.
    ASSERT_TRUE(waitUntil([&] { return frame->IsShownOnScreen() && nativeWindowOf(frame) != 0; }));
}

// A single-instance frame: closing keeps it for the next showing. It also
// notes its colour changes before handing them to the base.
class KeptFrame : public BaseFrame {
public:
    using BaseFrame::BaseFrame;
    void OnClose(wxCloseEvent&) override { Show(false); }
    void OnSysColorChanged(wxSysColourChangedEvent& event) override {
        ++colourChanges;
        // The base does the work under test. Without this call the count would rise while colours
        // and variant stayed as they were.
        BaseFrame::OnSysColorChanged(event);
    }
    // The tests expect exactly one more for each switch, so a change delivered twice shows up
    // here.
    int colourChanges = 0;
};

TEST(BaseFrame, DefaultPositionCentresOnTheScreenAndAnExplicitOneIsKept) {
    // The suffix picks the constructor that takes a display index; a plain 0 could equally be a
    // null window pointer.
    const wxRect screen = wxDisplay(0u).GetGeometry();
    auto* centred = new BaseFrame("Centred", wxDefaultPosition, wxSize(500, 300), wxDEFAULT_FRAME_STYLE);
    auto* placed = new BaseFrame("Placed", wxPoint(123, 77), wxSize(500, 300), wxDEFAULT_FRAME_STYLE);
    EXPECT_EQ(centred->GetSize(), wxSize(500, 300));
    EXPECT_EQ(centred->GetParent(), nullptr);
    showAndWait(centred);
    showAndWait(placed);
    const wxRect area = centred->GetScreenRect();
    // Thirty pixels leave room for the window manager's decorations. On a screen 1280 wide the
    // centre is 640, and a 500 wide frame at x 390 gives 390 + 250 = 640.
    EXPECT_NEAR(area.x + area.width / 2, screen.x + screen.width / 2, 30);
    EXPECT_NEAR(area.y + area.height / 2, screen.y + screen.height / 2, 30);
    EXPECT_EQ(placed->GetPosition(), wxPoint(123, 77));
    centred->Destroy();
    placed->Destroy();
}

TEST(BaseFrame, ClosingDestroysUnlessTheFrameKeepsItself) {
    auto* plain = new BaseFrame("Plain", wxDefaultPosition, wxSize(300, 200), wxDEFAULT_FRAME_STYLE);
    auto* kept = new KeptFrame("Kept", wxPoint(50, 50), wxSize(300, 200), wxDEFAULT_FRAME_STYLE);
    // A weak reference turns null when its window is deleted, so both can be tested after closing,
    // when a raw pointer might dangle.
    wxWeakRef<wxFrame> plainAlive(plain), keptAlive(kept);
    showAndWait(plain);
    showAndWait(kept);
    plain->Close();
    kept->Close();
    // A top-level window is deleted in idle time and not inside Close, hence the wait. It also
    // gives the kept frame the same chance to disappear before it is checked.
    EXPECT_TRUE(waitUntil([&] { return !plainAlive; }));
    EXPECT_FALSE(kept->IsShown());
    ASSERT_TRUE(keptAlive);
    // Showing it once more proves that the closed frame is still a working window and not just
    // undeleted memory.
    showAndWait(kept);
    kept->Destroy();
}

TEST(BaseFrame, AppearanceChangeRecoloursTheFrameAndSetsTheVariantOfThatWindowAlone) {
    auto* frame = new KeptFrame("Follows", wxPoint(50, 50), wxSize(300, 200), wxDEFAULT_FRAME_STYLE);
    // The control: a frame without BaseFrame's handling, whose variant has to stay unset through
    // both switches.
    auto* plain = new wxFrame(nullptr, wxID_ANY, "Plain", wxPoint(450, 50), wxSize(300, 200));
    showAndWait(frame);
    showAndWait(plain);
    // Taken before the first switch, so that the way back to light can be compared with the colour
    // the test began with.
    const wxColour lightWindow = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);

    switchAppearance(Appearance::DarkTheme);
    ASSERT_TRUE(wxSystemSettings::GetAppearance().IsDark());
    EXPECT_EQ(frame->colourChanges, 1);
    EXPECT_EQ(themeVariant(frame), "dark");
    // GTK's own value for a window that asks for nothing.
    EXPECT_THAT(themeVariant(plain), ::testing::AnyOf("<none>", ""));
    const wxColour darkWindow = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    // If both themes gave the same window colour, the background comparisons around this would
    // prove nothing.
    EXPECT_NE(darkWindow, lightWindow);
    EXPECT_EQ(frame->GetBackgroundColour(), darkWindow);

    switchAppearance(Appearance::Light);
    EXPECT_EQ(frame->colourChanges, 2);
    EXPECT_EQ(themeVariant(frame), "light");
    // GTK's own value for a window that asks for nothing.
    EXPECT_THAT(themeVariant(plain), ::testing::AnyOf("<none>", ""));
    EXPECT_EQ(frame->GetBackgroundColour(), lightWindow);
    frame->Destroy();
    plain->Destroy();
}

TEST(BaseFrame, TheVariantStaysThroughHidingAndShowing) {
    // Changed while the frame had never been shown, and kept over a later
    // close and showing, as the single-instance frames do.
    auto* frame = new KeptFrame("Hidden", wxPoint(50, 50), wxSize(300, 200), wxDEFAULT_FRAME_STYLE);
    // The switch comes before the first showing, so the variant has to be on the window by the
    // time it is mapped.
    switchAppearance(Appearance::DarkTheme);
    showAndWait(frame);
    EXPECT_EQ(themeVariant(frame), "dark");
    // KeptFrame answers this by hiding, so the same object is shown again below and its property
    // is read a second time.
    frame->Close();
    ASSERT_FALSE(frame->IsShown());
    showAndWait(frame);
    EXPECT_EQ(themeVariant(frame), "dark");
    frame->Destroy();
}

// The colours set on the window itself, not those it shows by default.
std::string ownColours(wxWindow* window) {
    // A theme change alone alters what GetForegroundColour returns, so a colour that was not set
    // is written as "default". A window with neither colour set gives "default on default" in
    // light and dark alike.
    const wxString fg = window->UseForegroundColour() ? window->GetForegroundColour().GetAsString() : "default";
    const wxString bg = window->UseBackgroundColour() ? window->GetBackgroundColour().GetAsString() : "default";
    return (fg + " on " + bg).utf8_string();
}

// A page with one child of each kind, and a label inside a nested panel.
struct Page {
    // The parent owns the page and the page owns its children. This struct holds plain pointers,
    // good until the frame above them is deleted.
    explicit Page(wxWindow* parent) {
        page = new BasePanel(parent);
        label = new wxStaticText(page, wxID_ANY, wxString::FromUTF8("标签"));
        choice = new wxChoice(page, wxID_ANY);
        choice->Append("one");
        check = new wxCheckBox(page, wxID_ANY, "check");
        button = new wxButton(page, wxID_ANY, "button");
        text = new wxTextCtrl(page, wxID_ANY, "text");
        list = new wxListBox(page, wxID_ANY);
        link = new wxHyperlinkCtrl(page, wxID_ANY, "link", "https://example.com/");
        nested = new wxPanel(page);
        // A grandchild of the page: it is a label like the direct one, but it must keep its
        // colours, which shows that the switch does not descend.
        nestedLabel = new wxStaticText(nested, wxID_ANY, "nested");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The casts give the list one element type, without which it could not be deduced from
        // eight different pointer types.
        for (wxWindow* child :
             {static_cast<wxWindow*>(label), static_cast<wxWindow*>(choice), static_cast<wxWindow*>(check),
              static_cast<wxWindow*>(button), static_cast<wxWindow*>(text), static_cast<wxWindow*>(list),
              static_cast<wxWindow*>(link), static_cast<wxWindow*>(nested)})
            sizer->Add(child);
        page->SetSizer(sizer);
    }
    BasePanel* page;
    wxStaticText* label;
    wxChoice* choice;
    wxCheckBox* check;
    wxButton* button;
    wxTextCtrl* text;
    wxListBox* list;
    wxHyperlinkCtrl* link;
    wxPanel* nested;
    wxStaticText* nestedLabel;
};

TEST(BasePanel, AppearanceChangeSwitchesOnlyItsDirectLabelsChoicesAndCheckBoxes) {
    // Under a plain frame the toolkit hands the change on to the page; under a
    // BaseFrame the frame does.
    enum class Host { PlainFrame, BaseFrame };
    for (Host host : {Host::PlainFrame, Host::BaseFrame}) {
        SCOPED_TRACE(host == Host::PlainFrame ? "plain frame" : "BaseFrame");
        wxFrame* frame = host == Host::PlainFrame
                             ? new wxFrame(nullptr, wxID_ANY, "Page host", wxPoint(50, 50), wxSize(400, 500))
                             : new BaseFrame("Page host", wxPoint(50, 50), wxSize(400, 500), wxDEFAULT_FRAME_STYLE);
        Page page(frame);
        showAndWait(frame);
        EXPECT_TRUE(page.page->IsDoubleBuffered());
        // Recorded before the first switch and compared after each one, so a colour set at any
        // step and left behind is caught.
        std::vector<std::pair<wxWindow*, std::string>> keptColours;
        for (wxWindow* kept : {static_cast<wxWindow*>(page.button), static_cast<wxWindow*>(page.text),
                               static_cast<wxWindow*>(page.list), static_cast<wxWindow*>(page.link),
                               static_cast<wxWindow*>(page.nested), static_cast<wxWindow*>(page.nestedLabel)})
            keptColours.emplace_back(kept, ownColours(kept));

        // Light stands between the two ways of going dark, so every step is a real change and both
        // ways are tried.
        for (Appearance appearance : {Appearance::PreferDark, Appearance::Light, Appearance::DarkTheme}) {
            switchAppearance(appearance);
            const bool dark = appearance != Appearance::Light;
            ASSERT_EQ(wxSystemSettings::GetAppearance().IsDark(), dark);
            // Switched children get pure white or black text, while their page takes the system's
            // window colour.
            const wxColour text = dark ? *wxWHITE : *wxBLACK;
            const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
            EXPECT_EQ(page.page->GetBackgroundColour(), window);
            for (wxWindow* switched : {static_cast<wxWindow*>(page.label), static_cast<wxWindow*>(page.choice),
                                       static_cast<wxWindow*>(page.check)}) {
                EXPECT_TRUE(switched->UseForegroundColour()) << switched->GetClassInfo()->GetClassName();
                EXPECT_EQ(switched->GetForegroundColour(), text) << switched->GetClassInfo()->GetClassName();
            }
            EXPECT_TRUE(page.choice->UseBackgroundColour());
            EXPECT_EQ(page.choice->GetBackgroundColour(), window);
            for (const auto& [kept, colours] : keptColours)
                EXPECT_EQ(ownColours(kept), colours) << kept->GetClassInfo()->GetClassName();
            // Of the three kinds that are switched, the choice alone gets a background; labels and
            // check boxes get just a text colour.
            EXPECT_FALSE(page.label->UseBackgroundColour());
            EXPECT_FALSE(page.check->UseBackgroundColour());
        }
        frame->Destroy();
        // Destroy only queues the frame. Idle processing deletes it, so the next host starts
        // without the previous one on the screen.
        wxTheApp->ProcessIdle();
    }
}

}  // namespace
