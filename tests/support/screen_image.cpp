/*
 * Reads back what the X server shows and where its windows are, and judges pictures by their
 * pixels. The functions that query the server each open a DisplayConnection and return an empty
 * result when it has no display, so they share no state and can be called in any order. Window
 * lookups go by title through managedWindows, while menus are found among the root's own children.
 * A typical path runs from clientWindowNamed to a rectangle, from there through settledPicture and
 * screenArea to an image, and on to pixelsOf, coloursOf or whereDrawn.
 */
#include "support/screen_image.h"

#include "support/program_lock.h"
#include "support/x_display.h"

#include <wx/imagpng.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

namespace norvane::test {

namespace {

// Mapped windows straight below the root: the window manager's frames and
// override-redirect popups such as menus.
std::vector<std::pair<Window, XWindowAttributes>> mappedTopWindows(Display* d) {
    // XQueryTree lists children from the bottom of the stack to the top, and the loop keeps that
    // order; openMenus relies on it to return a submenu after its parent.
    std::vector<std::pair<Window, XWindowAttributes>> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return found;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) found.emplace_back(children[i], a);
    }
    // Xlib allocates the child list, and leaves the pointer null when the root has no children.
    if (children) XFree(children);
    return found;
}

}  // namespace

wxImage screenArea(const wxRect& wanted) {
    wxImage image;
    const DisplayConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return image;
    // XGetImage fails with an error when the rectangle reaches outside the root window, so it is
    // cut first. On a 1280x720 screen a wanted rectangle at (-10, 700) of 100x50 becomes (0, 700)
    // of 90x20. The image then starts at the cut corner, so its x coordinates are 10 lower than
    // those counted from `wanted`.
    const wxRect area = wanted.Intersect(
        wxRect(0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))));
    if (area.IsEmpty()) return image;
    if (XImage* pixels =
            XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), AllPlanes, ZPixmap)) {
        image.Create(area.width, area.height);
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                // XGetPixel hides the image's byte order and padding. The shifts expect eight bits
                // a channel with red on top: 0x336699 gives red 0x33, green 0x66 and blue 0x99.
                const unsigned long pixel = XGetPixel(pixels, x, y);
                image.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
            }
        // Frees the pixel data along with the XImage structure, so no separate XFree is needed.
        XDestroyImage(pixels);
    }
    return image;
}

void saveScreenshot(const wxImage& image, const std::string& name) {
    if (!image.IsOk()) return;
    // The handler list is global to the program, so the PNG handler is added once at most. The
    // list owns the handler and deletes it.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    // Going through the running program's own link makes the folder independent of the working
    // directory. This call and create_directories throw on failure.
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots";
    std::filesystem::create_directories(folder);
    image.SaveFile((folder / name).string(), wxBITMAP_TYPE_PNG);
}

// Each channel is tested by itself, both bounds included: with tolerance 10 a red of 200 accepts
// 190 to 210. A pixel counts when all three channels pass.
int pixelsOf(const wxImage& image, Colour colour, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            n += std::abs(image.GetRed(x, y) - colour.r) <= tolerance &&
                         std::abs(image.GetGreen(x, y) - colour.g) <= tolerance &&
                         std::abs(image.GetBlue(x, y) - colour.b) <= tolerance
                     ? 1
                     : 0;
    return n;
}

int coloursOf(const wxImage& picture) {
    // Each pixel becomes one number, so the bytes 1, 2, 3 are stored as 0x010203. Alpha is not
    // looked at.
    std::set<unsigned> seen;
    const unsigned char* data = picture.GetData();
    // The size is tested before each pixel, so the set stops growing at 16 and a colourful picture
    // is left early.
    for (int i = 0, n = picture.GetWidth() * picture.GetHeight(); i < n && seen.size() < 16; ++i)
        seen.insert(data[3 * i] << 16 | data[3 * i + 1] << 8 | data[3 * i + 2]);
    return static_cast<int>(seen.size());
}

// Tries each position row by row, so the match returned is the topmost one, and the leftmost
// within that row. A position is dropped at its first pixel that is out of tolerance, which keeps
// the search bearable on a large screen.
std::optional<wxPoint> whereDrawn(const wxImage& screen, const wxImage& shown, int tolerance) {
    if (!screen.IsOk() || !shown.IsOk()) return std::nullopt;
    struct Pixel {
        int x, y, r, g, b;
    };
    // Partly transparent pixels take on whatever lies behind them, so they cannot be compared. The
    // IsTransparent test also leaves out pixels hidden by a mask colour in images without alpha.
    std::vector<Pixel> opaque;
    for (int y = 0; y < shown.GetHeight(); ++y)
        for (int x = 0; x < shown.GetWidth(); ++x)
            if ((!shown.HasAlpha() || shown.GetAlpha(x, y) == 255) && !shown.IsTransparent(x, y))
                opaque.push_back({x, y, shown.GetRed(x, y), shown.GetGreen(x, y), shown.GetBlue(x, y)});
    // all_of holds for an empty list, so without this a fully transparent picture would be found
    // at (0, 0).
    if (opaque.empty()) return std::nullopt;
    const auto near = [&](int x, int y, const Pixel& p) {
        return std::abs(screen.GetRed(x, y) - p.r) <= tolerance && std::abs(screen.GetGreen(x, y) - p.g) <= tolerance &&
               std::abs(screen.GetBlue(x, y) - p.b) <= tolerance;
    };
    // The last position tried still holds the whole picture: 16 pixels wide on a screen of 100,
    // `left` runs from 0 to 84. A picture larger than the screen enters neither loop body and
    // gives nullopt.
    for (int top = 0; top + shown.GetHeight() <= screen.GetHeight(); ++top)
        for (int left = 0; left + shown.GetWidth() <= screen.GetWidth(); ++left)
            if (std::all_of(opaque.begin(), opaque.end(),
                            [&](const Pixel& p) { return near(left + p.x, top + p.y, p); }))
                return wxPoint(left, top);
    return std::nullopt;
}

wxImage settledPicture(const std::function<std::optional<wxRect>()>& where, int alike,
                       const std::function<bool(const wxImage&)>& ready) {
    wxImage last;
    // Counts equal neighbours, not pictures: with `alike` 2 the first picture leaves it at 0, the
    // second equal one makes it 1 and the third 2, so three equal pictures are needed.
    int same = 0;
    const bool settled = waitFor(
        [&] {
            const auto window = where();
            if (!window) return false;
            const wxImage now = screenArea(*window);
            // The sizes must match before the bytes are compared, since std::equal reads as many
            // bytes from `last` as `now` has. The position is not compared, so a window that moved
            // but looks the same still counts as equal.
            const bool equal =
                now.IsOk() && last.IsOk() && now.GetSize() == last.GetSize() &&
                std::equal(now.GetData(), now.GetData() + now.GetWidth() * now.GetHeight() * 3, last.GetData());
            same = equal ? same + 1 : 0;
            last = now;
            // `ready` is asked only once the picture has held still, so it does not judge a
            // half-drawn window.
            return same >= alike && ready(now);
        },
        std::chrono::seconds(60));
    return settled ? last : wxImage();
}

std::optional<wxRect> clientWindowNamed(const std::string& title) {
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return std::nullopt;
    std::optional<wxRect> found;
    for (const unsigned long window : managedWindows(d)) {
        XWindowAttributes a;
        // A hidden window may carry the same title, so the search goes on past it to a viewable
        // one.
        if (windowTitle(d, window) != title || !XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable)
            continue;
        int x = 0, y = 0;
        Window child = 0;
        // A window manager that puts clients inside frames makes a.x and a.y relative to the
        // frame. Translating the window's own (0, 0) to the root gives its place on the screen.
        if (XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
            found = wxRect(x, y, a.width, a.height);
            break;
        }
    }
    return found;
}

std::optional<unsigned long> clientWindowId(const std::string& title) {
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return std::nullopt;
    for (const unsigned long window : managedWindows(d)) {
        XWindowAttributes a;
        if (windowTitle(d, window) == title && XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable)
            return window;
    }
    return std::nullopt;
}

std::optional<FrameExtents> frameExtentsOf(unsigned long window) {
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // An absent property is a Success too, with no data and no items; `found` then stays all zero.
    // Only a failed read gives nullopt.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) != Success)
        return std::nullopt;
    FrameExtents found;
    // Xlib hands over format 32 items as C longs, even where a long has 64 bits, hence the cast.
    // The property's order is left, right, top, bottom, as the initializer below expects.
    if (data != nullptr && format == 32 && n == 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        found = FrameExtents{values[0], values[1], values[2], values[3]};
    }
    if (data) XFree(data);
    return found;
}

std::optional<wxPoint> closeBoxOf(const std::string& title) {
    const auto window = clientWindowNamed(title);
    const auto id = clientWindowId(title);
    const auto frame = id ? frameExtentsOf(*id) : std::nullopt;
    // The window may disappear between the lookups above, so each result is tested. For a client
    // at (100, 50), 400 wide, with a right border of 1 and a bar of 20, the point is x = 100 + 400
    // + 1 - 10 = 491 and y = 50 - 10 = 40.
    if (!window || !frame || frame->top <= 0) return std::nullopt;
    // The bar's buttons are about as tall as the bar, and the close box ends
    // its row: half the bar in from the frame's right edge, half the bar up.
    return wxPoint(window->x + window->width + static_cast<int>(frame->right - frame->top / 2),
                   window->y - static_cast<int>(frame->top / 2));
}

std::optional<ClientWindowHints> clientWindowHints(const std::string& title) {
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return std::nullopt;
    for (const unsigned long window : managedWindows(d)) {
        XWindowAttributes a;
        if (windowTitle(d, window) != title || !XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable)
            continue;
        ClientWindowHints hints;
        XClassHint names{};
        if (XGetClassHint(d, window, &names)) {
            if (names.res_name) hints.instance = names.res_name;
            if (names.res_class) hints.className = names.res_class;
            XFree(names.res_name);
            XFree(names.res_class);
        }
        // The pictures follow one another: width, height, then width x height pixels.
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 1048576 of them are read; icons beyond that
        // are not listed.
        if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 20, False, XA_CARDINAL, &type,
                               &format, &n, &after, &data) == Success &&
            data != nullptr && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long at = 0; at + 2 <= n;) {
                const unsigned long width = values[at], height = values[at + 1];
                // Dividing avoids the overflow that width * height could have with a broken
                // header. With 258 items a 16x16 picture passes, as 256 / 16 = 16 rows are there;
                // with 200 items only 198 / 16 = 12 are, and the walk stops. The loop condition
                // keeps n - at - 2 from wrapping below zero.
                if (width == 0 || height == 0 || (n - at - 2) / width < height) break;
                hints.icons.emplace_back(width, height);
                at += 2 + width * height;
            }
        }
        if (data) XFree(data);
        return hints;
    }
    return std::nullopt;
}

WindowSizes windowSizesOf(unsigned long window) {
    const auto text = [](long width, long height) { return std::to_string(width) + "x" + std::to_string(height); };
    // Each text stays "unread" until its own query succeeds, so a failed hints query does not
    // spoil the window's size.
    WindowSizes sizes{"unread", "unread", "unread"};
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return sizes;
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(d, window, &root, &x, &y, &width, &height, &border, &depth)) sizes.window = text(width, height);
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(d, window, &hints, &supplied)) {
        // The fields of XSizeHints mean something only when their flag is set; without the test a
        // missing limit would show as "0x0".
        sizes.smallest = hints.flags & PMinSize ? text(hints.min_width, hints.min_height) : "none";
        sizes.largest = hints.flags & PMaxSize ? text(hints.max_width, hints.max_height) : "none";
    }
    return sizes;
}

std::optional<wxRect> openMenu() {
    std::optional<wxRect> found;
    for (const wxRect& menu : openMenus()) {
        if (menu.width < 60 || menu.height < 60) continue;
        // The strict comparison keeps the earlier, lower window when two have the same area. A
        // 200x300 menu (60000) wins over its 150x100 submenu (15000).
        if (!found || menu.width * menu.height > found->width * found->height) found = menu;
    }
    return found;
}

std::vector<wxRect> openMenus() {
    std::vector<wxRect> menus;
    const DisplayConnection connection;
    Display* d = connection.get();
    if (d == nullptr) return menus;
    // These windows are children of the root, so their x and y are already screen coordinates and
    // need no translation.
    for (const auto& [window, a] : mappedTopWindows(d))
        if (a.override_redirect && a.width >= 40 && a.height >= 40) menus.emplace_back(a.x, a.y, a.width, a.height);
    return menus;
}

}  // namespace norvane::test
