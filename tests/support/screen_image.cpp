#include "support/screen_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace norvane::test {

wxImage screenArea(const wxRect& wanted) {
    wxImage image;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return image;
    const wxRect area = wanted.Intersect(
        wxRect(0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))));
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

}  // namespace norvane::test
