// The guard that keeps one copy of the program per user session: an exclusive
// flock on "com.clipboard.zembl.lock" in $XDG_RUNTIME_DIR (else in the
// program's config folder), held until the process ends.
#pragma once

#include <filesystem>

enum class InstanceLock {
    acquired,       // this process is the first instance and holds the lock
    heldElsewhere,  // another process holds it
    unavailable,    // no lock file could be opened; run as the first instance
};

// Takes the lock once; the descriptor stays open for the life of the process.
InstanceLock acquireInstanceLock();
// Where the lock file lives.
std::filesystem::path instanceLockPath();
