// An owner of the clipboard whose content cannot be read, as a program that
// refuses a conversion or whose transfer times out: it takes CLIPBOARD, lists
// text among its targets (TARGETS), and refuses every other conversion.
// Given a text, it refuses only the first request for text and hands that
// text over as UTF8_STRING from then on, as a transfer that fails once.
// Ends on SIGTERM, when another program takes the clipboard, or when the
// display goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

volatile std::sig_atomic_t stopping = 0;

}  // namespace

int main(int argc, char** argv) {
    const char* later = argc > 1 ? argv[1] : nullptr;
    int textRequests = 0;
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fputs("refusing_owner: no display\n", stderr);
        return 1;
    }
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom offered[] = {targets, XInternAtom(d, "UTF8_STRING", False), XA_STRING, XInternAtom(d, "TEXT", False),
                            XInternAtom(d, "text/plain;charset=utf-8", False)};
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != window) {
        std::fputs("refusing_owner: could not take the clipboard\n", stderr);
        return 1;
    }
    XFlush(d);
    while (stopping == 0) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == SelectionClear) stopping = 1;
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XSelectionEvent notify{};
            notify.type = SelectionNotify;
            notify.display = d;
            notify.requestor = request.requestor;
            notify.selection = request.selection;
            notify.target = request.target;
            notify.time = request.time;
            notify.property = None;
            const Atom utf8 = offered[1];
            if (request.selection == clipboard && request.target != targets && ++textRequests > 1 && later != nullptr &&
                request.target == utf8) {
                const Atom property = request.property != None ? request.property : request.target;
                XChangeProperty(d, request.requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(later), static_cast<int>(std::strlen(later)));
                notify.property = property;
            } else if (request.selection == clipboard && request.target == targets) {
                const Atom property = request.property != None ? request.property : request.target;
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered),
                                static_cast<int>(sizeof offered / sizeof offered[0]));
                notify.property = property;
            }
            XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
        }
        XFlush(d);
        pollfd watched{ConnectionNumber(d), POLLIN, 0};
        if (::poll(&watched, 1, 20) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0) break;
    }
    XCloseDisplay(d);
    return 0;
}
