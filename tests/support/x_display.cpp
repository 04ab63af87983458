/*
 * Brings up a private X server for a test process and gives tests small Xlib helpers to look at
 * what its screen shows. The XDisplay constructor starts the session bus first, then the server,
 * then openbox if asked for, exporting the bus address and DISPLAY as each becomes known, so later
 * children inherit them. Helpers that open the default display, such as DisplayConnection, rely on
 * that DISPLAY. Each open DisplayConnection is entered in a shared, locked set that the
 * process-wide X error handler consults to decide whether an error is tolerated. Destruction goes
 * the other way: window manager, server, bus.
 */
#include "support/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/temp_home.h"

extern char** environ;

namespace norvane::test {
namespace {

bool windowManagerRunning(Display* dpy) {
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // A missing property still returns Success, only with no items, so the count of one is what
    // shows that a manager has announced itself.
    bool ok = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                                 &data) == Success &&
              n == 1;
    if (data) XFree(data);
    return ok;
}

// The error handler runs on whichever thread is in the Xlib call, so lookups in the set are locked
// as well as changes to it.
std::mutex connectionsMutex;
std::set<Display*> connections;
XErrorHandler previousHandler = nullptr;

// The lock covers only the lookup and is released before the previous handler is called, because
// Xlib's default handler ends the process. Xlib ignores the returned value.
int tolerateErrors(Display* display, XErrorEvent* error) {
    {
        std::lock_guard lock(connectionsMutex);
        if (connections.count(display) != 0) return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

// Typed keys are a press and a release sent one after the other; on a busy
// machine the sender can be held between the two for longer than the repeat
// delay, and the server would then repeat the key into the typed text.
void switchOffKeyRepeat(const std::string& name) {
    Display* dpy = XOpenDisplay(name.c_str());
    if (!dpy) throw std::runtime_error("cannot open " + name);
    XKeyboardControl control{};
    control.auto_repeat_mode = AutoRepeatModeOff;
    // No key is named in the mask, so the mode changes for the whole keyboard. It belongs to the
    // server and not to this connection, and so outlasts the close below.
    XChangeKeyboardControl(dpy, KBAutoRepeatMode, &control);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// The display number a server started with -displayfd writes once it takes
// connections; empty when none came within the bound.
std::string displayNumberFrom(int fd) {
    // Reads byte by byte up to the newline, so "7\n" gives "7". The 15 s bound applies to each
    // byte. A server that exits early closes the pipe, read() then returns 0 and the loop ends
    // without waiting out the bound.
    std::string number;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 15000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') number += c;
    return number;
}

// One screen of 2560x800 on the dummy driver, its first output showing a
// 1280x800 mode; no input devices.
constexpr const char* kTwoMonitorConfig = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Monitor"
    Identifier "Monitor0"
    HorizSync 28.0-80.0
    VertRefresh 48.0-75.0
    Modeline "1280x800" 83.46 1280 1344 1480 1680 800 801 804 828 -HSync +Vsync
EndSection
Section "Device"
    Identifier "Card0"
    Driver "dummy"
    VideoRam 32768
EndSection
Section "Screen"
    Identifier "Screen0"
    Device "Card0"
    Monitor "Monitor0"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1280x800"
        Virtual 2560 800
    EndSubSection
EndSection
Section "ServerLayout"
    Identifier "Layout0"
    Screen "Screen0"
EndSection
)";

// Xorg's config file, its (empty) config folder and its log, in a folder of
// their own under the test's HOME.
struct XorgFiles {
    std::filesystem::path config, configFolder, log;
};
XorgFiles writeXorgFiles() {
    const TempHome* home = TempHome::current();
    if (home == nullptr) throw std::runtime_error("no test HOME for the X server's files");
    // mkdtemp replaces the six X's in place, so from here on the string holds the real folder
    // name.
    std::string pattern = (home->root() / "xorg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the X server");
    const std::filesystem::path folder = pattern;
    XorgFiles files{folder / "xorg.conf", folder / "xorg.conf.d", folder / "xorg.log"};
    std::filesystem::create_directories(files.configFolder);
    // The temporary stream closes at the end of the statement, so the config is written out before
    // the server is started with it.
    std::ofstream(files.config) << kTwoMonitorConfig;
    return files;
}

// Puts the second output to the right of the first; throws when the server
// does not then show both.
void setUpSecondMonitor() {
    // xrandr finds the server through DISPLAY, which must already name it. The mode is added to
    // DUMMY1 first because an output can only be set to a mode on its own list.
    if (runCommand({"xrandr", "--addmode", "DUMMY1", "1280x800"}).exit_code != 0 ||
        runCommand({"xrandr", "--output", "DUMMY1", "--mode", "1280x800", "--right-of", "DUMMY0"}).exit_code != 0)
        throw std::runtime_error("xrandr could not set up the second monitor");
    // The dummy driver reports the new output connected only once the outputs
    // are probed again; GTK reads them as they stand, without a probe.
    runCommand({"xrandr"});
    const std::string current = runCommand({"xrandr", "--current"}).out;
    // Geometry reads as width x height + x + y: the first monitor covers x from 0 to 1279, so the
    // second has to start at +1280.
    if (current.find("DUMMY0 connected primary 1280x800+0+0") == std::string::npos ||
        current.find("DUMMY1 connected 1280x800+1280+0") == std::string::npos)
        throw std::runtime_error("the two monitors are not there: " + current);
}

}  // namespace

DisplayConnection::DisplayConnection() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    // The handler is global to the process and must be installed once. A second installation would
    // get tolerateErrors back as its own previous handler, and a foreign error would then recurse
    // without end.
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = XSetErrorHandler(tolerateErrors); });
    std::lock_guard lock(connectionsMutex);
    connections.insert(display_);
}

DisplayConnection::~DisplayConnection() {
    if (display_ == nullptr) return;
    // Closing still exchanges data with the server and can deliver late errors, so the connection
    // stays in the set until the close is done. Afterwards the pointer serves only as a key.
    XCloseDisplay(display_);
    std::lock_guard lock(connectionsMutex);
    connections.erase(display_);
}

OtherClientGrab::OtherClientGrab(unsigned long keysym, unsigned int modifiers) : modifiers_(modifiers) {
    Display* d = connection_.get();
    if (d == nullptr) return;
    code_ = XKeysymToKeycode(d, keysym);
    XGrabKey(d, code_, modifiers_, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    // Waits until the server has handled the grab, so it is settled before the test sends its
    // first key.
    XSync(d, False);
}

// The connection is a member and closes only after this body, so the ungrab still has it to travel
// on.
OtherClientGrab::~OtherClientGrab() {
    Display* d = connection_.get();
    if (d == nullptr) return;
    XUngrabKey(d, code_, modifiers_, DefaultRootWindow(d));
    XSync(d, False);
}

ActivationRequests::ActivationRequests() {
    Display* d = connection_.get();
    if (d == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // This window is never mapped. It exists so that serverTime() has a property of its own to
    // change and an event to wait for.
    clock_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                           &attributes);
    // Clients send these messages to the root window for holders of the SubstructureNotify or
    // SubstructureRedirect mask. Only one client may hold the redirect mask, and that is the
    // window manager, so this one listens with the notify mask.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
}

std::vector<ActivationRequest> ActivationRequests::heard(const std::string& title) {
    std::vector<ActivationRequest> found;
    Display* d = connection_.get();
    if (d == nullptr) return found;
    const Atom activate = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    // Everything the server sent before its answer is read with it.
    XSync(d, False);
    XEvent event;
    // Takes every queued client message, including those for other titles, so a later call returns
    // only requests that came after this one. Events of other types stay in the queue.
    while (XCheckTypedEvent(d, ClientMessage, &event)) {
        if (event.xclient.message_type != activate) continue;
        ActivationRequest request{event.xclient.window, windowTitle(d, event.xclient.window), event.xclient.data.l[0],
                                  static_cast<unsigned long>(event.xclient.data.l[1])};
        if (request.title == title) found.push_back(request);
    }
    return found;
}

unsigned long ActivationRequests::serverTime() {
    Display* d = connection_.get();
    if (d == nullptr || clock_ == 0) return 0;
    const Atom property = XInternAtom(d, "_TEST_SERVER_TIME", False);
    // Appending zero bytes leaves the property's content as it is, yet the server still sends a
    // PropertyNotify stamped with its current time.
    XChangeProperty(d, clock_, property, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XSync(d, False);
    // Other events stay queued for heard().
    XEvent event;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (XCheckTypedWindowEvent(d, clock_, PropertyNotify, &event)) return event.xproperty.time;
        // Sleeps until the connection has data or 100 ms pass, so the deadline is checked
        // regularly even when the server stays silent. After 30 s the result is 0, as it is
        // without a connection.
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 100);
    }
    return 0;
}

std::string firstCutBuffer(Display* d) {
    int size = 0;
    char* bytes = XFetchBytes(d, &size);
    std::string text = bytes != nullptr ? std::string(bytes, static_cast<size_t>(size)) : std::string();
    if (bytes != nullptr) XFree(bytes);
    return text;
}

// The length limit counts 32-bit units, so 256 reads at most 1024 bytes of title. On a
// DisplayConnection, a window that is gone makes the call fail and the title stays empty.
std::string windowTitle(Display* d, unsigned long w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
        data != nullptr)
        title.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return title;
}

std::vector<unsigned long> managedWindows(Display* d) {
    std::vector<unsigned long> out;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands out 32-bit property items as an array of longs, also where a long has 64
        // bits, so the cast to Window matches the memory.
        const auto* windows = reinterpret_cast<Window*>(data);
        out.assign(windows, windows + n);
    }
    if (data) XFree(data);
    return out;
}

bool managedByWindowManager(unsigned long window) {
    const DisplayConnection connection;
    if (!connection) return false;
    const std::vector<unsigned long> windows = managedWindows(connection.get());
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

XDisplay::XDisplay(bool window_manager, Monitors monitors) : bus_(std::make_unique<PrivateBus>()) {
    if (!bus_->available()) throw std::runtime_error("the display's session bus (dbus-daemon) did not start");
    // An unset optional records that the variable did not exist, so the destructor removes it
    // again and does not leave an empty value.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previousBusAddress_ = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    // The server inherits the write end and is told its number. The read end is closed on exec,
    // and this process closes its own copy of the write end after the start, so that the server's
    // exit shows up as end of file.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    if (monitors == Monitors::one) {
        // Without -noreset the server would reset when its last client leaves. That happens early
        // here: switchOffKeyRepeat() opens and closes a connection, and its setting would be lost.
        server_ = Subprocess({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                              "tcp", "-noreset"});
    } else {
        const XorgFiles files = writeXorgFiles();
        // A seat other than seat0 keeps the server off the consoles: run as
        // root it would otherwise take a virtual terminal and switch to it.
        server_ =
            Subprocess({"/usr/lib/xorg/Xorg", "-displayfd", std::to_string(fds[1]), "-config", files.config.string(),
                        "-configdir", files.configFolder.string(), "-logfile", files.log.string(), "-seat", "seat-test",
                        "-keeptty", "-novtswitch", "-nolisten", "tcp", "-noreset"});
    }
    ::close(fds[1]);
    const std::string number = displayNumberFrom(fds[0]);
    ::close(fds[0]);
    if (number.empty())
        throw std::runtime_error(monitors == Monitors::one ? "Xvfb did not start" : "Xorg did not start");
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Has to follow the setting of DISPLAY, since the xrandr commands name no display themselves.
    if (monitors == Monitors::twoSideBySide) setUpSecondMonitor();
    switchOffKeyRepeat(name_);
    if (!window_manager) return;

    wm_ = Subprocess({"openbox", "--sm-disable"});
    Display* dpy = XOpenDisplay(name_.c_str());
    if (!dpy) throw std::runtime_error("cannot open " + name_);
    // Waits for openbox to announce itself, so that windows the test opens next meet a running
    // manager. If its process ends, the wait stops without using up the 15 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!windowManagerRunning(dpy)) {
        if (std::chrono::steady_clock::now() > deadline || !wm_.running()) {
            XCloseDisplay(dpy);
            throw std::runtime_error("openbox did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(dpy);
}

XDisplay::~XDisplay() {
    wm_.stop();
    server_.stop();
    // GLib ends a process whose session bus connection the bus closes; this
    // process may hold one (a file dialog's settings open it), and it is to
    // end by itself.
    if (GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // g_bus_get_sync returns the process's shared connection, or opens one if there was none,
        // so this must run while the bus is still up. The flag stays on the shared object after
        // this reference is dropped.
        g_dbus_connection_set_exit_on_close(own, FALSE);
        g_object_unref(own);
    }
    bus_.reset();
    if (previousBusAddress_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previousBusAddress_->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace norvane::test
