#include "sync/sync_skips.h"

#include <algorithm>

#include "core/app_info.h"
#include "sync/e2ee_manager.h"

SyncFailure noReplyFailure() {
    return AppInfo::isLoggedIn() && E2EEManager::instance().isReady() ? SyncFailure::unreachable
                                                                       : SyncFailure::notTheClip;
}

SyncFailure statusFailure(int status) {
    return status == 401 || status == 402 ? SyncFailure::notTheClip : SyncFailure::rejected;
}

std::chrono::milliseconds Backoff::after(int failures) const {
    using std::chrono::milliseconds;
    const milliseconds top = std::max(cap, milliseconds(1));
    const milliseconds start = std::clamp(first, milliseconds(1), top);
    const int doublings = std::max(failures, 1) - 1;
    if (doublings >= 62 || start.count() > (top.count() >> doublings)) return top;
    return milliseconds(start.count() << doublings);
}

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
