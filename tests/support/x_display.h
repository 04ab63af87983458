// A private X display for one test process: an X server on a free display
// number with openbox as window manager and a session bus of its own, all
// stopped by PID when the object goes away.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/private_bus.h"
#include "support/subprocess.h"

// Xlib's display type, named without its header (its macros clash with names
// other headers use).
struct _XDisplay;

namespace norvane::test {

// A connection to the current display for a test's own look at the screen.
// An X error on it (typically a window that went away while it was being
// read) makes the call that met it fail, where Xlib would end the process.
class DisplayConnection {
public:
    DisplayConnection();
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    _XDisplay* get() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }

private:
    _XDisplay* display_;
};

// Another client of the display holding a key combination (an X key symbol
// with X modifier masks) grabbed on the root window, for the life of the object.
class OtherClientGrab {
public:
    OtherClientGrab(unsigned long keysym, unsigned int modifiers);
    ~OtherClientGrab();
    OtherClientGrab(const OtherClientGrab&) = delete;
    OtherClientGrab& operator=(const OtherClientGrab&) = delete;

private:
    DisplayConnection connection_;
    unsigned char code_ = 0;
    unsigned int modifiers_;
};

// An activation request (a _NET_ACTIVE_WINDOW message to the root window), as
// the window manager receives it.
struct ActivationRequest {
    unsigned long window = 0;
    std::string title;  // the window's _NET_WM_NAME when the request was read
    long source = 0;    // 1 an application, 2 a pager
    unsigned long time = 0;
};

// The activation requests that clients send from the object's making on,
// heard on a connection of its own beside the window manager.
class ActivationRequests {
public:
    ActivationRequests();
    ActivationRequests(const ActivationRequests&) = delete;
    ActivationRequests& operator=(const ActivationRequests&) = delete;

    // The requests for a window titled `title` that the server has sent on so
    // far, oldest first.
    std::vector<ActivationRequest> heard(const std::string& title);
    // The server's present time.
    unsigned long serverTime();

private:
    DisplayConnection connection_;
    unsigned long clock_ = 0;
};

// The first cut buffer, which xterm pastes when PRIMARY has no owner or
// offers no text, and where it keeps what is selected in it too.
std::string firstCutBuffer(_XDisplay* display);

// A window's title as the window manager reads it (_NET_WM_NAME); "" when it
// has none or is gone.
std::string windowTitle(_XDisplay* display, unsigned long window);

// The windows the window manager manages (_NET_CLIENT_LIST), oldest first;
// empty when the display has no manager or the list cannot be read.
std::vector<unsigned long> managedWindows(_XDisplay* display);

// True while the window manager lists the X window among the windows it
// manages (_NET_CLIENT_LIST). A window hidden (withdrawn) and shown again
// before the window manager has let go of it can be dropped by the manager,
// which then reads the hide as meant for the new show and leaves the window
// unmapped; a test that shows a window right after hiding it waits for this
// to turn false first.
bool managedByWindowManager(unsigned long window);

// The monitors a display shows.
enum class Monitors {
    // Xvfb's one screen of 1280x1024.
    one,
    // Two monitors of 1280x800 side by side, at 0,0 and 1280,0: Xorg's dummy
    // driver with two RandR outputs, as GTK sees them (GTK 3 does not see the
    // monitors Xvfb can be given). The server runs as this process's user
    // with a config file of its own and its log, both in a folder under the
    // test's HOME, and no input devices (keys and pointer come through XTEST).
    twoSideBySide,
};

class XDisplay {
public:
    // Starts the display's session bus, the server and the window manager
    // and sets DISPLAY and DBUS_SESSION_BUS_ADDRESS, so that the test and
    // every program it starts meet this display's bus and never the
    // machine's (nor one that a toolkit would start on demand and tie to the
    // server); throws on failure.
    explicit XDisplay(bool window_manager = true, Monitors monitors = Monitors::one);
    // Stops the window manager, the server, then the bus, and puts back the
    // bus address the process had.
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::string& name() const { return name_; }
    const std::string& busAddress() const { return bus_->address(); }
    // The window manager's process; 0 without one.
    pid_t windowManager() const { return wm_.pid(); }

private:
    std::unique_ptr<PrivateBus> bus_;
    std::optional<std::string> previousBusAddress_;
    Subprocess server_;
    Subprocess wm_;
    std::string name_;
};

}  // namespace norvane::test
