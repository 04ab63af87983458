/*
 * Keeps the balance as earned time instead of a count of fetches, so parts of a fetch are not lost
 * between calls. Taking and asking both add first, under the mutex, what has been earned since the
 * last refill. Setting a clock starts afresh with a full bucket.
 */
#include "sync/fetch_budget.h"

#include <algorithm>

namespace {

std::chrono::nanoseconds costOfOne(int perSecond) {
    // At 4 per second one fetch costs 250 ms; a rate of 0 or less counts as 1, which avoids
    // dividing by zero.
    return std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max(perSecond, 1);
}

}  // namespace

FetchBudget::FetchBudget(int capacity_, int perSecond_)
    : FetchBudget(capacity_, perSecond_, [] { return Clock::now(); }) {}

FetchBudget::FetchBudget(int capacity_, int perSecond_, Now now_)
    : capacity(capacity_), perSecond(perSecond_), now(std::move(now_)) {
    credit = costOfOne(perSecond) * capacity;
    refilled = now();
}

void FetchBudget::refillLocked() {
    const Clock::time_point at = now();
    // A clock that goes back earns nothing and is taken as the new start.
    if (at > refilled) credit = std::min(credit + (at - refilled), costOfOne(perSecond) * capacity);
    refilled = at;
}

bool FetchBudget::take() {
    std::lock_guard<std::mutex> lock(mutex);
    refillLocked();
    const auto cost = costOfOne(perSecond);
    if (credit < cost) return false;
    credit -= cost;
    return true;
}

int FetchBudget::available() {
    std::lock_guard<std::mutex> lock(mutex);
    refillLocked();
    // Rounds down: 600 ms of credit at 250 ms each gives 2.
    return static_cast<int>(credit / costOfOne(perSecond));
}

void FetchBudget::setClock(Now now_) {
    std::lock_guard<std::mutex> lock(mutex);
    now = std::move(now_);
    credit = costOfOne(perSecond) * capacity;
    refilled = now();
}
