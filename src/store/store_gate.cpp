/*
 * Holds one process-wide state under a mutex and lets callers read it, wait for it with a bound,
 * or leave a callback. It starts as ready, so begin has to run before others ask. finish then sets
 * the outcome, wakes the waiters and runs the callbacks.
 */
#include "store/store_gate.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace storeGate {
namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable settled;
    State state = State::ready;
    std::vector<std::function<void(State)>> waiting;
};

// Never destroyed: a queue may still ask while the process ends.
Gate& gate() {
    static auto* shared = new Gate;
    return *shared;
}

}  // namespace

void begin() {
    std::lock_guard<std::mutex> lock(gate().mutex);
    gate().state = State::preparing;
}

void finish(bool usable) {
    std::vector<std::function<void(State)>> callbacks;
    const State final = usable ? State::ready : State::failed;
    {
        std::lock_guard<std::mutex> lock(gate().mutex);
        gate().state = final;
        callbacks.swap(gate().waiting);
    }
    gate().settled.notify_all();
    // Runs without the mutex, so a callback may ask the gate again without deadlock.
    for (auto& then : callbacks) then(final);
}

State state() {
    std::lock_guard<std::mutex> lock(gate().mutex);
    return gate().state;
}

State waitFor(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(gate().mutex);
    gate().settled.wait_for(lock, bound, [] { return gate().state != State::preparing; });
    return gate().state;
}

void whenSettled(std::function<void(State)> then) {
    State now;
    {
        std::lock_guard<std::mutex> lock(gate().mutex);
        now = gate().state;
        // Tested and queued under one lock, so finish cannot slip in between and leave the
        // callback unrun.
        if (now == State::preparing) {
            gate().waiting.push_back(std::move(then));
            return;
        }
    }
    then(now);
}

}  // namespace storeGate
