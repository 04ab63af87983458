// The shared queue vocabulary: fakeMainQueue, synchronous entry, DispatchTimer.
#include <gtest/gtest.h>

#include "support/semaphore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/queues.h"

namespace {

// Exercises the queue helpers on real libdispatch queues: a block writes a flag or signals a
// semaphore, and the test waits for it. waitFor limits that wait, so a missing signal fails the
// test rather than hangs it. Other semaphores hold a block in place to force one particular
// interleaving, and an empty dispatch_sync on a serial queue acts as a barrier behind what was
// queued before it. Timers run both on the system clock and under a ManualTimerClock, which the
// test moves forward itself.
bool waitFor(dispatch_semaphore_t s, uint64_t seconds = 10) {
    return dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, seconds * NSEC_PER_SEC)) == 0;
}

TEST(FakeMainQueue, IsCreatedOnceUnderRacingCallers) {
    // Sized before the threads start, so each thread writes its own slot without a lock and the
    // vector does not reallocate under them.
    std::vector<dispatch_queue_t> seen(16);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = fakeMainQueue();
        });
    // Opens the gate the threads spin on, so that their calls fall close together and really
    // compete for the creation.
    go = true;
    for (auto& t : threads) t.join();
    // Equal handles collapse in the set, so a size of 1 means that the 16 threads got the same
    // queue.
    std::set<dispatch_queue_t> distinct(seen.begin(), seen.end());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_NE(seen[0], nullptr);
    EXPECT_STREQ(dispatch_queue_get_label(seen[0]), "fake main queue");
}

TEST(SyncOnQueue, RunsInlineOnItsOwnQueueAndWaitsFromElsewhere) {
    dispatch_queue_t service = dispatch_queue_create("service", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t other = dispatch_queue_create("other", DISPATCH_QUEUE_SERIAL);

    // From a block already on the service's queue: runs at once, same thread, no deadlock.
    std::thread::id outer, inner;
    syncOnQueue(service, [&] {
        outer = std::this_thread::get_id();
        // A plain dispatch_sync to the serial queue this block already runs on would deadlock; the
        // equal thread ids show that the inner block ran in place.
        syncOnQueue(service, [&] { inner = std::this_thread::get_id(); });
    });
    EXPECT_EQ(outer, inner);

    // From another queue: the block runs on the service's queue and the caller waits.
    dispatch_queue_t ran_on = nullptr;
    bool finished_before_return = false;
    dispatch_sync(other, [&] {
        syncOnQueue(service, [&] {
            ran_on = dispatch_get_current_queue();
            finished_before_return = true;
        });
        // Checked straight after the call, still on the other queue, so it fails if syncOnQueue
        // returned before its block had ended.
        EXPECT_TRUE(finished_before_return);
    });
    EXPECT_EQ(ran_on, service);

    // A block queued earlier on the service runs before the synchronous one.
    std::vector<int> order;
    dispatch_async(service, [&] { order.push_back(1); });
    syncOnQueue(service, [&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SyncOnQueue, AnExceptionStopsAtTheQueueInlineOrWaiting) {
    dispatch_queue_t service = dispatch_queue_create("throwing service", DISPATCH_QUEUE_SERIAL);
    const auto thrower = [] { throw std::runtime_error("refused"); };
    // The whole expected output, with the queue's label and the text from what(); the comparison
    // is exact, so a second report or other output would fail it.
    const std::string line = "exception on queue \"throwing service\": refused\n";

    ::testing::internal::CaptureStdout();
    syncOnQueue(service, thrower);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), line) << "entered from outside";

    bool went_on = false;
    ::testing::internal::CaptureStdout();
    dispatch_sync(service, [&] {
        // An exception let out of this inner call would skip went_on and unwind into libdispatch,
        // so it has to be caught on the inline path as well.
        syncOnQueue(service, thrower);
        went_on = true;
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), line) << "entered from the service's own queue";
    EXPECT_TRUE(went_on);
}

TEST(RunInBackground, UsesTheBackgroundGlobalQueue) {
    norvane::test::Semaphore done{0};
    dispatch_queue_t ran_on = nullptr;
    runInBackground([&] {
        ran_on = dispatch_get_current_queue();
        dispatch_semaphore_signal(done);
    });
    ASSERT_TRUE(waitFor(done));
    // Global queues are shared by the process and the same arguments give the same handle, so
    // comparing pointers is enough.
    EXPECT_EQ(ran_on, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0));
}

// Waits for `count` signals of `s`, all within one deadline; the number taken.
unsigned takeAll(dispatch_semaphore_t s, unsigned count, uint64_t seconds = 10) {
    // Computed once as a point in time and reused for each wait. A relative limit per wait could
    // add up: 17 signals of up to 10 seconds would make 170.
    const dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC));
    unsigned taken = 0;
    while (taken < count && dispatch_semaphore_wait(s, deadline) == 0) ++taken;
    // Less than count means that the deadline passed. Signals that come later stay in the
    // semaphore.
    return taken;
}

TEST(RunBlocking, BlockingWorkBeyondThePoolSizeHoldsUpNothing) {
    // More blocks than a pool of one or even two threads per core could hold: 8 cores give 2 * 8 +
    // 1 = 17. hardware_concurrency may return 0, and then the lower limit of 2 gives 5.
    const unsigned n = 2 * std::max(2u, std::thread::hardware_concurrency()) + 1;
    norvane::test::Semaphore started{0}, release{0}, ended{0}, quick{0};
    for (unsigned i = 0; i < n; ++i)
        runBlocking([&] {
            dispatch_semaphore_signal(started);
            dispatch_semaphore_wait(release, DISPATCH_TIME_FOREVER);
            dispatch_semaphore_signal(ended);
        });
    // Kept in a variable and checked at the end: leaving the test here would strand held blocks
    // that refer to the local semaphores.
    const unsigned all_started = takeAll(started, n);
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [&] { dispatch_semaphore_signal(quick); });
    runBlocking([&] { dispatch_semaphore_signal(quick); });
    // Taken before release is signalled, so both short blocks must have run while the n blocks
    // were still held.
    const unsigned quick_ran = takeAll(quick, 2);
    for (unsigned i = 0; i < n; ++i) dispatch_semaphore_signal(release);
    // The blocks capture the local semaphores by reference, so they have to be past their last
    // signal before the test returns.
    ASSERT_EQ(takeAll(ended, n), n);
    EXPECT_EQ(all_started, n) << "every blocking block runs at once";
    EXPECT_EQ(quick_ran, 2u) << "short blocks on the global queue and as blocking work run meanwhile";
}

// The drain shuts the timers down for the whole process; each test runs in a
// process of its own.
TEST(DrainQueuesAtExit, QueuedWorkOfTheNamedQueuesFinishesOthersAreNotWaitedFor) {
    // The drain is given labels and no handles, so this string and the one in the list below must
    // agree character for character.
    dispatch_queue_t capture = dispatch_queue_create("clipbaord queue", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t store = dispatch_queue_create("clipdb", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t network = dispatch_queue_create("network", DISPATCH_QUEUE_SERIAL);
    norvane::test::Semaphore go{0}, hold_network{0};
    std::atomic<bool> stored{false};
    // Held until after the drain. As "network" is not in the list, this block must not keep the
    // drain from returning true.
    dispatch_async(network, [&] { dispatch_semaphore_wait(hold_network, DISPATCH_TIME_FOREVER); });
    dispatch_async(store, [&] { dispatch_semaphore_wait(go, DISPATCH_TIME_FOREVER); });
    // A capture hands its clip on to the store, as captures do.
    dispatch_async(capture, [&] { dispatch_async(store, [&] { stored = true; }); });
    // The drain blocks this thread, so the signal that frees the store has to come from another
    // one.
    std::thread starter([&] { dispatch_semaphore_signal(go); });
    // The stored block reaches "clipdb" only once the capture block has run, so work that one
    // named queue passes to another must be waited for too. "search index" has no queue in this
    // test, and such a name must not make the drain fail.
    EXPECT_TRUE(drainQueuesAtExit({"clipbaord queue", "clipdb", "search index"}, std::chrono::seconds(10)));
    EXPECT_TRUE(stored.load());
    starter.join();
    // Lets the network block finish, and the next line waits for it, because it refers to a
    // semaphore that is about to go out of scope.
    dispatch_semaphore_signal(hold_network);
    dispatch_sync(network, [] {});
}

TEST(DrainQueuesAtExit, ABlockThatNeverEndsStopsTheWaitAtTheBound) {
    dispatch_queue_t store = dispatch_queue_create("clipdb", DISPATCH_QUEUE_SERIAL);
    norvane::test::Semaphore hold{0};
    dispatch_async(store, [&] { dispatch_semaphore_wait(hold, DISPATCH_TIME_FOREVER); });
    // The store is released only after this call, so it can return only by giving up at 50
    // milliseconds, and it reports that with false.
    EXPECT_FALSE(drainQueuesAtExit({"clipdb", "search index"}, std::chrono::milliseconds(50)));
    dispatch_semaphore_signal(hold);
    dispatch_sync(store, [] {});
}

TEST(DrainQueuesAtExit, TimersScheduledBeforeItNeverFire) {
    dispatch_queue_t q = dispatch_queue_create("timers", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t side = dispatch_queue_create("side", DISPATCH_QUEUE_SERIAL);
    norvane::test::Semaphore hold{0}, passed{0}, dropped{0};
    std::atomic<int> fired{0};
    // Blocks q so that a firing handed to it stays queued behind this block and cannot run before
    // the drain.
    dispatch_async(q, [&] { dispatch_semaphore_wait(hold, DISPATCH_TIME_FOREVER); });
    DispatchTimer due_now, due_later;
    // The arguments are the first delay and the interval, both in seconds, then the callback,
    // whether it repeats, and the queue it fires on.
    due_now.start(
        0, 3600, [&] { ++fired; }, false, q);
    due_later.start(
        3600, 3600, [&] { ++fired; }, true, q);
    // Handed over after the firing of due_now, which now waits on q behind the held block.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_MSEC), side,
                   [&] { dispatch_semaphore_signal(passed); });
    ASSERT_TRUE(waitFor(passed));
    // A delayed block still waiting for its time: once dropped, its captures go.
    dispatch_semaphore_t on_drop = dropped;
    // The deleter runs when the last copy goes. The delayed block holds one, so the signal shows
    // that the block was destroyed, an hour before its time.
    std::shared_ptr<int> sentinel(new int(0), [on_drop](int* p) {
        delete p;
        dispatch_semaphore_signal(on_drop);
    });
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 3600 * NSEC_PER_SEC), q, [&fired, sentinel] { ++fired; });
    // Gives up the test's own copy, which would otherwise keep the deleter from running while the
    // test waits for it.
    sentinel.reset();

    // The queue "timers" is still blocked here, but it is not named, so the drain must not wait
    // for it.
    EXPECT_TRUE(drainQueuesAtExit({"clipdb"}, std::chrono::seconds(10)));
    EXPECT_TRUE(waitFor(dropped)) << "the delayed block is dropped";
    // Only now does the firing of due_now get its turn. It was queued before the drain and must
    // still do nothing, so the count is read after the barrier below.
    dispatch_semaphore_signal(hold);
    dispatch_sync(q, [] {});
    EXPECT_EQ(fired.load(), 0);
}

TEST(DispatchTimer, NewTimerIsIdleAndStopIsHarmless) {
    DispatchTimer t;
    EXPECT_FALSE(t.isRunning());
    EXPECT_FALSE(t.hasCallback());
    EXPECT_FALSE(t.hasSource());
    t.stop();
    t.stop();
    EXPECT_FALSE(t.isRunning());
}

TEST(DispatchTimer, OneShotFiresOnceThenIsIdle) {
    dispatch_queue_t q = dispatch_queue_create("timer queue", DISPATCH_QUEUE_SERIAL);
    DispatchTimer t;
    std::atomic<int> runs{0};
    norvane::test::Semaphore fired{0};
    dispatch_queue_t ran_on = nullptr;
    t.start(
        0, 1,
        [&] {
            ++runs;
            ran_on = dispatch_get_current_queue();
            dispatch_semaphore_signal(fired);
        },
        false, q);
    EXPECT_TRUE(t.isRunning());
    ASSERT_TRUE(waitFor(fired));
    dispatch_sync(q, [] {});  // the firing finishes its clean-up on q
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ran_on, q);
    EXPECT_FALSE(t.isRunning());
    EXPECT_FALSE(t.hasCallback());
    EXPECT_FALSE(t.hasSource());
}

TEST(DispatchTimer, RepeatingTimerFiresAtOnceAndStaysArmed) {
    dispatch_queue_t q = dispatch_queue_create("daily", DISPATCH_QUEUE_SERIAL);
    DispatchTimer t;
    std::atomic<int> runs{0};
    norvane::test::Semaphore fired{0};
    // The next firing is a day off, so exactly one run can be expected while the timer stays
    // armed.
    t.start(
        0, 86400,
        [&] {
            ++runs;
            dispatch_semaphore_signal(fired);
        },
        true, q);
    ASSERT_TRUE(waitFor(fired));
    dispatch_sync(q, [] {});
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(t.isRunning());
    EXPECT_TRUE(t.hasCallback());
    EXPECT_TRUE(t.hasSource());
    t.stop();
    EXPECT_FALSE(t.isRunning());
    EXPECT_FALSE(t.hasCallback());
}

TEST(DispatchTimer, RepeatingTimerFiresAgain) {
    dispatch_queue_t q = dispatch_queue_create("repeat", DISPATCH_QUEUE_SERIAL);
    DispatchTimer t;
    std::atomic<int> runs{0};
    norvane::test::Semaphore twice{0};
    t.start(
        0, 1,
        [&] {
            // Signals at the second run alone; later runs count on without leaving further
            // signals.
            if (++runs == 2) dispatch_semaphore_signal(twice);
        },
        true, q);
    ASSERT_TRUE(waitFor(twice, 15));
    t.stop();
    // Not exactly 2, since a third firing may come in between the signal and stop.
    EXPECT_GE(runs.load(), 2);
}

TEST(DispatchTimer, CallbackCopyOutlivesAFiringThatIsRunningDuringStop) {
    dispatch_queue_t q = dispatch_queue_create("running firing", DISPATCH_QUEUE_SERIAL);
    DispatchTimer t;
    norvane::test::Semaphore started{0}, go{0}, done{0};
    std::string seen;
    std::string captured(1000, 'x');  // heap-allocated, freed with the callback copy
    t.start(
        0, 86400,
        [&, captured] {
            dispatch_semaphore_signal(started);
            dispatch_semaphore_wait(go, DISPATCH_TIME_FOREVER);
            seen = captured;  // reads the copy after stop() has released the timer's reference
            dispatch_semaphore_signal(done);
        },
        true, q);
    ASSERT_TRUE(waitFor(started));
    // The firing is held until go is signalled below, so stop must return without waiting for it.
    // The timer gives up its callback here while the running firing goes on with its own copy.
    t.stop();
    EXPECT_FALSE(t.hasCallback());
    dispatch_semaphore_signal(go);
    ASSERT_TRUE(waitFor(done));
    dispatch_sync(q, [] {});  // the firing has returned
    EXPECT_EQ(seen, captured);
}

TEST(DispatchTimer, NoFiringStartsAfterStop) {
    dispatch_queue_t q = dispatch_queue_create("stopped", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t side = dispatch_queue_create("side", DISPATCH_QUEUE_SERIAL);
    std::atomic<int> runs{0};
    norvane::test::Semaphore first{0}, go{0}, passed{0};
    DispatchTimer t;
    t.start(
        0, 1,
        [&] {
            // Only the first run waits. A wrong second run would pass straight through and show in
            // the count, not hang the test.
            if (++runs == 1) {
                dispatch_semaphore_signal(first);
                dispatch_semaphore_wait(go, DISPATCH_TIME_FOREVER);
            }
        },
        true, q);
    // The timer thread hands work over in order of due time, so once this block
    // is handed over the second firing, due one interval after the first, is
    // already queued on q behind the first, which is still running.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(NSEC_PER_SEC + 10 * NSEC_PER_MSEC)), side,
                   [&] { dispatch_semaphore_signal(passed); });
    ASSERT_TRUE(waitFor(first));
    ASSERT_TRUE(waitFor(passed));
    // The second firing is already on q and cannot be taken back from there, so it has to notice
    // when its turn comes that the timer was stopped.
    t.stop();
    dispatch_semaphore_signal(go);
    dispatch_sync(q, [] {});  // whatever was queued before this has started and ended
    EXPECT_EQ(runs.load(), 1);
}

// A firing never touches the timer after its callback: the owner may destroy
// the timer while the callback runs elsewhere, or from inside the callback.
TEST(DispatchTimer, MayBeDestroyedWhileItsCallbackRuns) {
    // A one-shot goes idle after firing while a repeating timer stays armed, so what follows the
    // callback differs and both are tried.
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "repeating" : "one-shot");
        dispatch_queue_t q = dispatch_queue_create("destroyed while firing", DISPATCH_QUEUE_SERIAL);
        auto t = std::make_unique<DispatchTimer>();
        norvane::test::Semaphore started{0}, go{0};
        std::atomic<int> runs{0};
        t->start(
            0, 86400,
            [&] {
                ++runs;
                dispatch_semaphore_signal(started);
                dispatch_semaphore_wait(go, DISPATCH_TIME_FOREVER);
            },
            repeat, q);
        ASSERT_TRUE(waitFor(started));
        // Must return while the callback is still held; a destructor that waited for it would
        // deadlock, as go is signalled on the next line.
        t.reset();
        dispatch_semaphore_signal(go);
        // Waits until the firing has returned altogether, so that its steps after the callback
        // also run with the timer already gone.
        dispatch_sync(q, [] {});
        EXPECT_EQ(runs.load(), 1);
        dispatch_release(q);
    }
}

TEST(DispatchTimer, MayBeDestroyedByItsOwnCallback) {
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "repeating" : "one-shot");
        dispatch_queue_t q = dispatch_queue_create("destroyed by its callback", DISPATCH_QUEUE_SERIAL);
        auto* t = new DispatchTimer;
        norvane::test::Semaphore done{0};
        t->start(
            0, 86400,
            [&] {
                // The next line still reads a capture, so the running callback must not be the
                // timer's own copy, which goes with the timer.
                delete t;
                dispatch_semaphore_signal(done);
            },
            repeat, q);
        ASSERT_TRUE(waitFor(done));
        dispatch_sync(q, [] {});
        dispatch_release(q);
    }
}

}  // namespace

namespace {

// Firings counted by the queue they ran on; flush() waits until every firing
// handed over so far has run.
struct CountedTimer {
    dispatch_queue_t queue = dispatch_queue_create("hand-moved clock", DISPATCH_QUEUE_SERIAL);
    std::atomic<int> runs{0};
    // Declared last and therefore destroyed first, before the counter that its callback writes to.
    DispatchTimer timer;
    // Exact after an advance only because the clock has handed the due firings to their queues by
    // the time advance returns.
    int flushed() {
        dispatch_sync(queue, [] {});
        return runs.load();
    }
};

}  // namespace

TEST(ManualTimerClock, TimersFireWhenTheClockPassesTheirTime) {
    // Has to exist before the timers are started: those started while it is there follow it and
    // not the system clock.
    ManualTimerClock clock;
    CountedTimer daily, once, later;
    daily.timer.start(
        0, 86400, [&] { ++daily.runs; }, true, daily.queue);
    once.timer.start(
        60, 0, [&] { ++once.runs; }, false, once.queue);
    later.timer.start(
        3600, 3600, [&] { ++later.runs; }, true, later.queue);
    // Under this clock a running timer has no dispatch source, so hasSource does not tell whether
    // it is running; isRunning does.
    EXPECT_FALSE(daily.timer.hasSource());
    EXPECT_EQ(clock.runningTimers(), 3u);

    // The last three numbers are totals since the start, not firings of that one step.
    struct Step {
        int64_t advance;
        int daily, once, later;
    };
    // The clock stands at 0, 59, 60, 86399, 86400 and 259200 seconds after the steps. The hourly
    // timer has then fired 86399 / 3600 = 23 times, 24 at 86400 and 72 at the end; the daily one
    // fires at 0, 86400, 172800 and 259200, which makes 4.
    const Step steps[] = {
        {0, 1, 0, 0},                           // due now
        {59, 1, 0, 0},          {1, 1, 1, 0},   // one-shot at its time, then idle
        {86400 - 61, 1, 1, 23}, {1, 2, 1, 24},  // a day after the first firing
        {2 * 86400, 4, 1, 72},                  // two days passed at once: once for each
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.advance);
        clock.advance(std::chrono::seconds(step.advance));
        EXPECT_EQ(daily.flushed(), step.daily);
        EXPECT_EQ(once.flushed(), step.once);
        EXPECT_EQ(later.flushed(), step.later);
    }
    EXPECT_FALSE(once.timer.isRunning());
    EXPECT_EQ(clock.runningTimers(), 2u);
}

TEST(ManualTimerClock, StoppedAndDestroyedTimersFireNoMore) {
    ManualTimerClock clock;
    CountedTimer stopped, restarted;
    auto gone = std::make_unique<CountedTimer>();
    // Kept outside the struct, because the counter inside it is gone by the time the result is
    // read.
    std::atomic<int> goneRuns{0};
    stopped.timer.start(
        10, 10, [&] { ++stopped.runs; }, true, stopped.queue);
    restarted.timer.start(
        10, 10, [&] { ++restarted.runs; }, true, restarted.queue);
    gone->timer.start(
        10, 10, [&] { ++goneRuns; }, true, gone->queue);
    // The handle is copied before the struct goes, so that the queue can still be flushed after
    // the advance.
    dispatch_queue_t goneQueue = gone->queue;
    stopped.timer.stop();
    gone.reset();
    // Re-armed: only the new run's firings count.
    restarted.timer.start(
        15, 10, [&] { restarted.runs += 100; }, true, restarted.queue);
    // The restarted timer fires at 15 and 25 and is next due at 35, which gives 200. Its first run
    // would have added 1 each at 10, 20 and 30 and made it 203.
    clock.advance(std::chrono::seconds(30));
    dispatch_sync(goneQueue, [] {});
    EXPECT_EQ(stopped.flushed(), 0);
    EXPECT_EQ(restarted.flushed(), 200);
    EXPECT_EQ(goneRuns.load(), 0);
    EXPECT_EQ(clock.runningTimers(), 1u);
}

TEST(ManualTimerClock, TimersStartedWithoutItUseTheSystemClock) {
    CountedTimer before;
    norvane::test::Semaphore fired{0};
    { ManualTimerClock clock; }
    // Made before the manual clock existed and started after it has gone: the clock is chosen at
    // start, and the system clock is back in use once the manual one is destroyed.
    before.timer.start(
        0, 86400,
        [&] {
            ++before.runs;
            dispatch_semaphore_signal(fired);
        },
        true, before.queue);
    EXPECT_TRUE(before.timer.hasSource());
    EXPECT_TRUE(waitFor(fired));
}
