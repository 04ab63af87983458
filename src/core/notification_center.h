// In-process notifications: observers register a block per name; a post runs
// each registered block once, on the "fake main queue", in ascending order of
// the observer's address. Posting never waits for observers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "compat/dispatch/dispatch.h"
#include "core/notification_names.h"

using NotificationBlock = std::function<void(std::shared_ptr<void>)>;

class NotificationCenter {
public:
    static NotificationCenter& instance();

    // Registers the block for (observer, name); a second registration of the
    // same pair is ignored and the first block stays. Synchronous.
    void addObserver(const void* observer, const std::string& name, const NotificationBlock& block);
    // Forgets the block of (observer, name). Once it returns the block neither
    // runs (deliveries already queued are dropped) nor is running, except when
    // it is called from that block itself; a delivery that is running is
    // waited for. The block's captures are released before it returns.
    void removeObserver(const void* observer, const std::string& name);
    // Returns at once; the payload lives until the last delivery has run.
    void post(const std::string& name, std::shared_ptr<void> payload = nullptr);

private:
    NotificationCenter();

    // One registered block; queued deliveries share it with the registry.
    class Registration;

    struct AddressLess {
        bool operator()(const void* a, const void* b) const {
            return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
        }
    };
    using Observers = std::map<const void*, std::shared_ptr<Registration>, AddressLess>;

    // Touched only by blocks running on `queue`.
    std::map<std::string, std::unique_ptr<Observers>> registry;
    dispatch_queue_t queue;
};
