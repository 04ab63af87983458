#include "compat/dispatch/dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct dispatch_queue_attr_s {};
struct dispatch_source_type_s {};

namespace {
const dispatch_queue_attr_s kConcurrentAttr{};
const dispatch_source_type_s kTimerType{};

thread_local dispatch_queue_t t_current_queue = nullptr;

uint64_t nowNanos() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The queue boundary: an exception that leaves a block is reported as one line
// naming the queue and goes no further.
void runGuarded(dispatch_queue_t queue, const dispatch_block_t& block) {
    try {
        block();
    } catch (const std::exception& e) {
        std::string what = e.what();
        std::replace(what.begin(), what.end(), '\n', ' ');
        std::printf("exception on queue \"%s\": %s\n", dispatch_queue_get_label(queue), what.c_str());
        std::fflush(stdout);
    } catch (...) {
        std::printf("exception on queue \"%s\": not a std::exception\n", dispatch_queue_get_label(queue));
        std::fflush(stdout);
    }
}

// Set by dispatch_timers_shut_down: from then on no timer handler starts.
std::atomic<bool> g_timers_shut{false};

// Every queue but the global ones, for dispatch_queues_labelled. Never
// destroyed, so that workers ending after exit has begun may still use it.
std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<dispatch_queue_t>& registry() {
    static auto* r = new std::set<dispatch_queue_t>;
    return *r;
}

// Sets the current queue for the time a block runs and restores the outer one.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(dispatch_queue_t q) : saved_(t_current_queue) { t_current_queue = q; }
    ~CurrentQueueScope() { t_current_queue = saved_; }

private:
    dispatch_queue_t saved_;
};
}  // namespace

const dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT = &kConcurrentAttr;
const dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER = &kTimerType;

// A queue is a FIFO of blocks served by worker threads: exactly one for a
// serial queue (so blocks run one at a time, in order), several for a
// concurrent one. Workers start on first use; a queued block that finds no
// idle worker starts one while the width allows. Every queued block holds a
// reference to its queue; when the last reference goes, the workers end and
// the last of them frees the queue. Workers of a queue with an idle limit end
// after that long without work.
struct dispatch_queue_s {
    dispatch_queue_s(std::string l, unsigned max, bool global, std::chrono::seconds idle_for = std::chrono::seconds(0))
        : label(std::move(l)), max_workers(max), immortal(global), idle_limit(idle_for) {
        if (immortal) return;
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().insert(this);
    }

    ~dispatch_queue_s() {
        if (immortal) return;
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().erase(this);
    }

    void retain() {
        if (!immortal) refs.fetch_add(1);
    }

    // A reference, unless the last one has already gone.
    bool retainIfAlive() {
        if (immortal) return true;
        long r = refs.load();
        while (r > 0)
            if (refs.compare_exchange_weak(r, r + 1)) return true;
        return false;
    }

    void release() {
        if (immortal || refs.fetch_sub(1) != 1) return;
        std::unique_lock<std::mutex> lock(mutex);
        released = true;
        if (workers > 0) {
            cv.notify_all();
            return;
        }
        lock.unlock();
        delete this;
    }

    void push(dispatch_block_t block) {
        retain();
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(std::move(block));
        if (items.size() <= idle) {
            cv.notify_one();
        } else if (workers < max_workers) {
            ++workers;
            std::thread([this] { work(); }).detach();
        }
    }

    void work() {
        CurrentQueueScope scope(this);
        std::unique_lock<std::mutex> lock(mutex);
        const auto ready = [this] { return released || !items.empty(); };
        for (;;) {
            ++idle;
            bool woken = true;
            if (idle_limit.count() > 0)
                woken = cv.wait_for(lock, idle_limit, ready);
            else
                cv.wait(lock, ready);
            --idle;
            if (released) break;  // nothing is queued: each queued block holds a reference
            if (!woken) break;    // idle too long
            dispatch_block_t block = std::move(items.front());
            items.pop_front();
            lock.unlock();
            runGuarded(this, block);
            block = nullptr;  // release what the block captured before waiting again
            release();
            lock.lock();
        }
        const bool free_queue = --workers == 0 && released;
        lock.unlock();
        if (free_queue) delete this;
    }

    const std::string label;
    const unsigned max_workers;
    const bool immortal;                    // the global queues ignore retain and release
    const std::chrono::seconds idle_limit;  // 0: workers wait for work forever
    std::atomic<long> refs{1};
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<dispatch_block_t> items;
    unsigned workers = 0;
    unsigned idle = 0;
    bool released = false;
};

namespace {
unsigned poolSize() { return std::max(2u, std::thread::hardware_concurrency()); }

dispatch_queue_t globalQueue(const char* label) { return new dispatch_queue_s(label, poolSize(), true); }
}  // namespace

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    return new dispatch_queue_s(label ? label : "", attr == DISPATCH_QUEUE_CONCURRENT ? poolSize() : 1, false);
}

dispatch_queue_t dispatch_queue_create_unbounded(const char* label) {
    return new dispatch_queue_s(label ? label : "", ~0u, false, std::chrono::seconds(30));
}

std::vector<dispatch_queue_t> dispatch_queues_labelled(const char* label) {
    std::vector<dispatch_queue_t> found;
    if (!label) return found;
    std::lock_guard<std::mutex> lock(registryMutex());
    for (dispatch_queue_t q : registry())
        if (q->label == label && q->retainIfAlive()) found.push_back(q);
    return found;
}

void dispatch_retain(dispatch_queue_t queue) {
    if (queue) queue->retain();
}

void dispatch_release(dispatch_queue_t queue) {
    if (queue) queue->release();
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    if (!queue) queue = t_current_queue;
    return queue ? queue->label.c_str() : "";
}

dispatch_queue_t dispatch_get_current_queue() { return t_current_queue; }

void dispatch_invoke_guarded(dispatch_queue_t queue, const dispatch_block_t& block) {
    if (block) runGuarded(queue, block);
}

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long) {
    static dispatch_queue_t high = globalQueue("com.apple.root.high-priority");
    static dispatch_queue_t normal = globalQueue("com.apple.root.default-priority");
    static dispatch_queue_t low = globalQueue("com.apple.root.low-priority");
    static dispatch_queue_t background = globalQueue("com.apple.root.background-priority");
    if (priority >= DISPATCH_QUEUE_PRIORITY_HIGH) return high;
    if (priority == DISPATCH_QUEUE_PRIORITY_BACKGROUND) return background;
    if (priority <= DISPATCH_QUEUE_PRIORITY_LOW) return low;
    return normal;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
    if (queue && block) queue->push(std::move(block));
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    dispatch_async(queue, [context, work] { work(context); });
}

void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block) {
    if (!queue || !block) return;
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto waiter = std::make_shared<Waiter>();
    queue->push([waiter, queue, &block] {
        runGuarded(queue, block);
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->done = true;
        waiter->cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->done; });
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta_ns) {
    if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
    uint64_t base = when == DISPATCH_TIME_NOW ? nowNanos() : when;
    if (delta_ns < 0) {
        uint64_t d = static_cast<uint64_t>(-(delta_ns + 1)) + 1;
        return base > d ? base - d : 1;
    }
    uint64_t d = static_cast<uint64_t>(delta_ns);
    return base > DISPATCH_TIME_FOREVER - 1 - d ? DISPATCH_TIME_FOREVER - 1 : base + d;
}

void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block) {
    std::call_once(*predicate, [&] { block(); });
}

// ---- semaphores ------------------------------------------------------------

struct dispatch_semaphore_s {
    explicit dispatch_semaphore_s(long v) : value(v) {}
    std::atomic<long> refs{1};
    std::mutex mutex;
    std::condition_variable cv;
    long value;
};

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    if (value < 0) return nullptr;
    return new dispatch_semaphore_s(value);
}

long dispatch_semaphore_wait(dispatch_semaphore_t sema, dispatch_time_t timeout) {
    std::unique_lock<std::mutex> lock(sema->mutex);
    auto ready = [sema] { return sema->value > 0; };
    if (timeout == DISPATCH_TIME_FOREVER) {
        sema->cv.wait(lock, ready);
    } else {
        uint64_t deadline = timeout == DISPATCH_TIME_NOW ? nowNanos() : timeout;
        auto tp = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
        if (!sema->cv.wait_until(lock, tp, ready)) return 1;
    }
    --sema->value;
    return 0;
}

long dispatch_semaphore_signal(dispatch_semaphore_t sema) {
    std::lock_guard<std::mutex> lock(sema->mutex);
    ++sema->value;
    sema->cv.notify_one();
    return sema->value <= 1 ? 1 : 0;
}

void dispatch_retain(dispatch_semaphore_t object) {
    if (object) object->refs.fetch_add(1);
}

void dispatch_release(dispatch_semaphore_t object) {
    if (object && object->refs.fetch_sub(1) == 1) delete object;
}

// ---- timers ----------------------------------------------------------------

struct dispatch_source_s {
    std::atomic<long> refs{1};
    dispatch_queue_t queue = nullptr;
    std::mutex mutex;
    std::shared_ptr<dispatch_block_t> handler;
    dispatch_time_t start = DISPATCH_TIME_FOREVER;
    uint64_t interval = 0;
    uint64_t generation = 0;  // bumped on every re-arm; stale wake-ups are dropped
    bool suspended = true;
    bool cancelled = false;
    bool pending = false;  // a run of the handler is queued and has not started
};

namespace {

// One thread that waits for the earliest due time of dispatch_after blocks
// and timer sources and hands each due piece of work to its queue.
class TimerThread {
public:
    static TimerThread& instance() {
        static TimerThread* t = new TimerThread;  // never destroyed
        return *t;
    }

    // Drops every entry and every later one; returns once no hand-over is under way.
    void shutDown() {
        std::multimap<uint64_t, Entry> dropped;
        {
            std::lock_guard<std::mutex> handing(handoff_);
            g_timers_shut = true;
            std::lock_guard<std::mutex> lock(mutex_);
            dropped.swap(entries_);
        }
        for (auto& [due, entry] : dropped) drop(entry);
    }

    // Holds a reference to the queue until the block is handed to it.
    void after(uint64_t due, dispatch_queue_t queue, dispatch_block_t block) {
        dispatch_retain(queue);
        add(due, Entry{queue, std::move(block), nullptr, 0});
    }

    // Takes one reference of the source, released when the entry is done.
    void arm(uint64_t due, dispatch_source_t source, uint64_t generation) {
        dispatch_retain(source);
        add(due, Entry{nullptr, nullptr, source, generation});
    }

private:
    struct Entry {
        dispatch_queue_t queue;
        dispatch_block_t block;
        dispatch_source_t source;
        uint64_t generation;
    };

    TimerThread() {
        std::thread([this] { run(); }).detach();
    }

    void add(uint64_t due, Entry entry) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!g_timers_shut) {
                entries_.emplace(due, std::move(entry));
                cv_.notify_one();
                return;
            }
        }
        drop(entry);
    }

    // Releases what an entry holds; its block's captures go with it.
    static void drop(Entry& entry) {
        if (entry.source) {
            dispatch_release(entry.source);
        } else {
            entry.block = nullptr;
            dispatch_release(entry.queue);
        }
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = entries_.begin();
            uint64_t now = nowNanos();
            if (first->first > now) {
                cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(first->first)));
                continue;
            }
            uint64_t due = first->first;
            Entry entry = std::move(first->second);
            entries_.erase(first);
            lock.unlock();
            {
                std::lock_guard<std::mutex> handing(handoff_);
                if (g_timers_shut) {
                    drop(entry);
                } else if (entry.source) {
                    fireSource(entry.source, entry.generation, due);
                } else {
                    dispatch_async(entry.queue, std::move(entry.block));
                    dispatch_release(entry.queue);
                }
            }
            lock.lock();
        }
    }

    void fireSource(dispatch_source_t s, uint64_t generation, uint64_t due);

    std::mutex handoff_;  // held while an entry is handed over; taken before mutex_
    std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<uint64_t, Entry> entries_;
};

bool isRepeating(uint64_t interval) { return interval != 0 && interval != DISPATCH_TIME_FOREVER; }

void TimerThread::fireSource(dispatch_source_t s, uint64_t generation, uint64_t due) {
    bool queue_run = false;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->cancelled || s->suspended || s->generation != generation) {
            // stale or stopped: nothing to do
        } else {
            if (isRepeating(s->interval)) {
                uint64_t next = due + s->interval;
                uint64_t now = nowNanos();
                if (next <= now) next = now + s->interval;
                arm(next, s, generation);
            }
            if (!s->pending) {
                s->pending = true;
                queue_run = true;
            }
        }
    }
    if (queue_run) {
        dispatch_retain(s);
        dispatch_async(s->queue, [s] {
            struct Release {
                dispatch_source_t s;
                ~Release() { dispatch_release(s); }
            } release{s};
            std::shared_ptr<dispatch_block_t> handler;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->pending = false;
                if (!s->cancelled && !g_timers_shut) handler = s->handler;
            }
            if (handler && *handler) (*handler)();
        });
    }
    dispatch_release(s);
}

}  // namespace

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t, unsigned long,
                                         dispatch_queue_t queue) {
    if (type != DISPATCH_SOURCE_TYPE_TIMER) return nullptr;
    auto* s = new dispatch_source_s;
    s->queue = queue ? queue : dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    dispatch_retain(s->queue);
    return s;
}

void dispatch_source_set_timer(dispatch_source_t s, dispatch_time_t start, uint64_t interval_ns, uint64_t) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->start = start == DISPATCH_TIME_NOW ? nowNanos() : start;
    s->interval = interval_ns;
    ++s->generation;
    if (!s->suspended && !s->cancelled && s->start != DISPATCH_TIME_FOREVER)
        TimerThread::instance().arm(s->start, s, s->generation);
}

void dispatch_source_set_event_handler(dispatch_source_t s, dispatch_block_t handler) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->handler = std::make_shared<dispatch_block_t>(std::move(handler));
}

void dispatch_resume(dispatch_source_t s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->suspended || s->cancelled) return;
    s->suspended = false;
    ++s->generation;
    if (s->start != DISPATCH_TIME_FOREVER) {
        // A one-shot timer whose time has passed while suspended fires now.
        TimerThread::instance().arm(s->start, s, s->generation);
    }
}

void dispatch_suspend(dispatch_source_t s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->suspended = true;
    ++s->generation;
}

void dispatch_source_cancel(dispatch_source_t s) {
    std::shared_ptr<dispatch_block_t> handler;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->cancelled = true;
        ++s->generation;
        handler = std::move(s->handler);
    }
    // The handler's captures are released here, outside the lock.
}

long dispatch_source_testcancel(dispatch_source_t s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->cancelled ? 1 : 0;
}

void dispatch_retain(dispatch_source_t object) {
    if (object) object->refs.fetch_add(1);
}

void dispatch_release(dispatch_source_t object) {
    if (object && object->refs.fetch_sub(1) == 1) {
        dispatch_release(object->queue);
        delete object;
    }
}

void dispatch_timers_shut_down() { TimerThread::instance().shutDown(); }

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
    if (!queue || !block || when == DISPATCH_TIME_FOREVER) return;
    TimerThread::instance().after(when == DISPATCH_TIME_NOW ? nowNanos() : when, queue, std::move(block));
}
