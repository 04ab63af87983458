// Pulls by scope asked for from many threads at once against
// build/tools/localcloud: each scope is in flight once, and each accepted
// pull ends with its completion exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/signed_in_cloud.h"
#include "support/semaphore.h"
#include "sync/sync_manager.h"

using clip::sync::SyncManager;
using clip::sync::SyncTask;
using norvane::test::Semaphore;
using norvane::test::SignedInCloud;

namespace {

class ManyPulls : public SignedInCloud {};

}  // namespace

TEST_F(ManyPulls, EachScopeIsInFlightOnceAndEndsOnce) {
    auto& manager = SyncManager::instance();
    auto ended = std::make_shared<Semaphore>();
    auto completions = std::make_shared<std::atomic<int>>(0);
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        // Held, so that every call meets the pulls accepted before it still queued.
        auto gate = std::make_shared<Semaphore>();
        dispatch_async(manager.queue, [gate] { gate->wait(60); });
        std::atomic<int> accepted[4] = {0, 0, 0, 0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 30; ++i) {
                    const auto scope = static_cast<SyncTask::SyncTaskType>(1 + (t + i) % 3);
                    if (manager.sync(scope, [ended, completions] {
                            ++*completions;
                            ended->signal();
                        }))
                        ++accepted[scope];
                }
            });
        for (std::thread& thread : threads) thread.join();
        for (int scope = 1; scope <= 3; ++scope) EXPECT_EQ(accepted[scope], 1) << "scope " << scope;
        gate->signal();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ended->wait(60));
    }
    EXPECT_EQ(*completions, 3 * kRounds);
    int lists = 0;
    for (const auto& entry : cloud.log()) lists += entry["path"] == "/sync/pull/list/";
    EXPECT_EQ(lists, 3 * kRounds);
}
