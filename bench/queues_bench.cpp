// Cost of the queue primitives every service runs on.
#include <benchmark/benchmark.h>

#include "core/notification_center.h"
#include "core/queues.h"

#include <atomic>
#include <thread>

// Times a blocking hop onto a serial queue, batches of empty blocks sent to one, and notifications
// posted to a single observer. The batch and notification benchmarks wait for their work to be
// done, by a closing sync or by a counter, so they cover delivery and not just the sending.
static void BM_SyncOnOtherQueue(benchmark::State& state) {
    dispatch_queue_t q = dispatch_queue_create("bench sync", DISPATCH_QUEUE_SERIAL);
    int n = 0;
    for (auto _ : state) syncOnQueue(q, [&] { ++n; });
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SyncOnOtherQueue);

static void BM_AsyncThroughput(benchmark::State& state) {
    dispatch_queue_t q = dispatch_queue_create("bench async", DISPATCH_QUEUE_SERIAL);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) dispatch_async(q, [] {});
        // The queue is serial, so this returns only after the 1000 blocks ahead of it, and no
        // backlog carries over into the next iteration.
        syncOnQueue(q, [] {});
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AsyncThroughput);

static void BM_PostToOneObserver(benchmark::State& state) {
    static int observer;
    static std::atomic<long> seen{0};
    NotificationCenter::instance().addObserver(&observer, NotificationNames::data_history_changed,
                                               [](std::shared_ptr<void>) { ++seen; });
    for (auto _ : state) NotificationCenter::instance().post(NotificationNames::data_history_changed);
    // Wait until every delivery of this run has been made.
    while (seen.load() < static_cast<long>(state.iterations())) std::this_thread::yield();
    seen = 0;
}
BENCHMARK(BM_PostToOneObserver);

BENCHMARK_MAIN();
