// A small libdispatch-shaped layer over std::thread: labelled serial queues,
// global concurrent queues, dispatch_once, semaphores, timer sources and
// dispatch_time. Blocks are std::function.
//
// An exception never leaves a queue: one that escapes a block (async, sync,
// after, or a timer's handler) is reported on standard output as one line
// naming the queue's label, and the queue goes on with its next block. A
// dispatch_sync caller returns normally.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

using dispatch_block_t = std::function<void()>;
using dispatch_function_t = void (*)(void*);

struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;
struct dispatch_queue_attr_s;
using dispatch_queue_attr_t = const dispatch_queue_attr_s*;
struct dispatch_semaphore_s;
using dispatch_semaphore_t = dispatch_semaphore_s*;
struct dispatch_source_s;
using dispatch_source_t = dispatch_source_s*;
struct dispatch_source_type_s;
using dispatch_source_type_t = const dispatch_source_type_s*;

// Nanoseconds on the monotonic clock; 0 stands for "now", ~0 for "forever".
using dispatch_time_t = uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
inline constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
inline constexpr uint64_t NSEC_PER_MSEC = 1000000ull;
inline constexpr uint64_t USEC_PER_SEC = 1000000ull;
inline constexpr uint64_t NSEC_PER_USEC = 1000ull;

// Serial is the default (a null attribute).
#define DISPATCH_QUEUE_SERIAL (static_cast<dispatch_queue_attr_t>(nullptr))
extern const dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT;

inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = INT16_MIN;

extern const dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER;

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
const char* dispatch_queue_get_label(dispatch_queue_t queue);
// The queue that runs the current block on this thread (the innermost one), or
// null outside any queue.
dispatch_queue_t dispatch_get_current_queue();
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Runs the block on the queue and waits for it. Calling it for the queue the
// caller already runs on deadlocks, as with libdispatch.
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta_ns);

using dispatch_once_t = std::once_flag;
void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block);

dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when the semaphore was taken, non-zero when the timeout passed first.
long dispatch_semaphore_wait(dispatch_semaphore_t sema, dispatch_time_t timeout);
// Non-zero when a waiter was woken.
long dispatch_semaphore_signal(dispatch_semaphore_t sema);

// Timer sources (the only source type here). A source starts suspended.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue);
// interval DISPATCH_TIME_FOREVER (or 0) makes a one-shot timer.
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval_ns,
                               uint64_t leeway_ns);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
// After cancel returns no new run of the handler starts.
void dispatch_source_cancel(dispatch_source_t source);
long dispatch_source_testcancel(dispatch_source_t source);
void dispatch_resume(dispatch_source_t source);
void dispatch_suspend(dispatch_source_t source);

// Reference counting. A queue is held by its creator's reference, by every
// block queued on it and by the timer sources and dispatch_after blocks that
// target it; once all are gone its threads end and it is freed. The global
// queues ignore retain and release.
void dispatch_retain(dispatch_semaphore_t object);
void dispatch_release(dispatch_semaphore_t object);
void dispatch_retain(dispatch_source_t object);
void dispatch_release(dispatch_source_t object);
void dispatch_retain(dispatch_queue_t queue);
void dispatch_release(dispatch_queue_t queue);

// ---- additions of this layer (not in libdispatch) ----

// Runs the block on the calling thread the way `queue` runs its blocks: an
// exception that leaves it is reported with the queue's label and stops here.
void dispatch_invoke_guarded(dispatch_queue_t queue, const dispatch_block_t& block);

// A concurrent queue without a width limit: a block that finds every worker
// busy gets a new one, and a worker idle for 30 seconds ends. For blocks that
// wait on the outside world, which must not hold up the global queues.
dispatch_queue_t dispatch_queue_create_unbounded(const char* label);

// The live queues created with this label, each with a reference the caller
// releases. The global queues are never listed.
std::vector<dispatch_queue_t> dispatch_queues_labelled(const char* label);

// Drops every pending dispatch_after block and timer firing for good: once it
// returns no timer handler starts (a run already queued is skipped) and no
// delayed block is handed to its queue, now or later. For the end of the process.
void dispatch_timers_shut_down();
