// The shared queue vocabulary: the process-wide "fake main queue", the rule by
// which a service enters its own serial queue synchronously, the home of
// blocking work, the drain at exit, and DispatchTimer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/dispatch/dispatch.h"

// The one serial queue "fake main queue" of the process (not the GUI thread):
// notification deliveries, completions and delayed retries run on it.
dispatch_queue_t fakeMainQueue();

// Runs `block` on `queue` and returns when it has finished: directly when the
// current block already runs on that queue, otherwise through dispatch_sync.
// Either way an exception leaving the block stops at the queue's boundary.
void syncOnQueue(dispatch_queue_t queue, const dispatch_block_t& block);

// One-off background work on the global queue of background priority.
void runInBackground(dispatch_block_t block);

// Work that waits on the outside world (a network transfer, a plugin run)
// goes here and never onto the global queues, whose few threads it would hold
// up: the concurrent queue "blocking work" gives a block that finds all its
// threads busy a thread of its own.
void runBlocking(dispatch_block_t block);

// For the end of the process. Drops every pending timer firing and delayed
// block for good, then waits until the blocks already queued on the queues
// labelled `labels` have run, label after label (so work that a block queues
// on a later label is waited for too), at most `bound` in all. Other queues
// are not waited for. False when the bound ended the wait.
bool drainQueuesAtExit(const std::vector<std::string>& labels, std::chrono::milliseconds bound);

// A repeating or one-shot timer on a queue. A stopped timer is never restarted.
// No firing starts after stop() returns. A firing never touches the timer
// object once its callback has begun (a one-shot timer is idle by then), so
// the owner may destroy the timer while the callback runs, even from inside it.
class DispatchTimer {
public:
    DispatchTimer();
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    DispatchTimer& start(uint64_t delay_seconds, uint64_t interval_seconds, const std::function<void()>& callback,
                         bool repeat, dispatch_queue_t queue);
    // One firing; called only by the timer source.
    void fire();
    void stop();

    bool isRunning() const;
    bool hasCallback() const;
    bool hasSource() const;

private:
    friend class ManualTimerClock;
    // What firings share with the timer; a firing holds it while it runs.
    struct State;

    std::shared_ptr<State> state;
};

// A clock that is moved by hand, for tests of work that runs every few hours.
// While one exists, timers started from then on wait for it instead of the
// system's clock: advance() hands each firing that falls due to the timer's
// queue, as the real clock would. One clock at a time; timers started before
// it or after it is gone use the system's clock.
class ManualTimerClock {
public:
    ManualTimerClock();
    ~ManualTimerClock();
    ManualTimerClock(const ManualTimerClock&) = delete;
    ManualTimerClock& operator=(const ManualTimerClock&) = delete;

    // Moves the clock on by `by` (zero fires what is due now). A repeating
    // timer whose interval passed several times fires once for each.
    void advance(std::chrono::seconds by);
    // The timers started on this clock that are still running.
    size_t runningTimers();

private:
    struct Entry;
    friend class DispatchTimer;
    void add(const std::shared_ptr<DispatchTimer::State>& state, uint64_t run, uint64_t delaySeconds,
             uint64_t intervalSeconds, bool repeat, dispatch_queue_t queue);

    std::mutex mutex;
    uint64_t now = 0;
    std::vector<Entry> entries;
};
