// Helpers of the window tests: switching the desktop between light and dark
// through GtkSettings (the toolkit then sends wxEVT_SYS_COLOUR_CHANGED to every
// top-level window), steps run from a timer while a modal loop runs, clicks on
// the screen, and pictures of windows saved under the build folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>

#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "support/program_keys.h"
#include "support/screen_image.h"
#include "support/steps.h"
#include "support/subprocess.h"
#include "ui/desktop_hooks.h"

namespace norvane::test {

enum class Appearance {
    Light,       // Adwaita
    PreferDark,  // Adwaita with the application's dark preference, as GNOME's switch does
    DarkTheme,   // a dark theme by name; GTK itself then sets no theme variant on windows
};

// Returns once every top-level window has handled the change.
inline void switchAppearance(Appearance appearance) {
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-application-prefer-dark-theme", appearance == Appearance::PreferDark, nullptr);
    // Setting the name, even to the same value, is what the toolkit listens to.
    g_object_set(settings, "gtk-theme-name", appearance == Appearance::DarkTheme ? "HighContrastInverse" : "Adwaita",
                 nullptr);
}

// A click on the button as the toolkit delivers one.
inline void press(wxWindow* button) {
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// A choice changed as a person's pick changes it: the selection, then the event.
inline void choose(wxChoice* choice, const std::string& text) {
    ASSERT_TRUE(choice->SetStringSelection(wxString::FromUTF8(text))) << text;
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(choice->GetSelection());
    event.SetString(choice->GetStringSelection());
    choice->GetEventHandler()->ProcessEvent(event);
}

// A real mouse click in the middle of the window, through the X server. The
// point is taken relative to the top-level window's own X window, so that a
// move by the window manager that the toolkit has not heard of yet does not matter.
inline void clickOnScreen(wxWindow* window) {
    wxWindow* top = wxGetTopLevelParent(window);
    const wxPoint offset = window->ClientToScreen(wxPoint(0, 0)) - top->ClientToScreen(wxPoint(0, 0));
    const wxSize size = window->GetSize();
    EXPECT_TRUE(clickInWindow(nativeWindowOf(top), offset.x + size.x / 2, offset.y + size.y / 2))
        << "the pointer did not get there";
}

// Message boxes noted and answered in turn (OK once the answers run out), for
// the life of the object. With `noteRaises`, windows brought to the front are
// noted instead of raised.
class Desk {
public:
    explicit Desk(bool noteRaises = true) {
        DesktopHooks hooks;
        hooks.messageBox = [this](const wxString& message, const wxString& caption, long style, wxWindow* parent) {
            texts.push_back(message.utf8_string());
            captions.push_back(caption.utf8_string());
            styles.push_back(style);
            parents.push_back(parent);
            raisedBefore.push_back(raised.size());
            const int answer = answers.empty() ? wxOK : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return answer;
        };
        if (noteRaises) hooks.raise = [this](wxTopLevelWindow* window) { raised.push_back(window); };
        previous_ = setDesktopHooks(std::move(hooks));
    }
    ~Desk() { setDesktopHooks(std::move(previous_)); }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    void clear() {
        texts.clear();
        captions.clear();
        styles.clear();
        parents.clear();
        raised.clear();
        raisedBefore.clear();
    }

    std::vector<int> answers;  // given in turn; OK once they run out
    std::vector<std::string> texts;
    std::vector<std::string> captions;
    std::vector<long> styles;
    std::vector<wxWindow*> parents;
    std::vector<wxTopLevelWindow*> raised;
    // How many windows had been raised when each box came.
    std::vector<size_t> raisedBefore;

private:
    DesktopHooks previous_;
};

// Message boxes noted instead of shown (answered OK); windows are raised as usual.
class NotedMessages : public Desk {
public:
    NotedMessages() : Desk(false) {}
};

// The folder for pictures that people look at: beside the test program.
inline std::filesystem::path screenshotFolder() {
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots" / "ui";
    std::filesystem::create_directories(folder);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    return folder;
}

// Most of what the screen shows of the window (its background, between the
// letters) is dark, or light.
inline bool drawnIn(wxWindow* window, bool dark) {
    const wxImage shown = screenArea(window->GetScreenRect());
    if (!shown.IsOk()) return false;
    const unsigned char* data = shown.GetData();
    const size_t pixels = static_cast<size_t>(shown.GetWidth()) * shown.GetHeight();
    size_t matching = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const int brightness = (data[3 * i] + data[3 * i + 1] + data[3 * i + 2]) / 3;
        if (dark ? brightness < 90 : brightness > 190) ++matching;
    }
    return matching * 2 > pixels;
}

// Saves what the screen shows of the top-level window, with the window
// manager's title bar above it, under the screenshot folder.
inline void saveWithTitle(wxWindow* window, const std::string& name) {
    const wxRect area = window->GetScreenRect();
    const wxImage shown = screenArea(wxRect(area.x, area.y - 30, area.width, area.height + 30));
    ASSERT_TRUE(shown.IsOk());
    shown.SaveFile((screenshotFolder() / name).string(), wxBITMAP_TYPE_PNG);
}

}  // namespace norvane::test
