// The dispatch layer: serial order, synchronous entry, current queue, global
// queues, once, semaphores, dispatch_after and timer sources.
#include <gtest/gtest.h>

#include "support/semaphore.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compat/dispatch/dispatch.h"

namespace {

// Waits until every block queued on `q` before this call has run.
void drain(dispatch_queue_t q) {
    // On a serial queue the empty block gets its turn only after the blocks queued earlier, and
    // dispatch_sync returns once it has run. On a concurrent queue this would not wait for the
    // others.
    dispatch_sync(q, [] {});
}

// The vector has no lock: it depends on the very property under test, and is read only after drain
// has returned.
TEST(SerialQueue, RunsBlocksInOrderOneAtATime) {
    dispatch_queue_t q = dispatch_queue_create("test serial", DISPATCH_QUEUE_SERIAL);
    std::vector<int> order;
    std::atomic<int> inside{0}, max_inside{0};
    for (int i = 0; i < 2000; ++i) {
        dispatch_async(q, [&, i] {
            // Counts the blocks running at this moment. One at a time, it goes from 0 to 1 and
            // back, so the maximum stays 1; two overlapping blocks would take it to 2.
            int now = ++inside;
            max_inside = std::max(max_inside.load(), now);
            order.push_back(i);
            --inside;
        });
    }
    drain(q);
    ASSERT_EQ(order.size(), 2000u);
    // ASSERT stops at the first misplaced block instead of reporting up to 2000 of them.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(max_inside.load(), 1);
    EXPECT_STREQ(dispatch_queue_get_label(q), "test serial");
}

// Four threads post 500 blocks each. How the threads interleave is left open; only the order
// within one thread is checked.
TEST(SerialQueue, OrderHoldsAcrossPostingThreads) {
    dispatch_queue_t q = dispatch_queue_create("test serial 2", DISPATCH_QUEUE_SERIAL);
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The thread number and index are copied, since the loop moves on before the block
            // runs.
            for (int i = 0; i < 500; ++i) dispatch_async(q, [&, t, i] { seen.emplace_back(t, i); });
        });
    // Joining comes before draining: a thread still posting could queue blocks behind the one
    // drain waits for.
    for (auto& th : threads) th.join();
    drain(q);
    ASSERT_EQ(seen.size(), 2000u);
    // Starting at -1 makes 0 the first index expected from each thread: a first pair (2, 0) passes
    // because 0 == -1 + 1.
    int last[4] = {-1, -1, -1, -1};
    for (auto [t, i] : seen) {
        EXPECT_EQ(i, last[t] + 1) << "blocks of one thread ran out of order";
        last[t] = i;
    }
}

// Outside a queue the answer is null. Inside nested synchronous calls it is the inner queue, and
// it must return to the outer one afterwards.
TEST(CurrentQueue, IsTheInnermostRunningQueue) {
    dispatch_queue_t a = dispatch_queue_create("a", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t b = dispatch_queue_create("b", DISPATCH_QUEUE_SERIAL);
    EXPECT_EQ(dispatch_get_current_queue(), nullptr);
    dispatch_queue_t in_a = nullptr, in_b = nullptr, back_in_a = nullptr;
    dispatch_sync(a, [&] {
        in_a = dispatch_get_current_queue();
        dispatch_sync(b, [&] { in_b = dispatch_get_current_queue(); });
        // Read after the inner call has returned, to catch a layer that leaves b, or null, as the
        // current queue.
        back_in_a = dispatch_get_current_queue();
    });
    EXPECT_EQ(in_a, a);
    EXPECT_EQ(in_b, b);
    EXPECT_EQ(back_in_a, a);
    EXPECT_EQ(dispatch_get_current_queue(), nullptr);
}

// A plain int is enough: dispatch_sync returns only after the block has run, and its writes are
// visible to the caller by then.
TEST(SyncEntry, ResultsAreVisible) {
    dispatch_queue_t q = dispatch_queue_create("sync", DISPATCH_QUEUE_SERIAL);
    int value = 0;
    dispatch_sync(q, [&] { value = 42; });
    EXPECT_EQ(value, 42);
}

// However a block reaches its queue, an exception leaving it is printed as one
// line naming the queue, goes no further, and the queue runs its next block.
TEST(QueueBoundary, StopsAnExceptionReportsItAndGoesOn) {
    using Submit = std::function<void(dispatch_queue_t, dispatch_block_t)>;
    // Holds the timer case's source until the loop is over, so that it can be cancelled and
    // released at the end.
    std::vector<dispatch_source_t> sources;
    const Submit async = [](dispatch_queue_t q, dispatch_block_t b) { dispatch_async(q, std::move(b)); };
    // The label also names the queue, which is why it reappears in the expected line. The first
    // message has a line break in it, expected as a space so that the report stays on one line.
    const struct {
        const char* label;
        Submit submit;
        std::function<void()> thrower;
        const char* line;
    } cases[] = {
        {"thrown in async", async, [] { throw std::runtime_error("boom\nsecond line"); },
         "exception on queue \"thrown in async\": boom second line\n"},
        {"not a std::exception", async, [] { throw 42; },
         "exception on queue \"not a std::exception\": not a std::exception\n"},
        {"thrown in sync", [](dispatch_queue_t q, dispatch_block_t b) { dispatch_sync(q, std::move(b)); },
         [] { throw std::logic_error("sync"); }, "exception on queue \"thrown in sync\": sync\n"},
        {"thrown after",
         [](dispatch_queue_t q, dispatch_block_t b) {
             // A delay of 0 makes the block due at once, but it still arrives by way of the
             // delayed path.
             dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 0), q, std::move(b));
         },
         [] { throw std::runtime_error("late"); }, "exception on queue \"thrown after\": late\n"},
        {"thrown by a timer",
         [&sources](dispatch_queue_t q, dispatch_block_t b) {
             dispatch_source_t s = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q);
             // An interval of DISPATCH_TIME_FOREVER means no second firing, so the handler throws
             // once and one line is printed.
             dispatch_source_set_timer(s, dispatch_time(DISPATCH_TIME_NOW, 0), DISPATCH_TIME_FOREVER, 0);
             dispatch_source_set_event_handler(s, std::move(b));
             // A new source is suspended, so the timer and the handler are in place before it can
             // fire.
             dispatch_resume(s);
             sources.push_back(s);
         },
         [] { throw std::runtime_error("tick"); }, "exception on queue \"thrown by a timer\": tick\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dispatch_queue_t q = dispatch_queue_create(c.label, DISPATCH_QUEUE_SERIAL);
        norvane::test::Semaphore reached{0};
        bool next_ran = false;
        ::testing::internal::CaptureStdout();
        c.submit(q, [&] {
            // Signals before throwing, since nothing after the throw would run.
            dispatch_semaphore_signal(reached);
            c.thrower();
        });
        // The result is kept and asserted later: returning from the test here would leave stdout
        // captured.
        const bool thrower_ran = reached.wait();
        // This block gets its turn only when the throwing one is finished with, so it proves that
        // the queue goes on and also ensures that the report has been printed before the output is
        // collected.
        dispatch_sync(q, [&] { next_ran = true; });
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(thrower_ran);
        EXPECT_EQ(printed, c.line);
        EXPECT_TRUE(next_ran);
    }
    for (dispatch_source_t s : sources) {
        dispatch_source_cancel(s);
        dispatch_release(s);
    }
}

// Signals its semaphore when the thread that set it ends.
struct ThreadEndSignal {
    dispatch_semaphore_t ended = nullptr;
    // Stays silent on a thread that never set the field.
    ~ThreadEndSignal() {
        if (ended) dispatch_semaphore_signal(ended);
    }
};
// One object per thread, destroyed as that thread exits; this is how the test learns that a worker
// has ended.
thread_local ThreadEndSignal t_end_signal;

// A released queue still runs what was queued on it; then every one of its
// worker threads ends (and the queue is freed).
TEST(QueueLifetime, AReleasedQueueRunsWhatItHoldsThenItsThreadsEnd) {
    // Each round takes one end signal per registered worker, which brings the shared semaphore
    // back to zero for the next round.
    for (dispatch_queue_attr_t attr : {DISPATCH_QUEUE_SERIAL, DISPATCH_QUEUE_CONCURRENT}) {
        SCOPED_TRACE(attr == DISPATCH_QUEUE_SERIAL ? "serial" : "concurrent");
        // Kept for the life of the program: a thread that ends late may still signal.
        static dispatch_semaphore_t ended = dispatch_semaphore_create(0);
        norvane::test::Semaphore ran{0};
        std::atomic<int> threads{0};
        dispatch_queue_t q = dispatch_queue_create("released", attr);
        constexpr int kBlocks = 8;
        for (int i = 0; i < kBlocks; ++i)
            dispatch_async(q, [&] {
                // Only a thread's first block registers it, so a worker that runs several of the
                // blocks is counted once and signals once.
                if (!t_end_signal.ended) {
                    t_end_signal.ended = ended;
                    ++threads;
                }
                // Signalled after the count is raised, so whoever has taken the signals of all the
                // blocks sees the final number of threads.
                dispatch_semaphore_signal(ran);
            });
        // Gives up the creator's reference while blocks may still be waiting in the queue.
        dispatch_release(q);
        for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(ran.wait()) << "queued blocks run after the release";
        // Between 1 and 8 threads may have shared the blocks, so the number of end signals to wait
        // for is known only now.
        const int workers = threads.load();
        for (int i = 0; i < workers; ++i)
            ASSERT_EQ(dispatch_semaphore_wait(ended, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0)
                << "worker threads end";
    }
}

// A timer source holds its queue: the queue outlives its creator's reference.
TEST(QueueLifetime, ASourceKeepsItsQueue) {
    dispatch_queue_t q = dispatch_queue_create("held by a timer", DISPATCH_QUEUE_SERIAL);
    norvane::test::Semaphore fired{0};
    dispatch_queue_t ran_on = nullptr;
    dispatch_source_t s = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q);
    // From here on the source's hold is what keeps the queue alive, before the timer has even been
    // set.
    dispatch_release(q);
    dispatch_source_set_timer(s, dispatch_time(DISPATCH_TIME_NOW, 0), DISPATCH_TIME_FOREVER, 0);
    dispatch_source_set_event_handler(s, [&] {
        ran_on = dispatch_get_current_queue();
        dispatch_semaphore_signal(fired);
    });
    dispatch_resume(s);
    ASSERT_TRUE(fired.wait());
    // Reads the label through the queue pointer, so it has to come before the source is released.
    EXPECT_STREQ(dispatch_queue_get_label(ran_on), "held by a timer");
    dispatch_source_cancel(s);
    dispatch_release(s);
}

TEST(GlobalQueues, RunBlocksConcurrently) {
    dispatch_queue_t g = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0);
    // Asking twice for one priority gives the same queue, and another priority gives a different
    // one.
    EXPECT_EQ(g, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0));
    EXPECT_NE(g, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
    // Each block waits for the other: only concurrent execution lets both end.
    norvane::test::Semaphore first{0}, second{0};
    norvane::test::Semaphore done{0};
    dispatch_async(g, [&] {
        dispatch_semaphore_signal(first);
        dispatch_semaphore_wait(second, DISPATCH_TIME_FOREVER);
        dispatch_semaphore_signal(done);
    });
    dispatch_async(g, [&] {
        dispatch_semaphore_signal(second);
        dispatch_semaphore_wait(first, DISPATCH_TIME_FOREVER);
        dispatch_semaphore_signal(done);
    });
    // The waits inside the blocks have no limit, so the limit is here: blocks run one after the
    // other would fail after 10 seconds instead of hanging the test. One wait is needed for each
    // block.
    EXPECT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
    EXPECT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
}

TEST(Once, RunsExactlyOnceUnderRacingCallers) {
    // Static storage starts out as zero, which dispatch_once requires of its token.
    static dispatch_once_t once;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatch_once(&once, [&] { ++runs; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
}

// A count of 2 lets two waits through at once; the third finds nothing and returns nonzero.
TEST(Semaphore, CountsAndTimesOut) {
    norvane::test::Semaphore s{2};
    EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
    EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_MSEC)), 0);
    dispatch_semaphore_signal(s);
    // Two waits have timed out by now, and a single signal must still be enough. Had a timeout
    // left the count lowered, this wait would never return.
    EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER), 0);
    // A negative starting count is refused with null.
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
}

TEST(DispatchTime, AddsNanosecondsToNowOrToAGivenTime) {
    dispatch_time_t t = dispatch_time(DISPATCH_TIME_NOW, 0);
    EXPECT_GT(t, 0u);
    EXPECT_EQ(dispatch_time(t, 5), t + 5);
    // Forever must stay forever: it is the largest 64-bit value, so plainly adding 5 would wrap
    // round to 4, a time long past.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
}

TEST(After, RunsOnTheQueueNoEarlierThanAsked) {
    dispatch_queue_t q = dispatch_queue_create("after", DISPATCH_QUEUE_SERIAL);
    norvane::test::Semaphore done{0};
    // Taken before the deadline is worked out, so the measured time can only come out longer than
    // the delay, not shorter.
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran;
    dispatch_queue_t ran_on = nullptr;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC), q, [&] {
        ran = std::chrono::steady_clock::now();
        ran_on = dispatch_get_current_queue();
        // The plain variables above are written before this signal and read after the wait, which
        // orders the two threads.
        dispatch_semaphore_signal(done);
    });
    ASSERT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
    EXPECT_GE(ran - start, std::chrono::milliseconds(20));
    EXPECT_EQ(ran_on, q);
}

TEST(After, EarlierDeadlinesRunFirst) {
    dispatch_queue_t q = dispatch_queue_create("after order", DISPATCH_QUEUE_SERIAL);
    // The later deadline is queued first. Should the earlier one only be queued
    // after its own deadline has passed (a descheduled test thread), the round
    // says nothing about the order and is run again with a wider gap.
    for (uint64_t gap = 20 * NSEC_PER_MSEC;; gap *= 2) {
        std::vector<int> order;
        norvane::test::Semaphore done{0};
        // With the first gap of 20 ms, the earlier block is due 10 ms from now and the later one
        // at 10 + 20 = 30 ms.
        dispatch_time_t base = dispatch_time(DISPATCH_TIME_NOW, gap / 2);
        dispatch_after(dispatch_time(base, gap), q, [&] {
            order.push_back(2);
            dispatch_semaphore_signal(done);
        });
        dispatch_after(base, q, [&] {
            order.push_back(1);
            dispatch_semaphore_signal(done);
        });
        // Checked once both blocks are queued: if the earlier deadline is still ahead, neither
        // block was late in being queued.
        bool in_time = dispatch_time(DISPATCH_TIME_NOW, 0) < base;
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
        // The last block may still be leaving its signal call, and it uses this round's locals, so
        // it has to finish before they go out of scope.
        drain(q);
        // Doubling from 20 ms reaches 5120 ms in the ninth round, which is judged even if it was
        // late, so the loop ends.
        if (!in_time && gap < 5 * NSEC_PER_SEC) continue;
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        break;
    }
}

TEST(TimerSource, RepeatsUntilCancelledAndNeverRunsAfterCancel) {
    dispatch_queue_t q = dispatch_queue_create("timer", DISPATCH_QUEUE_SERIAL);
    std::atomic<int> fired{0};
    norvane::test::Semaphore three{0};
    dispatch_source_t s = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q);
    dispatch_source_set_timer(s, dispatch_time(DISPATCH_TIME_NOW, 0), 2 * NSEC_PER_MSEC, 0);
    dispatch_source_set_event_handler(s, [&] {
        // Equality, not >=, gives one signal however often the timer fires after the third time.
        if (++fired == 3) dispatch_semaphore_signal(three);
    });
    EXPECT_EQ(fired.load(), 0) << "a new source is suspended";
    dispatch_resume(s);
    ASSERT_EQ(dispatch_semaphore_wait(three, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
    dispatch_source_cancel(s);
    drain(q);  // a run that started before the cancel may still finish
    // Taken after the drain, so a run already under way at the cancel is included and the number
    // should not move again.
    int after_cancel = fired.load();
    // Let many periods pass: a run queued before the cancel may not start now.
    norvane::test::Semaphore later{0};
    // 40 ms is twenty periods of 2 ms, ample room for a stray run to show. Using the same serial
    // queue also places this block behind runs queued earlier.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 40 * NSEC_PER_MSEC), q, [&] { dispatch_semaphore_signal(later); });
    dispatch_semaphore_wait(later, DISPATCH_TIME_FOREVER);
    EXPECT_EQ(fired.load(), after_cancel);
    EXPECT_EQ(dispatch_source_testcancel(s), 1);
    dispatch_release(s);
}

TEST(TimerSource, OneShotFiresOnce) {
    dispatch_queue_t q = dispatch_queue_create("one shot", DISPATCH_QUEUE_SERIAL);
    std::atomic<int> fired{0};
    dispatch_source_t s = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q);
    // The interval of DISPATCH_TIME_FOREVER is what makes this a one-shot timer: it is due at once
    // and has no next firing.
    dispatch_source_set_timer(s, dispatch_time(DISPATCH_TIME_NOW, 0), DISPATCH_TIME_FOREVER, 0);
    dispatch_source_set_event_handler(s, [&] { ++fired; });
    dispatch_resume(s);
    norvane::test::Semaphore later{0};
    // Leaves 30 ms for an unwanted second firing before the count is read.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_MSEC), q, [&] { dispatch_semaphore_signal(later); });
    dispatch_semaphore_wait(later, DISPATCH_TIME_FOREVER);
    EXPECT_EQ(fired.load(), 1);
    dispatch_source_cancel(s);
    dispatch_release(s);
}

}  // namespace
