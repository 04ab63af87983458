// Pictures of what the X server shows, and where its windows are, for tests
// that look at the screen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/image.h>

namespace norvane::test {

// What the X server shows in `wanted` (cut to the screen), read on a
// connection of its own, so that the toolkit's drawing state is left alone;
// an invalid image when nothing of it is on the screen.
wxImage screenArea(const wxRect& wanted);

// Saves the picture as <test program's folder>/screenshots/<name> (PNG);
// nothing for an invalid picture.
void saveScreenshot(const wxImage& image, const std::string& name);

struct Colour {
    int r, g, b;
};
// How many pixels of the picture are within `tolerance` of the colour in each channel.
int pixelsOf(const wxImage& image, Colour colour, int tolerance);
// How many colours the picture shows, counted up to 16 (a window that draws
// nothing shows one).
int coloursOf(const wxImage& picture);

// A picture of the screen at `where()` once it has come out the same `alike`
// more times in a row and `ready` holds for it; an invalid picture when that
// did not happen within a minute.
wxImage settledPicture(const std::function<std::optional<wxRect>()>& where, int alike,
                       const std::function<bool(const wxImage&)>& ready);

// The screen rectangle of the client window called `title` while it is
// mapped; nullopt while there is none.
std::optional<wxRect> clientWindowNamed(const std::string& title);
// The X window of the client window called `title` while it is mapped.
std::optional<unsigned long> clientWindowId(const std::string& title);
// The frame the window manager draws around a client window
// (_NET_FRAME_EXTENTS), all zero when it draws none (the property absent or
// all zero, as once the manager has let go of a hidden window); nullopt when
// the window could not be read (it is gone).
struct FrameExtents {
    long left = 0, right = 0, top = 0, bottom = 0;
    bool none() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }
};
std::optional<FrameExtents> frameExtentsOf(unsigned long window);
// Where on the screen the close box of the window called `title` is: the
// rightmost button of the title bar the window manager (openbox) draws above
// it; nullopt while the window is not shown or has no title bar.
std::optional<wxPoint> closeBoxOf(const std::string& title);
// What a client window tells the window manager about the program behind it.
struct ClientWindowHints {
    std::string instance;   // WM_CLASS, its first string
    std::string className;  // WM_CLASS, its second string (the desktop entry's StartupWMClass)
    std::vector<std::pair<unsigned long, unsigned long>> icons;  // width and height of each _NET_WM_ICON picture
};
// The hints of the client window called `title` while it is mapped; nullopt
// while there is none.
std::optional<ClientWindowHints> clientWindowHints(const std::string& title);

// The size of an X window as the X server has it, and the smallest and the
// largest size it asks the window manager for (WM_NORMAL_HINTS), each as
// "800x450"; "none" where the hints name no such size, "unread" where the
// window or its hints could not be read.
struct WindowSizes {
    std::string window, smallest, largest;
};
WindowSizes windowSizesOf(unsigned long window);

// The largest mapped override-redirect window: an open menu.
std::optional<wxRect> openMenu();
// The mapped override-redirect windows big enough to be menus, in stacking
// order (an opened submenu after its parent).
std::vector<wxRect> openMenus();

}  // namespace norvane::test
