// What the push and file workers remember, for the life of the process, of
// clips whose sending failed: when each may be tried again, so that one failing
// clip does not hold up the older ones; and the workers' test seams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

using SyncClock = std::chrono::steady_clock;

// How a send ended, as far as the clip is concerned.
enum class SyncFailure {
    none,        // accepted, or nothing was sent
    notTheClip,  // data key not ready, signed out, 401, quota: the clip is not at fault
    transient,   // no reply, a 5xx, 408 or 429, or a 200 whose body did not read: tried again soon
    refused,     // the service answered and refused it: tried again after a long while
};

// A send that got no reply: the clip is at fault only when the request went
// out (signed in, data key ready).
SyncFailure noReplyFailure();
// A reply with an HTTP status other than success.
SyncFailure statusFailure(int status);
// A 200 reply whose code is not 0: a code never read (an empty or unreadable
// body) is transient, any other code a refusal.
SyncFailure codeFailure(int code);

// Pauses that double after each failure, from `first` up to `cap`.
struct Backoff {
    std::chrono::milliseconds first;
    std::chrono::milliseconds cap;

    // The pause after the n-th failure in a row (n >= 1).
    std::chrono::milliseconds after(int failures) const;
};

// A wake-up a worker is to arrange: at `at`, carrying `ticket`.
struct SyncWakeUp {
    uint64_t ticket;
    SyncClock::time_point at;
};

// Not thread-safe; each worker guards its own under its mutex.
class SyncSkips {
public:
    // A success forgets the clip; a transient or refused failure sets its next
    // try by that kind's back-off; notTheClip changes nothing.
    void record(const std::string& file_hash, SyncFailure failure, SyncClock::time_point now);
    // Hashes the selection passes over at `now`.
    std::unordered_set<std::string> waiting(SyncClock::time_point now) const;
    // For a worker that found nothing to send at `now`: forgets the clips whose
    // time has come (nothing offers them any more) and returns the wake-up to
    // arrange for the earliest of the others; none when nothing waits or the
    // wake-up already arranged comes in time.
    std::optional<SyncWakeUp> planWakeUp(SyncClock::time_point now);
    // A wake-up went off: true when it is the one arranged last, which is
    // then no longer pending; an earlier one that a sooner one replaced is false.
    bool wakeUpFired(uint64_t ticket);

private:
    struct Waiting {
        int transient = 0;  // failures of each kind since the last success
        int refused = 0;
        SyncClock::time_point due;
    };

    std::unordered_map<std::string, Waiting> clips;
    std::optional<SyncClock::time_point> pendingWakeUp;
    uint64_t lastTicket = 0;
};

// Test seams of both workers. Production leaves them as they are.
struct SyncWorkerSeams {
    // The pause after a send before the next cycle.
    std::chrono::milliseconds delay{1000};
    // Called each time a worker goes idle, with "push" or "file"; never with a
    // worker's mutex held.
    std::function<void(const char*)> idle;
    // The clock retry times are read from; empty for the steady clock. Wake-ups
    // wait, in real time, as long as this clock says is left.
    std::function<SyncClock::time_point()> now;
    // How long a clip waits after each kind of failure before its next try.
    Backoff transient{std::chrono::seconds(1), std::chrono::minutes(5)};
    Backoff refused{std::chrono::minutes(5), std::chrono::hours(1)};
};
SyncWorkerSeams& syncWorkerSeams();

// The time by the seams' clock.
SyncClock::time_point syncNow();
// Runs `fire` with the wake-up's ticket on the fake main queue once the
// seams' clock reaches its time.
void dispatchWakeUp(const SyncWakeUp& wake, std::function<void(uint64_t)> fire);
