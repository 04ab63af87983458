// The retry times the push and file workers keep for clips whose sending failed.
#include <gtest/gtest.h>

#include <climits>

#include "sync/sync_skips.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Each failure after the first doubles the pause: nine failures give 1s times 2^8, or 256s, and a
// tenth would give 512s, so the 5min cap applies. Zero failures count like one. INT_MAX failures,
// or a first pause of 2^62 ms whose double no longer fits int64_t, must yield the cap instead of
// wrapping.
TEST(Backoff, DoublesFromTheFirstPauseUpToItsCapWithoutOverflowing) {
    const struct {
        Backoff backoff;
        int failures;
        milliseconds pause;
    } cases[] = {
        {{1s, 5min}, 0, 1s},
        {{1s, 5min}, 1, 1s},
        {{1s, 5min}, 2, 2s},
        {{1s, 5min}, 9, 256s},
        {{1s, 5min}, 10, 5min},
        {{1s, 5min}, INT_MAX, 5min},
        {{1ms, milliseconds::max()}, 62, milliseconds(int64_t{1} << 61)},
        {{1ms, milliseconds::max()}, 63, milliseconds::max()},
        {{milliseconds(INT64_MAX / 2 + 1), milliseconds::max()}, 2, milliseconds::max()},
        // Out of order or empty seams stay within a millisecond and the cap.
        {{5min, 1min}, 1, 1min},
        {{0ms, 1s}, 1, 1ms},
        {{0ms, 1s}, 3, 4ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.backoff.after(c.failures), c.pause)
            << c.backoff.first.count() << "/" << c.backoff.cap.count() << " after " << c.failures;
}

class Skips : public ::testing::Test {
protected:
    // The skips member is built before SetUp runs, so these pauses reach it only if it reads the
    // seams after its construction.
    void SetUp() override {
        syncWorkerSeams().transient = {1s, 8s};
        syncWorkerSeams().refused = {5min, 1h};
    }

    SyncSkips skips;
    // Times are passed in as offsets from this one instant, so the tests check hour-long pauses
    // without sleeping.
    const SyncClock::time_point t0 = SyncClock::now();
};

TEST_F(Skips, EachKindOfFailureWaitsItsOwnDoublingPauseAndASuccessForgetsBoth) {
    skips.record("a", SyncFailure::transient, t0);
    EXPECT_EQ(skips.waiting(t0 + 999ms), std::unordered_set<std::string>{"a"});
    EXPECT_TRUE(skips.waiting(t0 + 1s).empty());

    skips.record("a", SyncFailure::transient, t0 + 1s);
    EXPECT_TRUE(skips.waiting(t0 + 3s).empty());
    skips.record("a", SyncFailure::refused, t0 + 3s);
    EXPECT_FALSE(skips.waiting(t0 + 3s + 5min - 1ms).empty());
    EXPECT_TRUE(skips.waiting(t0 + 3s + 5min).empty());
    // This is the third transient failure, so it waits 4s: the refused one in between did not
    // reset that count.
    skips.record("a", SyncFailure::transient, t0 + 10min);
    EXPECT_FALSE(skips.waiting(t0 + 10min + 4s - 1ms).empty());
    EXPECT_TRUE(skips.waiting(t0 + 10min + 4s).empty());

    skips.record("a", SyncFailure::none, t0 + 11min);
    skips.record("b", SyncFailure::notTheClip, t0 + 11min);
    EXPECT_TRUE(skips.waiting(t0 + 11min).empty());
    // The pause is back to 1s; had the earlier three failures still counted, this fourth would
    // wait 8s.
    skips.record("a", SyncFailure::transient, t0 + 11min);
    EXPECT_TRUE(skips.waiting(t0 + 11min + 1s).empty());
}

TEST_F(Skips, OneWakeUpIsPendingAtATimeForTheEarliestRetry) {
    skips.record("a", SyncFailure::transient, t0);
    skips.record("b", SyncFailure::refused, t0);
    const auto first = skips.planWakeUp(t0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at, t0 + 1s);
    // Starts while it is pending arrange nothing more.
    EXPECT_FALSE(skips.planWakeUp(t0 + 10ms));
    EXPECT_TRUE(skips.wakeUpFired(first->ticket));
    // A ticket is good for one firing, so a repeated call with it must report false.
    EXPECT_FALSE(skips.wakeUpFired(first->ticket));

    skips.record("a", SyncFailure::transient, t0 + 1s);
    const auto second = skips.planWakeUp(t0 + 1s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at, t0 + 3s);
    // A clip that fails meanwhile and is due sooner replaces it.
    skips.record("c", SyncFailure::transient, t0 + 1500ms);
    const auto sooner = skips.planWakeUp(t0 + 1500ms);
    ASSERT_TRUE(sooner);
    EXPECT_EQ(sooner->at, t0 + 2500ms);
    EXPECT_FALSE(skips.wakeUpFired(second->ticket));
    EXPECT_TRUE(skips.wakeUpFired(sooner->ticket));

    // Clips whose time has come and that nothing offered are forgotten.
    EXPECT_FALSE(skips.planWakeUp(t0 + 2h));
    // All three retries lay after t0, so asking about t0 again would still list the clips if their
    // entries had been kept.
    EXPECT_TRUE(skips.waiting(t0).empty());
}
