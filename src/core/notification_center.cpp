#include "core/notification_center.h"

#include "core/queues.h"

NotificationCenter& NotificationCenter::instance() {
    static dispatch_once_t once;
    static NotificationCenter* center = nullptr;
    dispatch_once(&once, [] { center = new NotificationCenter; });
    return *center;
}

NotificationCenter::NotificationCenter()
    : queue(dispatch_queue_create("notification", DISPATCH_QUEUE_SERIAL)) {}

void NotificationCenter::addObserver(const void* observer, const std::string& name,
                                     const NotificationBlock& block) {
    syncOnQueue(queue, [this, name, observer, &block] {
        auto& observers = registry[name];
        if (!observers) observers = std::make_unique<Observers>();
        if (observers->count(observer)) return;
        observers->emplace(observer, std::make_shared<NotificationBlock>(block));
    });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    syncOnQueue(queue, [this, name, observer] {
        auto it = registry.find(name);
        if (it == registry.end()) return;
        it->second->erase(observer);
    });
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> payload) {
    dispatch_async(queue, [this, name, payload] {
        auto it = registry.find(name);
        if (it == registry.end()) return;
        for (const auto& [observer, block] : *it->second) {
            dispatch_async(fakeMainQueue(), [block, payload] { (*block)(payload); });
        }
    });
}
