#include "core/queues.h"

dispatch_queue_t fakeMainQueue() {
    static dispatch_once_t once;
    static dispatch_queue_t queue = nullptr;
    dispatch_once(&once, [] { queue = dispatch_queue_create("fake main queue", DISPATCH_QUEUE_SERIAL); });
    return queue;
}

void syncOnQueue(dispatch_queue_t queue, const dispatch_block_t& block) {
    if (dispatch_get_current_queue() == queue)
        dispatch_invoke_guarded(queue, block);
    else
        dispatch_sync(queue, block);
}

void runInBackground(dispatch_block_t block) {
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), std::move(block));
}

DispatchTimer::DispatchTimer() : guard(dispatch_semaphore_create(1)) {}

DispatchTimer::~DispatchTimer() {
    stop();
    dispatch_release(guard);
}

DispatchTimer& DispatchTimer::start(uint64_t delay_seconds, uint64_t interval_seconds,
                                    const std::function<void()>& cb, bool repeat_timer,
                                    dispatch_queue_t queue) {
    stop();  // a running timer is re-armed from scratch
    dispatch_semaphore_wait(guard, DISPATCH_TIME_FOREVER);
    repeat = repeat_timer;
    interval = interval_seconds;
    running = true;
    callback = std::make_shared<std::function<void()>>(cb);
    source = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
    dispatch_source_set_timer(source,
                              dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay_seconds * NSEC_PER_SEC)),
                              interval_seconds * NSEC_PER_SEC, 0);
    dispatch_source_set_event_handler(source, [this] { fire(); });
    dispatch_resume(source);
    dispatch_semaphore_signal(guard);
    return *this;
}

void DispatchTimer::fire() {
    if (!running) return;
    dispatch_semaphore_wait(guard, DISPATCH_TIME_FOREVER);
    std::shared_ptr<std::function<void()>> cb = callback;
    const bool repeating = repeat;
    dispatch_semaphore_signal(guard);
    if (cb && *cb) {
        (*cb)();
        if (repeating) return;  // the timer itself is not touched after a repeating callback
    }
    stop();
}

void DispatchTimer::stop() {
    dispatch_source_t cancelled = nullptr;
    std::shared_ptr<std::function<void()>> old;
    dispatch_semaphore_wait(guard, DISPATCH_TIME_FOREVER);
    if (running) {
        dispatch_source_cancel(source);
        cancelled = source;
        source = nullptr;
        old = std::move(callback);
        running = false;
    }
    dispatch_semaphore_signal(guard);
    if (cancelled) dispatch_release(cancelled);
}

bool DispatchTimer::isRunning() const { return running; }

bool DispatchTimer::hasCallback() const {
    dispatch_semaphore_wait(guard, DISPATCH_TIME_FOREVER);
    bool has = callback != nullptr;
    dispatch_semaphore_signal(guard);
    return has;
}

bool DispatchTimer::hasSource() const {
    dispatch_semaphore_wait(guard, DISPATCH_TIME_FOREVER);
    bool has = source != nullptr;
    dispatch_semaphore_signal(guard);
    return has;
}
