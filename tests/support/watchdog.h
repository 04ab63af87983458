// Ends a test process whose test has not ended within a bound: a loop left
// running (a wait that never returns) would otherwise hold it until the
// runner's timeout. It aborts, so that the programs the test process started
// are ended with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace norvane::test {

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds bound = std::chrono::minutes(2))
        : thread_([this, bound] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, bound, [this] { return done_; })) {
                  std::fprintf(stderr, "the test did not end within %lld seconds\n",
                               static_cast<long long>(bound.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace norvane::test
