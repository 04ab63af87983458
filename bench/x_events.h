// X helpers of the benchmarks that time a hotkey: the first window mapped
// after a key press, seen on a connection of its own, and typed chords.
#pragma once

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace bench {

// Stamps the first MapNotify after `arm` of a window that is override-redirect
// (menus) or, with `overrideRedirect` false, managed (top-level windows).
class MapWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit MapWatch(bool overrideRedirect) : overrideRedirect_(overrideRedirect), display_(XOpenDisplay(nullptr)) {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~MapWatch() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    // Drops every event of earlier rounds before the next press is timed.
    void arm() {
        mapped_ = false;
        armed_ = false;
        arming_ = true;
        while (!armed_) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    bool mapped() const { return mapped_; }
    Clock::time_point when() const { return when_; }

private:
    void run() {
        while (!stop_) {
            if (arming_) {
                XSync(display_, False);
                while (XPending(display_) > 0) {
                    XEvent stale;
                    XNextEvent(display_, &stale);
                }
                arming_ = false;
                armed_ = true;
            }
            while (armed_ && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && (event.xmap.override_redirect != 0) == overrideRedirect_ && !mapped_) {
                    when_ = Clock::now();
                    mapped_ = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const bool overrideRedirect_;
    Display* display_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> mapped_{false};
    std::atomic<bool> arming_{false};
    std::atomic<bool> armed_{false};
    Clock::time_point when_;
};

// Presses the keys in order and releases them in reverse, through XTest.
inline void typeChord(Display* d, std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    XFlush(d);
}

}  // namespace bench
