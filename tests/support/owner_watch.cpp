/*
 * Records the successive owners of an X selection on a thread with its own display connection. The
 * constructor waits on a promise until that thread has asked the server for notices or has failed.
 * From then on the thread appends to owners_ under lock_, and owners() copies the list under the
 * same lock. The destructor writes to a pipe the thread polls beside its connection, and joins it
 * before closing the pipe.
 */
#include "support/owner_watch.h"

#include <poll.h>
#include <unistd.h>

#include <future>

// Last: Xlib defines macros that other headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace norvane::test {

OwnerWatch::OwnerWatch(const std::string& selection) : selection_(selection) {
    if (::pipe(stop_) != 0) return;
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
        Display* display = XOpenDisplay(nullptr);
        int events = 0, errors = 0;
        if (display == nullptr || !XFixesQueryExtension(display, &events, &errors)) {
            if (display != nullptr) XCloseDisplay(display);
            started.set_value(false);
            return;
        }
        const Atom atom = XInternAtom(display, selection_.c_str(), False);
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), atom,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        // The round trip ensures the server has the request before the constructor returns;
        // otherwise a change made right afterwards could go unrecorded.
        XSync(display, False);
        started.set_value(true);
        for (;;) {
            // Events Xlib has already read into its queue no longer make the socket readable, so
            // the queue is emptied before each poll.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != events + XFixesSelectionNotify) continue;
                const auto* notice = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
                std::lock_guard<std::mutex> guard(lock_);
                owners_.push_back(notice->subtype == XFixesSetSelectionOwnerNotify ? notice->owner : 0);
            }
            pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(watched, 2, 1000) < 0) break;
            if (watched[1].revents != 0 || (watched[0].revents & (POLLHUP | POLLERR)) != 0) break;
        }
        XCloseDisplay(display);
    });
    watching_ = ready.get();
}

OwnerWatch::~OwnerWatch() {
    if (stop_[1] >= 0 && ::write(stop_[1], "x", 1) < 0) {
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : stop_)
        if (fd >= 0) ::close(fd);
}

std::vector<unsigned long> OwnerWatch::owners() const {
    std::lock_guard<std::mutex> guard(lock_);
    return owners_;
}

}  // namespace norvane::test
