// The shared queue vocabulary: the process-wide "fake main queue", the rule by
// which a service enters its own serial queue synchronously, and DispatchTimer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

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

// A repeating or one-shot timer on a queue. A stopped timer is never restarted.
class DispatchTimer {
public:
    DispatchTimer();
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    DispatchTimer& start(uint64_t delay_seconds, uint64_t interval_seconds,
                         const std::function<void()>& callback, bool repeat, dispatch_queue_t queue);
    // One firing; called only by the timer source.
    void fire();
    void stop();

    bool isRunning() const;
    bool hasCallback() const;
    bool hasSource() const;

private:
    // `running` is read once without the guard, as the first test of a firing.
    std::atomic<bool> running{false};
    uint64_t interval = 0;
    bool repeat = false;
    // Shared so that a firing that is running keeps its copy alive across stop().
    std::shared_ptr<std::function<void()>> callback;
    dispatch_source_t source = nullptr;
    dispatch_semaphore_t guard;
};
