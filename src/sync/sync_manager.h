// The cloud sync engine's serial queue "sync queu": the pull of one scope of
// the history (hash list, then the missing clips in chunks of 100) and the
// favourite change loop, whose rows live in the clip database's table "sync".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "compat/dispatch/dispatch.h"
#include "protos/sync_api.pb.h"

namespace clip::sync {

// One row of the change table.
struct SyncModel {
    std::string hash;
    std::string type;
};

// The type of a favourite change row.
extern const std::string kFavouriteChanged;

// One accepted pull of a scope; it lives until it has run on "sync queu".
class SyncTask {
public:
    enum SyncTaskType : int32_t { None = 0, All = 1, NonFavourites = 2, Favourites = 3 };

    // "all", "non_fav", "fav"; "" for None.
    static const char* wireName(SyncTaskType scope);

    // The pull itself, on "sync queu".
    void run();
    // Applies a hash-list reply: the service's key and public key, then the
    // fetch of the missing clips. True when clips were missing and no fetch failed.
    bool handleHashList(const SyncPullHashListResponse& reply);

    // The listed hashes not held locally, in the reply's order (repeats kept).
    static std::vector<std::string> missingHashes(const SyncPullHashListResponse& reply,
                                                  const std::unordered_set<std::string>& local);
    // Consecutive groups of at most n hashes, in order.
    static std::vector<std::vector<std::string>> chunk(const std::vector<std::string>& hashes, size_t n);
    // Stores one pulled item as the incremental pull does: content under the
    // loaded data key decrypted, items under another key or that do not
    // decrypt passed over. False when passed over.
    static bool storeItem(const ClipSyncObj& item);

    std::function<void()> completion;
    SyncTaskType type = None;
};

class SyncManager {
public:
    // Created on first use; never destroyed.
    static SyncManager& instance();

    // Starts the pull of a scope and returns at once; false when it was
    // refused (scope None, signed out or no data key, the same scope already
    // in flight), and then `done` is dropped without running. An accepted
    // pull runs `done` exactly once when it has ended, whatever its outcome:
    // on the GUI thread, or on the "fake main queue" in a process without
    // the toolkit's application object.
    bool sync(SyncTask::SyncTaskType scope, std::function<void()> done);
    // Whether a pull of the scope is queued or running.
    bool inFlight(SyncTask::SyncTaskType scope);

    // The change table. addModel writes (now, hash, type), replacing the row
    // of the same hash and type; getUnProcessModel reads the newest row (both
    // texts empty when there is none), leaving out the favourite changes of
    // the hashes `passed`.
    void addModel(const SyncModel& model);
    void removeModel(const SyncModel& model);
    SyncModel getUnProcessModel(const std::unordered_set<std::string>& passed = {});
    // Starts a run of the favourite change loop on "sync queu"; never blocks.
    // A run passes over the changes it cannot send; they wait for the next run.
    void push();

    dispatch_queue_t queue;  // "sync queu"

    SyncManager(const SyncManager&) = delete;
    SyncManager& operator=(const SyncManager&) = delete;

private:
    SyncManager();
    void finish(SyncTask::SyncTaskType scope, const std::function<void()>& done);

    dispatch_semaphore_t semaphore;  // guards `running`
    std::unordered_set<int32_t> running;
};

}  // namespace clip::sync
