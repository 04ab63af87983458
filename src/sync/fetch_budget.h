// What the push receiver may spend on fetches: a token bucket that holds up
// to `capacity` fetches and earns `perSecond` more each second. A steady
// stream of clips below that rate never waits; a flood spends the bucket and
// then no more than the rate. The clock can be replaced, so that a test
// decides when time passes.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

class FetchBudget {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // On the steady clock.
    FetchBudget(int capacity, int perSecond);
    FetchBudget(int capacity, int perSecond, Now now);

    // Takes one fetch; false when the bucket is empty.
    bool take();
    // Fetches that could be taken now.
    int available();
    // Replaces the clock; the bucket is full again.
    void setClock(Now now);

    const int capacity;
    const int perSecond;

private:
    // With `mutex` held: adds what the time since the last refill has earned.
    void refillLocked();

    std::mutex mutex;
    Now now;
    // Held in nanoseconds of earning time: one fetch costs 1 s / perSecond.
    std::chrono::nanoseconds credit;
    Clock::time_point refilled;
};
