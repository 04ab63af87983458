// Whether a window still exists, as work queued on another thread sees it.
// The window holds a WindowLife; a completion keeps a copy of its token and
// hands its window work over with runWhileAlive, which runs it on the GUI
// thread only while the window has not been destroyed. The flag is read and
// written on the GUI thread only; the token itself may travel anywhere.
#pragma once

#include <functional>
#include <memory>

class WindowLife {
public:
    WindowLife() : alive_(std::make_shared<bool>(true)) {}
    ~WindowLife() { *alive_ = false; }
    WindowLife(const WindowLife&) = delete;
    WindowLife& operator=(const WindowLife&) = delete;

    std::shared_ptr<const bool> token() const { return alive_; }

private:
    std::shared_ptr<bool> alive_;
};

// Runs `work` later on the GUI thread, unless the window of `alive` has gone by then.
void runWhileAlive(std::shared_ptr<const bool> alive, std::function<void()> work);
