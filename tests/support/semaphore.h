// A dispatch semaphore that is released when the test is done with it.
#pragma once

#include "compat/dispatch/dispatch.h"

namespace norvane::test {

class Semaphore {
public:
    explicit Semaphore(long value = 0) : s_(dispatch_semaphore_create(value)) {}
    ~Semaphore() { dispatch_release(s_); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    operator dispatch_semaphore_t() const { return s_; }
    void signal() { dispatch_semaphore_signal(s_); }
    // True when taken within `seconds`.
    bool wait(uint64_t seconds = 10) {
        return dispatch_semaphore_wait(
                   s_, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC))) == 0;
    }

private:
    dispatch_semaphore_t s_;
};

}  // namespace norvane::test
