/*
 * Supplies the process's queues, synchronous entry to a queue, the drain at exit, and timers whose
 * state is shared with their firings. Starting a timer opens a numbered run and arms either a
 * dispatch source or the manual clock. Both come back through State::fire, which checks the run
 * number under the state's lock and calls the callback outside it. Locks nest in one order: a
 * timer's state, then clockMutex, then the manual clock's own mutex.
 */
#include "core/queues.h"

#include <mutex>
#include <utility>

dispatch_queue_t fakeMainQueue() {
    static dispatch_once_t once;
    static dispatch_queue_t queue = nullptr;
    dispatch_once(&once, [] { queue = dispatch_queue_create("fake main queue", DISPATCH_QUEUE_SERIAL); });
    return queue;
}

void syncOnQueue(dispatch_queue_t queue, const dispatch_block_t& block) {
    // A block that used dispatch_sync on the serial queue it is running on would wait for itself
    // forever, so that case calls the block in place.
    if (dispatch_get_current_queue() == queue)
        dispatch_invoke_guarded(queue, block);
    else
        dispatch_sync(queue, block);
}

void runInBackground(dispatch_block_t block) {
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), std::move(block));
}

void runBlocking(dispatch_block_t block) {
    static dispatch_once_t once;
    static dispatch_queue_t queue = nullptr;
    dispatch_once(&once, [] { queue = dispatch_queue_create_unbounded("blocking work"); });
    dispatch_async(queue, std::move(block));
}

bool drainQueuesAtExit(const std::vector<std::string>& labels, std::chrono::milliseconds bound) {
    // This comes first so that no timer firing can queue more work behind the markers.
    dispatch_timers_shut_down();
    // One absolute deadline serves every wait below: with a bound of 500 ms and three labels, the
    // whole drain takes at most about 500 ms, not 1500.
    const dispatch_time_t deadline =
        dispatch_time(DISPATCH_TIME_NOW, std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count());
    bool drained = true;
    for (const std::string& label : labels) {
        if (!drained) break;
        std::vector<dispatch_queue_t> queues = dispatch_queues_labelled(label.c_str());
        dispatch_semaphore_t reached = dispatch_semaphore_create(0);
        size_t markers = 0;
        for (dispatch_queue_t q : queues) {
            if (q == dispatch_get_current_queue()) continue;  // its marker could never run
            // Each marker owns a reference, because after a timeout this function returns while
            // markers may still be queued, and they must find a live semaphore to signal.
            dispatch_retain(reached);
            dispatch_async(q, [reached] {
                dispatch_semaphore_signal(reached);
                dispatch_release(reached);
            });
            ++markers;
        }
        // One signal is awaited per marker, in whatever order the queues get there; the first
        // timeout ends this loop and skips the remaining labels.
        for (size_t i = 0; i < markers && drained; ++i) drained = dispatch_semaphore_wait(reached, deadline) == 0;
        dispatch_release(reached);
        for (dispatch_queue_t q : queues) dispatch_release(q);
    }
    return drained;
}

struct DispatchTimer::State {
    std::mutex mutex;
    bool running = false;
    bool repeat = false;
    uint64_t interval = 0;
    uint64_t run = 0;  // bumped by every start and stop; a firing of an earlier run is dropped
    // Shared so that a firing that is running keeps its copy alive across stop().
    std::shared_ptr<std::function<void()>> callback;
    dispatch_source_t source = nullptr;

    // Ends the current run under the lock; the caller cancels and releases the source.
    dispatch_source_t end(std::shared_ptr<std::function<void()>>& old) {
        // An idle state keeps its run number, since ending the previous run has already raised it;
        // a second stop therefore changes nothing.
        if (!running) return nullptr;
        running = false;
        // Example: the first start is run 0 and its stop makes this 1, so the next start is run 1
        // and a late firing that carries 0 is dropped.
        ++run;
        // The callback is handed out rather than destroyed here, because destroying its captures
        // may run code that uses this timer and would need the lock held now.
        old = std::move(callback);
        return std::exchange(source, nullptr);
    }

    static void fire(const std::shared_ptr<State>& self, uint64_t run);
};

namespace {

// The clock that timers started now wait for; null for the system's clock.
std::mutex clockMutex;
ManualTimerClock* manualClock = nullptr;

// Null is accepted: an idle timer and one waiting on the manual clock have no source.
void cancelAndRelease(dispatch_source_t source) {
    if (!source) return;
    dispatch_source_cancel(source);
    dispatch_release(source);
}
}  // namespace

// The callback runs after the lock is released, so it may call start, stop or isRunning on its own
// timer; the local copy keeps it alive if it does.
void DispatchTimer::State::fire(const std::shared_ptr<State>& self, uint64_t firing_run) {
    std::shared_ptr<std::function<void()>> cb, old;
    dispatch_source_t ended = nullptr;
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        if (!self->running || self->run != firing_run) return;
        cb = self->callback;
        // A one-shot run ends before its callback, so a start made inside the callback opens a new
        // run that nothing here cancels afterwards.
        if (!self->repeat) ended = self->end(old);
    }
    cancelAndRelease(ended);
    if (cb && *cb) (*cb)();
}

DispatchTimer::DispatchTimer() : state(std::make_shared<State>()) {}

DispatchTimer::~DispatchTimer() { stop(); }

DispatchTimer& DispatchTimer::start(uint64_t delay_seconds, uint64_t interval_seconds, const std::function<void()>& cb,
                                    bool repeat_timer, dispatch_queue_t queue) {
    stop();  // a running timer is re-armed from scratch
    // Taken only after stop(), which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->repeat = repeat_timer;
    state->interval = interval_seconds;
    state->running = true;
    state->callback = std::make_shared<std::function<void()>>(cb);
    {
        // Held until add() returns, so the manual clock's destructor, which needs this lock,
        // cannot finish between the check and the use.
        std::lock_guard<std::mutex> clockLock(clockMutex);
        if (manualClock != nullptr) {
            manualClock->add(state, state->run, delay_seconds, interval_seconds, repeat_timer, queue);
            return *this;
        }
    }
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
    state->source = source;
    // One-shot timers get the interval too, but State::fire cancels them at their first firing. A
    // delay of 5 and an interval of 60 fire at 5, 65 and 125 seconds.
    dispatch_source_set_timer(source,
                              dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay_seconds * NSEC_PER_SEC)),
                              interval_seconds * NSEC_PER_SEC, 0);
    // The source holds the state only weakly: a destroyed timer leaves nothing to fire.
    dispatch_source_set_event_handler(source, [weak = std::weak_ptr<State>(state), run = state->run] {
        if (auto self = weak.lock()) State::fire(self, run);
    });
    // A dispatch source is created suspended, so nothing fires before its timer and handler are
    // set.
    dispatch_resume(source);
    return *this;
}

void DispatchTimer::fire() {
    std::shared_ptr<State> self = state;  // the callback may destroy this object
    uint64_t run;
    {
        // Only the number is read here; State::fire locks again and drops the firing if the timer
        // was stopped or restarted in between.
        std::lock_guard<std::mutex> lock(self->mutex);
        run = self->run;
    }
    State::fire(self, run);
}

// Does not wait for a callback that is already running. The old callback is destroyed on return,
// after the lock is gone.
void DispatchTimer::stop() {
    std::shared_ptr<std::function<void()>> old;
    dispatch_source_t ended;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        ended = state->end(old);
    }
    cancelAndRelease(ended);
}

bool DispatchTimer::isRunning() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->running;
}

bool DispatchTimer::hasCallback() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->callback != nullptr;
}

// False for a timer running on the manual clock, so this cannot stand in for isRunning().
bool DispatchTimer::hasSource() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->source != nullptr;
}

// One started run of a timer; `due` is absolute, in seconds of the clock's `now`. The weak pointer
// lets a timer be destroyed while its entry remains.
struct ManualTimerClock::Entry {
    std::weak_ptr<DispatchTimer::State> state;
    uint64_t run;
    uint64_t due;
    uint64_t interval;
    bool repeat;
    dispatch_queue_t queue;
};

ManualTimerClock::ManualTimerClock() {
    std::lock_guard<std::mutex> lock(clockMutex);
    manualClock = this;
}

ManualTimerClock::~ManualTimerClock() {
    std::lock_guard<std::mutex> lock(clockMutex);
    // A clock created later may have taken the place already and must stay installed.
    if (manualClock == this) manualClock = nullptr;
}

void ManualTimerClock::add(const std::shared_ptr<DispatchTimer::State>& state, uint64_t run, uint64_t delaySeconds,
                           uint64_t intervalSeconds, bool repeat, dispatch_queue_t queue) {
    std::lock_guard<std::mutex> lock(mutex);
    // Stopping a timer does not remove its entry; the run number makes its later firings harmless.
    entries.push_back({state, run, now + delaySeconds, intervalSeconds, repeat, queue});
}

void ManualTimerClock::advance(std::chrono::seconds by) {
    std::vector<std::pair<Entry, uint64_t>> due;  // an entry and how often it fires
    {
        std::lock_guard<std::mutex> lock(mutex);
        now += static_cast<uint64_t>(by.count());
        for (auto it = entries.begin(); it != entries.end();) {
            uint64_t firings = 0;
            // Example: due at 5 with interval 10, moved to 30, counts the firings of 5, 15 and 25
            // and leaves `due` at 35. A repeating entry with interval 0 would never get past
            // `now`, so it fires once and is erased.
            while (it->due <= now) {
                ++firings;
                if (!it->repeat || it->interval == 0) break;
                it->due += it->interval;
            }
            if (firings > 0) due.emplace_back(*it, firings);
            if (firings > 0 && (!it->repeat || it->interval == 0))
                it = entries.erase(it);
            else
                ++it;
        }
    }
    // Firings are queued entry by entry, not by due time: all those of one timer precede those of
    // the next entry.
    for (const auto& [entry, firings] : due)
        for (uint64_t i = 0; i < firings; ++i)
            dispatch_async(entry.queue, [weak = entry.state, run = entry.run] {
                // The run is checked when the block executes, so a callback that stops its timer
                // in the first of three queued firings suppresses the other two.
                if (auto self = weak.lock()) DispatchTimer::State::fire(self, run);
            });
}

size_t ManualTimerClock::runningTimers() {
    // A timer's own lock is taken before the clock's when it starts, so the
    // entries are looked at outside the clock's lock.
    std::vector<Entry> copies;
    {
        std::lock_guard<std::mutex> lock(mutex);
        copies = entries;
    }
    size_t running = 0;
    for (const Entry& entry : copies) {
        const auto state = entry.state.lock();
        if (!state) continue;
        std::lock_guard<std::mutex> stateLock(state->mutex);
        // Comparing runs keeps a restarted timer from being counted again through its older entry.
        if (state->running && state->run == entry.run) ++running;
    }
    return running;
}
