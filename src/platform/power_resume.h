// Word of the end of a system sleep: logind's PrepareForSleep(false) signal on
// the system bus. The callback runs in the GLib main context that was the
// thread's default when the watch was made (at start-up, the GUI thread's).
#pragma once

#include <functional>
#include <memory>
#include <string>

class PowerResumeWatch {
public:
    // Watches the system bus; stays inactive when no system bus answers.
    explicit PowerResumeWatch(std::function<void()> onResume);
    // Watches the message bus at `busAddress` instead.
    PowerResumeWatch(const std::string& busAddress, std::function<void()> onResume);
    ~PowerResumeWatch();
    PowerResumeWatch(const PowerResumeWatch&) = delete;
    PowerResumeWatch& operator=(const PowerResumeWatch&) = delete;

    bool active() const;

private:
    struct Subscription;
    std::unique_ptr<Subscription> subscription;
};
