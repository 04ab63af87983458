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
#include "support/event_loop.h"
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

// Actions run one after the other from a timer while any event loop runs (a
// modal dialog's too); each waits until its condition holds.
class Steps {
public:
    Steps& then(std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(ready), std::move(act)});
        return *this;
    }
    Steps& then(std::function<void()> act) {
        return then([] { return true; }, std::move(act));
    }
    // Starts polling and returns at once. When the steps are not done within
    // `limit`, `giveUp` runs instead (closing a modal window that would
    // otherwise hold the test forever).
    void start(std::function<void()> giveUp = {}, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        giveUp_ = std::move(giveUp);
        deadline_ = std::chrono::steady_clock::now() + limit;
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { poll(); });
        timer_.Start(5);
    }
    bool done() const { return next_ == steps_.size(); }
    ~Steps() { timer_.Stop(); }

private:
    void poll() {
        if (busy_ || done()) return;
        if (std::chrono::steady_clock::now() > deadline_) {
            timer_.Stop();
            ADD_FAILURE() << "step " << next_ << " of " << steps_.size() << " never became ready";
            if (giveUp_) giveUp_();
            return;
        }
        busy_ = true;
        if (steps_[next_].ready()) {
            auto act = steps_[next_].act;
            ++next_;
            if (act) act();
        }
        busy_ = false;
    }
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
    std::function<void()> giveUp_;
    std::chrono::steady_clock::time_point deadline_;
    wxTimer timer_;
};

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

// What the X server shows in `wanted` (cut to the screen), read on a
// connection of its own; an invalid image when nothing of it is on the screen.
inline wxImage screenArea(const wxRect& wanted) {
    wxImage image;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return image;
    const wxRect area =
        wanted.Intersect(wxRect(0, 0, DisplayWidth(display, DefaultScreen(display)),
                                DisplayHeight(display, DefaultScreen(display))));
    if (area.IsEmpty()) {
        XCloseDisplay(display);
        return image;
    }
    if (XImage* pixels = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                                   static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes,
                                   ZPixmap)) {
        image.Create(area.width, area.height);
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                const unsigned long pixel = XGetPixel(pixels, x, y);
                image.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
            }
        XDestroyImage(pixels);
    }
    XCloseDisplay(display);
    return image;
}

// The folder for pictures that people look at: beside the test program.
inline std::filesystem::path screenshotFolder() {
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots" / "ui";
    std::filesystem::create_directories(folder);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    return folder;
}

}  // namespace norvane::test
