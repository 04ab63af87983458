// Two windows of one program taking CLIPBOARD in turn, as two clipboard
// tools fighting over it: COUNT changes of owner spread over SECONDS, each
// window handing over its own text ("burst A" or "burst B") to whoever asks
// meanwhile. Prints the number of changes made and ends, leaving the
// clipboard with no owner.
//   clipboard_burst COUNT SECONDS
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/selection_answer.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: clipboard_burst COUNT SECONDS\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const double seconds = std::strtod(argv[2], nullptr);
    // Xlib's default handler ends the process on an error. A requestor may close its window before
    // it is answered, and that must not stop the burst.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fputs("clipboard_burst: no display\n", stderr);
        return 1;
    }
    // The windows are never mapped; they exist to own the selection.
    const Window windows[2] = {XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0),
                               XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)};
    const char* const texts[2] = {"burst A", "burst B"};
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);

    // Answers what has arrived and returns without blocking when the queue is empty.
    const auto serve = [&] {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            // Older clients may send no property; the target's name then serves as the property.
            Atom property = request.property != None ? request.property : request.target;
            // Chosen by the window the request was sent to, so a request from before the latest
            // change still gets the former owner's text.
            const int which = request.owner == windows[1] ? 1 : 0;
            if (request.target == targets) {
                const Atom offered[] = {targets, utf8};
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
            } else if (request.target == utf8) {
                const std::string text = texts[which];
                XChangeProperty(d, request.requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            } else {
                // None tells the requestor that this target is refused.
                property = None;
            }
            answerSelectionRequest(d, request, property);
        }
    };

    const auto start = std::chrono::steady_clock::now();
    // A COUNT of 0 makes this value meaningless, but the loop that uses it then does not run.
    const auto step = std::chrono::duration<double>(seconds / static_cast<double>(count));
    long made = 0;
    for (; made < count; ++made) {
        XSetSelectionOwner(d, clipboard, windows[made % 2], CurrentTime);
        XFlush(d);
        serve();
        // Waits for a point counted from the start, so delays do not add up: with 10 changes in 2
        // seconds the third wait ends at 0.6 s. Requests arriving meanwhile are answered after the
        // next change.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  step * static_cast<double>(made + 1)));
    }
    // Answers requests that came in during the last wait.
    serve();
    std::printf("%ld\n", made);
    XSetSelectionOwner(d, clipboard, None, CurrentTime);
    XCloseDisplay(d);
    return 0;
}
