/*
 * Passes named notifications from any posting thread to registered blocks. The registry is read
 * and changed on one serial queue, which stands in for a lock; post() finds the observers there
 * and queues one delivery for each on the fake main queue. A registration is shared between the
 * registry and its queued deliveries, so it outlives its removal, and its own mutex settles
 * whether a late delivery may still run.
 */
#include "core/notification_center.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/queues.h"

class NotificationCenter::Registration {
public:
    explicit Registration(const NotificationBlock& b) : block(b) {}

    void deliver(const std::shared_ptr<void>& payload) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!active) return;
            runner = std::this_thread::get_id();
        }
        // The block runs without the mutex, so it can remove its own observer, which locks the
        // mutex in deactivate().
        dispatch_invoke_guarded(dispatch_get_current_queue(), [&] { block(payload); });
        std::lock_guard<std::mutex> lock(mutex);
        runner = std::thread::id();
        ended.notify_all();
    }

    // No delivery starts after this returns, and one that is running on
    // another thread has ended.
    void deactivate() {
        NotificationBlock released;
        std::unique_lock<std::mutex> lock(mutex);
        active = false;
        // Waiting here would wait for itself forever, and the block must stay in place while it is
        // still executing.
        if (runner == std::this_thread::get_id()) return;  // removed from inside its own delivery
        ended.wait(lock, [this] { return runner == std::thread::id(); });
        // Moved out and destroyed after the unlock, so destructors of captured objects do not run
        // under the mutex.
        released = std::move(block);
        lock.unlock();
    }

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool active = true;
    std::thread::id runner;  // the thread running the block, if any
    NotificationBlock block;
};

NotificationCenter& NotificationCenter::instance() {
    static dispatch_once_t once;
    static NotificationCenter* center = nullptr;
    dispatch_once(&once, [] { center = new NotificationCenter; });
    return *center;
}

NotificationCenter::NotificationCenter() : queue(dispatch_queue_create("notification", DISPATCH_QUEUE_SERIAL)) {}

void NotificationCenter::addObserver(const void* observer, const std::string& name, const NotificationBlock& block) {
    syncOnQueue(queue, [this, name, observer, &block] {
        auto& observers = registry[name];
        if (!observers) observers = std::make_unique<Observers>();
        // The first block for an observer and name stays; a second registration is ignored.
        if (observers->count(observer)) return;
        observers->emplace(observer, std::make_shared<Registration>(block));
    });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    std::shared_ptr<Registration> removed;
    syncOnQueue(queue, [this, name, observer, &removed] {
        auto it = registry.find(name);
        if (it == registry.end()) return;
        auto found = it->second->find(observer);
        if (found == it->second->end()) return;
        removed = std::move(found->second);
        it->second->erase(found);
    });
    // Outside the registry's queue, so that a running delivery that registers
    // or removes observers can end.
    if (removed) removed->deactivate();
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> payload) {
    // Name and payload are captured by value because post() returns before this runs.
    dispatch_async(queue, [this, name, payload] {
        auto it = registry.find(name);
        if (it == registry.end()) return;
        for (const auto& entry : *it->second) {
            dispatch_async(fakeMainQueue(), [registration = entry.second, payload] { registration->deliver(payload); });
        }
    });
}
