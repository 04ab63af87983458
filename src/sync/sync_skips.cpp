#include "sync/sync_skips.h"

void SyncSkips::record(const std::string& file_hash, SyncFailure failure) {
    if (file_hash.empty()) return;
    if (failure == SyncFailure::rejected) {
        all.insert(file_hash);
        unreachable.erase(file_hash);
    } else if (failure == SyncFailure::unreachable) {
        if (all.insert(file_hash).second) unreachable.insert(file_hash);
    }
}

bool SyncSkips::retryUnreachable() {
    if (unreachable.empty()) return false;
    for (const std::string& hash : unreachable) all.erase(hash);
    unreachable.clear();
    return true;
}

SyncWorkerSeams& syncWorkerSeams() {
    static SyncWorkerSeams seams;
    return seams;
}
