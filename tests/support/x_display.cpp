#include "support/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace norvane::test {
namespace {

bool windowManagerRunning(Display* dpy) {
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                                 &data) == Success &&
              n == 1;
    if (data) XFree(data);
    return ok;
}

std::mutex connectionsMutex;
std::set<Display*> connections;
XErrorHandler previousHandler = nullptr;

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
    XChangeKeyboardControl(dpy, KBAutoRepeatMode, &control);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

}  // namespace

DisplayConnection::DisplayConnection() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = XSetErrorHandler(tolerateErrors); });
    std::lock_guard lock(connectionsMutex);
    connections.insert(display_);
}

DisplayConnection::~DisplayConnection() {
    if (display_ == nullptr) return;
    XCloseDisplay(display_);
    std::lock_guard lock(connectionsMutex);
    connections.erase(display_);
}

OtherClientGrab::OtherClientGrab(unsigned long keysym, unsigned int modifiers) : modifiers_(modifiers) {
    Display* d = connection_.get();
    if (d == nullptr) return;
    code_ = XKeysymToKeycode(d, keysym);
    XGrabKey(d, code_, modifiers_, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
}

OtherClientGrab::~OtherClientGrab() {
    Display* d = connection_.get();
    if (d == nullptr) return;
    XUngrabKey(d, code_, modifiers_, DefaultRootWindow(d));
    XSync(d, False);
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

XDisplay::XDisplay(bool window_manager) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    server_ = Subprocess(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    switchOffKeyRepeat(name_);
    if (!window_manager) return;

    wm_ = Subprocess({"openbox", "--sm-disable"});
    Display* dpy = XOpenDisplay(name_.c_str());
    if (!dpy) throw std::runtime_error("cannot open " + name_);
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
}

}  // namespace norvane::test
