// Moves clip data files between the device and the object store, one clip at
// a time, for clips the service knows whose data file is on one side only; a
// transfer that failed waits for its retry while the others go.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sync/sync_skips.h"

class clipobj;

class FileWorker {
public:
    // Created on first use; never destroyed.
    static FileWorker& instance();

    // Starts a cycle unless one is running or nobody is signed in; returns at once.
    void run();

    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;

private:
    FileWorker() = default;

    void uploadDone(const clipobj& sent, int status);
    void downloadDone(const clipobj& sent, int status);
    // Ends the cycle as the clip fared: the next one starts after the pause,
    // unless the failure is not the clip's, which ends the cycle now.
    void finish(const std::string& file_hash, SyncFailure failure);
    void finishLater();
    void wakeUp(uint64_t ticket);

    std::mutex mutex;
    bool busy = false;  // guarded by mutex
    SyncSkips skips;    // guarded by mutex
};
