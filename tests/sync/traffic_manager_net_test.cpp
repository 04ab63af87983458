// The usage and quota cache against build/tools/localcloud.
#include <gtest/gtest.h>

#include "support/semaphore.h"
#include "sync/traffic_manager.h"
#include "sync/worker_fixture.h"

using norvane::test::Semaphore;
using norvane::test::WorkerCloud;

namespace {

struct Fetched {
    TrafficResponse reply;
    // Stays false unless the callback reports success, so a fetch that never answers reads as
    // failed.
    bool ok = false;
};

class Usage : public WorkerCloud {
protected:
    Fetched fetch() {
        Fetched out;
        Semaphore done;
        // The callback writes to locals by reference, so fetch() has to wait for the signal before
        // it returns them.
        TrafficManager::instance().fetch([&](TrafficResponse reply, bool ok) {
            out.reply = reply;
            out.ok = ok;
            done.signal();
        });
        EXPECT_TRUE(done.wait(60));
        return out;
    }
    // The cache holds (size, limit) after this.
    void cache(int64_t size, int64_t limit) {
        // The pair is set on the service first and then fetched, so the cache fills the way it
        // does in use.
        ASSERT_TRUE(cloud.setUser("tokA", {{"upload_size", size}, {"upload_limit", limit}}));
        ASSERT_TRUE(fetch().ok);
        ASSERT_EQ(TrafficManager::instance().current().upload_size(), size);
        ASSERT_EQ(TrafficManager::instance().current().upload_limit(), limit);
    }
    size_t usageRequests() { return requests("/traffic/statistic/").size(); }
    // Whether update(size, limit) asked the service again.
    bool refreshes(int64_t size, int64_t limit) {
        const size_t before = usageRequests();
        TrafficManager::instance().update(size, limit);
        // The count is compared only after settling, so that a request update() has set off is
        // included.
        settle();
        return usageRequests() > before;
    }
};

}  // namespace

TEST_F(Usage, NearAndOverFollowTheZonesOfTheCachedPair) {
    // The near zone starts above limit - limit / 4 in whole numbers, which fits every row with a
    // limit: 76 of 100 is near and 75 is not, while 8 of 10 is not, as 10 - 2 is 8. It ends where
    // over begins, at size equal to limit. A limit of zero is in neither zone.
    struct Case {
        int64_t size, limit;
        bool near, over;
    } cases[] = {
        {75, 100, false, false}, {76, 100, true, false}, {99, 100, true, false}, {100, 100, false, true},
        {130, 100, false, true}, {8, 10, false, false},  {9, 10, true, false},   {10, 10, false, true},
        {5, 0, false, false},    {0, 0, false, false},
    };
    for (const Case& c : cases) {
        cache(c.size, c.limit);
        EXPECT_EQ(TrafficManager::instance().isNearLimit(), c.near) << c.size << "/" << c.limit;
        EXPECT_EQ(TrafficManager::instance().isOverLimit(), c.over) << c.size << "/" << c.limit;
    }
}

TEST_F(Usage, APushReplyRefreshesOnlyWhenItsZoneDiffersFromTheCache) {
    // A different zone is needed but not always enough. Falling from 90/100 to 10/100 asks
    // nothing, while falling from 120/100 does; an empty 0/0 cache refreshes for 10/100 but not
    // for 100/100. A reply whose limit is zero asks nothing either.
    struct Case {
        int64_t cachedSize, cachedLimit, size, limit;
        bool refresh;
    } cases[] = {
        {50, 100, 80, 100, true},  {50, 100, 60, 100, false}, {50, 100, 100, 100, true},   {90, 100, 95, 100, false},
        {90, 100, 10, 100, false}, {120, 100, 10, 100, true}, {120, 100, 130, 100, false}, {0, 0, 10, 100, true},
        {0, 0, 80, 100, true},     {0, 0, 100, 100, false},   {50, 100, 5, 0, false},
    };
    for (const Case& c : cases) {
        cache(c.cachedSize, c.cachedLimit);
        EXPECT_EQ(refreshes(c.size, c.limit), c.refresh)
            << "cache " << c.cachedSize << "/" << c.cachedLimit << ", reply " << c.size << "/" << c.limit;
    }
}

TEST_F(Usage, AReplyArrivingWhileARefreshRunsIsDropped) {
    cache(50, 100);
    const size_t before = usageRequests();
    Semaphore entered, released;
    // Holding the client's queue keeps the first refresh unfinished while the second reply comes
    // in.
    dispatch_async(ApiClient::instance().queue, [&] {
        entered.signal();
        released.wait(60);
    });
    ASSERT_TRUE(entered.wait());
    TrafficManager::instance().update(80, 100);
    // From a cache of 50/100 this reply would cause a refresh by itself, so a single extra request
    // shows that it was dropped.
    TrafficManager::instance().update(100, 100);
    // Lets work already waiting on the fake main queue run before the client's queue is released.
    syncOnQueue(fakeMainQueue(), [] {});
    released.signal();
    settle();
    EXPECT_EQ(usageRequests(), before + 1);

    // Once the refresh is over, the next reply counts again.
    cache(50, 100);
    EXPECT_TRUE(refreshes(100, 100));
}

TEST_F(Usage, AFailedFetchReportsADefaultReplyAndKeepsTheCache) {
    cache(60, 100);
    // The cache is filled once, before both faults, so the second round also shows that the first
    // failure left it alone.
    for (const nlohmann::json& fault : {nlohmann::json{{"status", 500}}, nlohmann::json{{"garbage", true}}}) {
        ASSERT_TRUE(cloud.fault(fault));
        const Fetched failed = fetch();
        EXPECT_FALSE(failed.ok) << fault;
        // Zero differs from the cached limit of 100, which tells a default reply from a copy of
        // the cache.
        EXPECT_EQ(failed.reply.upload_limit(), 0) << fault;
        EXPECT_EQ(TrafficManager::instance().current().upload_size(), 60) << fault;
        EXPECT_EQ(TrafficManager::instance().current().upload_limit(), 100) << fault;
    }
}
