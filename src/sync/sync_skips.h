// What the push and file workers remember, for the life of the process, of
// clips whose sending failed, so that one failing clip does not hold up the
// older ones; and the workers' test seams.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <unordered_set>

// How a send ended, as far as the clip is concerned.
enum class SyncFailure {
    none,         // accepted, or nothing was sent
    notTheClip,   // data key not ready, signed out, quota: the clip is not at fault
    unreachable,  // no reply from the service
    rejected,     // the service answered and refused it
};

// A send that got no reply: the clip is at fault only when the request went
// out (signed in, data key ready).
SyncFailure noReplyFailure();
// A reply with an HTTP status other than success: 401 and 402 are not the clip's.
SyncFailure statusFailure(int status);

// Pauses that double after each failure, from `first` up to `cap`.
struct Backoff {
    std::chrono::milliseconds first;
    std::chrono::milliseconds cap;

    // The pause after the n-th failure in a row (n >= 1).
    std::chrono::milliseconds after(int failures) const;
};

// Not thread-safe; each worker guards its own under its mutex.
class SyncSkips {
public:
    void record(const std::string& file_hash, SyncFailure failure);
    // Hashes the selection passes over.
    const std::unordered_set<std::string>& passedOver() const { return all; }
    // When nothing else is left: forgets the unreachable ones so that they are
    // tried again. False when there were none.
    bool retryUnreachable();

private:
    std::unordered_set<std::string> all;
    std::unordered_set<std::string> unreachable;
};

// Test seams of both workers. Production leaves them as they are.
struct SyncWorkerSeams {
    // The pause after an accepted send before the next cycle.
    std::chrono::milliseconds delay{1000};
    // Called each time a worker goes idle, with "push" or "file"; never with a
    // worker's mutex held.
    std::function<void(const char*)> idle;
};
SyncWorkerSeams& syncWorkerSeams();
