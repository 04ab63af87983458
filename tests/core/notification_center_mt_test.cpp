// Notification delivery: order, duplicate registration, removal, payloads,
// posting and registering from inside a delivery.
#include <gtest/gtest.h>

#include "support/semaphore.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/notification_center.h"
#include "core/queues.h"

namespace {

// Drives the one NotificationCenter instance through registration, posting and removal, and
// compares the deliveries with an expected list. Observer blocks write strings into a Recorder,
// whose settle posts a sentinel and returns the list once that has come back. The instance is
// shared by the tests, so they take their observers out again before the locals captured by the
// blocks go out of scope.
const std::string kName = NotificationNames::data_history_changed;
const std::string kOther = NotificationNames::user_logined;

// Records deliveries and waits for all deliveries posted so far: a sentinel
// post is delivered after every earlier one, since both hops are serial.
class Recorder {
public:
    // The recorder's own address is the observer key and the block captures this, so a recorder
    // must stay where it is while registered.
    Recorder() {
        NotificationCenter::instance().addObserver(
            this, "test::sentinel", [this](std::shared_ptr<void>) { dispatch_semaphore_signal(sentinel_); });
    }
    // Runs before the members are destroyed, so the semaphore still exists if a sentinel delivery
    // is under way.
    ~Recorder() { NotificationCenter::instance().removeObserver(this, "test::sentinel"); }

    // Called from observer blocks on the fake main queue while the test thread may be reading,
    // hence the lock.
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(what);
    }
    // Returns a copy of the whole list since construction, not just what came after the previous
    // call. If the sentinel is not back within 10 seconds, a failure is recorded and the list is
    // returned as it stands.
    std::vector<std::string> settle() {
        NotificationCenter::instance().post("test::sentinel");
        EXPECT_EQ(dispatch_semaphore_wait(sentinel_, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    // Starts at zero, so a wait in settle can only be ended by a sentinel delivery; each settle
    // takes one signal.
    norvane::test::Semaphore sentinel_{0};
    std::mutex mutex_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

TEST(NotificationCenter, DeliversOncePerObserverInAscendingAddressOrder) {
    Recorder rec;
    // Only the addresses serve as keys. Elements of one array have ascending addresses, which two
    // separate locals would not promise.
    char observers[2];
    auto& nc = NotificationCenter::instance();
    // The higher address is registered first, so "low" before "high" in the result cannot come
    // from the order of registration.
    nc.addObserver(&observers[1], kName, [&](std::shared_ptr<void>) { rec.add("high"); });
    nc.addObserver(&observers[0], kName, [&](std::shared_ptr<void>) { rec.add("low"); });
    nc.post(kName);
    nc.post(kName);
    EXPECT_EQ(rec.settle(), (Events{"low", "high", "low", "high"}));
    nc.removeObserver(&observers[0], kName);
    nc.removeObserver(&observers[1], kName);
}

TEST(NotificationCenter, DeliveriesRunOnTheFakeMainQueue) {
    Recorder rec;
    int observer;
    dispatch_queue_t ran_on = nullptr;
    NotificationCenter::instance().addObserver(&observer, kName,
                                               [&](std::shared_ptr<void>) { ran_on = dispatch_get_current_queue(); });
    NotificationCenter::instance().post(kName);
    // Besides waiting, this puts the write of ran_on on the queue before the read below, as ran_on
    // has no lock of its own.
    rec.settle();
    EXPECT_EQ(ran_on, fakeMainQueue());
    NotificationCenter::instance().removeObserver(&observer, kName);
}

TEST(NotificationCenter, SecondRegistrationKeepsTheFirstBlock) {
    Recorder rec;
    int observer;
    auto& nc = NotificationCenter::instance();
    nc.addObserver(&observer, kName, [&](std::shared_ptr<void>) { rec.add("first"); });
    // Same observer and same name: this call must neither replace the first block nor add to it,
    // so two posts give two entries of "first" rather than four entries or "second".
    nc.addObserver(&observer, kName, [&](std::shared_ptr<void>) { rec.add("second"); });
    nc.post(kName);
    nc.post(kName);
    EXPECT_EQ(rec.settle(), (Events{"first", "first"}));
    nc.removeObserver(&observer, kName);
}

TEST(NotificationCenter, RemovalStopsOnlyThatName) {
    Recorder rec;
    int observer;
    auto& nc = NotificationCenter::instance();
    nc.addObserver(&observer, kName, [&](std::shared_ptr<void>) { rec.add("name"); });
    nc.addObserver(&observer, kOther, [&](std::shared_ptr<void>) { rec.add("other"); });
    nc.removeObserver(&observer, kName);
    // Removing a name without a registration must leave the observer's other registration alone.
    nc.removeObserver(&observer, "never registered");
    nc.post(kName);
    nc.post(kOther);
    nc.post("nobody listens");
    EXPECT_EQ(rec.settle(), (Events{"other"}));
    nc.removeObserver(&observer, kOther);
}

TEST(NotificationCenter, PostMadeBeforeRemovalIsNotDelivered) {
    Recorder rec;
    int observer;
    auto& nc = NotificationCenter::instance();
    norvane::test::Semaphore hold{0};
    // Keep the fake main queue busy so the delivery is still queued at removal.
    dispatch_async(fakeMainQueue(), [&] { dispatch_semaphore_wait(hold, DISPATCH_TIME_FOREVER); });
    nc.addObserver(&observer, kName, [&](std::shared_ptr<void>) { rec.add("delivered"); });
    nc.post(kName);
    // The queue is let go only after this call, so removal must return while the delivery is still
    // waiting its turn, and that delivery must then be skipped.
    nc.removeObserver(&observer, kName);
    dispatch_semaphore_signal(hold);
    EXPECT_EQ(rec.settle(), Events{});
}

TEST(NotificationCenter, RemovalWaitsForARunningDeliveryAndReleasesTheBlock) {
    int observer;
    auto& nc = NotificationCenter::instance();
    norvane::test::Semaphore started{0}, go{0};
    std::atomic<bool> ended{false};
    auto capture = std::make_shared<int>(0);
    // Tells when the last copy of the block is gone without keeping the value alive itself.
    std::weak_ptr<int> captured = capture;
    nc.addObserver(&observer, kName, [&, capture](std::shared_ptr<void>) {
        dispatch_semaphore_signal(started);
        dispatch_semaphore_wait(go, DISPATCH_TIME_FOREVER);
        ended = true;
    });
    // Gives up the test's own reference; with it, captured could not expire even after the block
    // is released.
    capture.reset();
    nc.post(kName);
    ASSERT_TRUE(started.wait());
    // The removal below blocks this thread until the delivery ends, so the signal that lets it end
    // has to come from another thread.
    std::thread releaser([&] { dispatch_semaphore_signal(go); });
    nc.removeObserver(&observer, kName);
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(captured.expired());
    releaser.join();
}

TEST(NotificationCenter, ObserverMayRemoveItselfInItsDelivery) {
    Recorder rec;
    int observer;
    auto& nc = NotificationCenter::instance();
    nc.addObserver(&observer, kName, [&](std::shared_ptr<void>) {
        // Waiting for the running delivery, as removal from another thread does, would deadlock
        // here. The block must also outlive its own removal, since the next line still uses its
        // captures.
        nc.removeObserver(&observer, kName);
        rec.add("removed itself");
    });
    nc.post(kName);
    nc.post(kName);
    EXPECT_EQ(rec.settle(), (Events{"removed itself"}));
}

TEST(NotificationCenter, PayloadIsSharedAndEmptyPayloadStaysEmpty) {
    Recorder rec;
    char observers[2];
    auto& nc = NotificationCenter::instance();
    std::vector<std::shared_ptr<void>> got;
    for (auto& o : observers)
        nc.addObserver(&o, NotificationNames::data_incoming_ok, [&](std::shared_ptr<void> p) {
            got.push_back(p);
            // An empty payload is written as "null", so a delivery without payload still shows in
            // the list.
            rec.add(p ? *std::static_pointer_cast<std::string>(p) : "null");
        });
    auto hash = std::make_shared<std::string>("5d41402abc4b2a76b9719d911017c592");
    nc.post(NotificationNames::data_incoming_ok, hash);
    nc.post(NotificationNames::data_incoming_ok);
    EXPECT_EQ(rec.settle(), (Events{*hash, *hash, "null", "null"}));
    ASSERT_EQ(got.size(), 4u);
    // Equal text would also pass for a copy; equal pointers show that both observers got the very
    // object that was posted.
    EXPECT_EQ(got[0].get(), hash.get());
    EXPECT_EQ(got[1].get(), hash.get());
    for (auto& o : observers) nc.removeObserver(&o, NotificationNames::data_incoming_ok);
}

TEST(NotificationCenter, PostingFromADeliveryQueuesBehindIt) {
    Recorder rec;
    int a, b;
    auto& nc = NotificationCenter::instance();
    // "name ends" has to come before "other": a nested post is queued and must not run the other
    // observer inside this block.
    nc.addObserver(&a, kName, [&](std::shared_ptr<void>) {
        rec.add("name begins");
        nc.post(kOther);
        rec.add("name ends");
    });
    nc.addObserver(&b, kOther, [&](std::shared_ptr<void>) { rec.add("other"); });
    nc.post(kName);
    // The nested post is queued behind the sentinel of the first settle, so settle twice.
    rec.settle();
    EXPECT_EQ(rec.settle(), (Events{"name begins", "name ends", "other"}));
    nc.removeObserver(&a, kName);
    nc.removeObserver(&b, kOther);
}

TEST(NotificationCenter, RegisteringFromADeliveryWorks) {
    Recorder rec;
    int a, b;
    auto& nc = NotificationCenter::instance();
    nc.addObserver(&a, kName, [&](std::shared_ptr<void>) {
        nc.addObserver(&b, kOther, [&](std::shared_ptr<void>) { rec.add("late observer"); });
        rec.add("registered");
    });
    nc.post(kName);
    // Makes sure the inner registration has happened before kOther is posted; an observer added
    // after a post misses it.
    rec.settle();
    nc.post(kOther);
    EXPECT_EQ(rec.settle(), (Events{"registered", "late observer"}));
    nc.removeObserver(&a, kName);
    nc.removeObserver(&b, kOther);
}

TEST(NotificationCenter, ObserverRegisteredAfterAPostMissesIt) {
    Recorder rec;
    int observer;
    auto& nc = NotificationCenter::instance();
    nc.post(kName);
    // No settle stands between the post and this registration, so the delivery may still be queued
    // here. Choosing the observers only when it runs could let "late" through.
    nc.addObserver(&observer, kName, [&](std::shared_ptr<void>) { rec.add("late"); });
    EXPECT_EQ(rec.settle(), Events{});
    nc.removeObserver(&observer, kName);
}

}  // namespace
