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
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>

#include "platform/x_windows.h"
#include "support/screen_image.h"
#include "support/event_loop.h"
#include "support/subprocess.h"
#include "ui/desktop_hooks.h"
#include "support/steps.h"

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

// A real mouse click in the middle of the window, through the X server. The
// point is taken relative to the top-level window's own X window, so that a
// move by the window manager that the toolkit has not heard of yet does not matter.
inline void clickOnScreen(wxWindow* window) {
    wxWindow* top = wxGetTopLevelParent(window);
    const wxPoint offset = window->ClientToScreen(wxPoint(0, 0)) - top->ClientToScreen(wxPoint(0, 0));
    const wxSize size = window->GetSize();
    runCommand({"xdotool", "mousemove", "--sync", "--window", std::to_string(nativeWindowOf(top)),
                std::to_string(offset.x + size.x / 2), std::to_string(offset.y + size.y / 2), "click", "1"});
}

// Message boxes noted instead of shown, for the life of the object.
class NotedMessages {
public:
    NotedMessages() {
        DesktopHooks hooks;
        hooks.messageBox = [this](const wxString& message, const wxString& caption, long style, wxWindow* parent) {
            texts.push_back(message.utf8_string());
            captions.push_back(caption.utf8_string());
            styles.push_back(style);
            parents.push_back(parent);
            return wxOK;
        };
        previous_ = setDesktopHooks(std::move(hooks));
    }
    ~NotedMessages() { setDesktopHooks(std::move(previous_)); }

    std::vector<std::string> texts;
    std::vector<std::string> captions;
    std::vector<long> styles;
    std::vector<wxWindow*> parents;

private:
    DesktopHooks previous_;
};

// The folder for pictures that people look at: beside the test program.
inline std::filesystem::path screenshotFolder() {
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots" / "ui";
    std::filesystem::create_directories(folder);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    return folder;
}

}  // namespace norvane::test
