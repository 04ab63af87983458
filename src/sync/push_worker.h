// Sends the clip store's dirty history entries to the cloud service, newest
// first, one at a time; a clip that failed waits for its retry while the older
// ones go. Hands over to the file worker when none is left.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include "sync/sync_skips.h"

class clipobj;

class PushWorker {
public:
    // Created on first use; never destroyed.
    static PushWorker& instance();

    // Starts a cycle unless one is running or nobody is signed in; returns at once.
    void run();

    PushWorker(const PushWorker&) = delete;
    PushWorker& operator=(const PushWorker&) = delete;

private:
    PushWorker() = default;

    void postDone(const clipobj& sent, int status, int code, int64_t upload_size, int64_t upload_limit);
    void putDone(const clipobj& sent, int status, int code);
    // Ends the cycle as the clip fared: the next one starts after the pause,
    // unless the failure is not the clip's, which ends the cycle now.
    void finish(const std::string& file_hash, SyncFailure failure, bool startFileWorker = false);
    void finishLater(bool startFileWorker);
    void wakeUp(uint64_t ticket);

    std::mutex mutex;
    bool busy = false;  // guarded by mutex
    SyncSkips skips;    // guarded by mutex
};
